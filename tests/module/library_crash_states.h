#pragma once

#include "data/library_store.h"

// The library states the crash test saves, one per number, so a reader can tell a whole state from a
// mixed or cut one. Within an epoch of five states, each one favourites one more record and moves it to
// the front and drops one record at the end (small journal entries); a new epoch renames every record
// (the document is written anew).
namespace velvane::crash {

inline Wallpaper record(int epoch, int i, bool favorite)
{
    const QString url = QStringLiteral("https://img.example/") + QString::number(epoch) + QLatin1Char('/') +
                        QString::number(i) + QStringLiteral(".jpg");
    return Wallpaper(Wallpaper::idFor(url), url,
                     QLatin1Char('e') + QString::number(epoch) + QLatin1Char('-') + QString::number(i),
                     QStringLiteral("QORV"), 1920, 1080, std::nullopt, std::nullopt, favorite, false);
}

inline LibrarySnapshot state(int g)
{
    const int epoch = g / 5;
    const int step = g % 5;
    const int count = 200 + (epoch % 7) * 300;
    QList<Wallpaper> items;
    for (int i = step - 1; i >= 0; --i)
        items.append(record(epoch, i, true));
    for (int i = step; i < count - step; ++i)
        items.append(record(epoch, i, false));
    return LibrarySnapshot(items, {record(epoch, count, false)},
                           AppSettings().copyWith({.downloadDirectoryBookmark = QString::number(g)}));
}

inline int stateOf(const LibrarySnapshot& snapshot)
{
    return snapshot.settings().downloadDirectoryBookmark().toInt();
}

} // namespace velvane::crash
