/*
 * Tracks which online load counts and compares lists by id. A load takes its serial from begin()
 * and its token right after, and checks isCurrent() once its answer arrives; a later begin() or
 * abandon() makes that check fail.
 */
#include "application/online_feed.h"

#include <QSet>

#include <algorithm>

namespace velvane {

namespace {

QSet<QString> idsOf(const QList<Wallpaper>& items)
{
    QSet<QString> ids;
    for (const Wallpaper& w : items)
        ids.insert(w.id());
    return ids;
}

} // namespace

int OnlineFeed::begin()
{
    abandon();
    _token = std::make_shared<CancelToken>();
    return _serial;
}

void OnlineFeed::abandon()
{
    // Moved on before the cancel: a load that resumes inside cancel() must already find itself
    // outdated.
    ++_serial;
    if (_token)
        _token->cancel();
}

void OnlineFeed::keepIfDiscover(LibraryView view, const QString& keyword, const QString& category,
                                const QList<Wallpaper>& items)
{
    if (view == LibraryView::discover && keyword.isEmpty() && category.isEmpty())
        _discover = items;
}

bool OnlineFeed::nothingNew(const QList<Wallpaper>& shown, const QList<Wallpaper>& received)
{
    // Sizes first: a shorter answer made of known ids alone still changes the list.
    if (received.size() != shown.size())
        return false;
    const QSet<QString> ids = idsOf(shown);
    return std::all_of(received.cbegin(), received.cend(),
                       [&ids](const Wallpaper& w) { return ids.contains(w.id()); });
}

QList<Wallpaper> OnlineFeed::unseen(const QList<Wallpaper>& shown, const QList<Wallpaper>& received)
{
    const QSet<QString> ids = idsOf(shown);
    QList<Wallpaper> fresh;
    for (const Wallpaper& w : received)
        if (!ids.contains(w.id()))
            fresh.append(w);
    return fresh;
}

} // namespace velvane
