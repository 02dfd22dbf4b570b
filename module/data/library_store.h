#pragma once

#include "data/preference_store.h"
#include "domain/wallpaper.h"

#include <QCoroTask>
#include <QList>

#include <memory>
#include <optional>

namespace velvane {

// What the library store reads and writes.
class LibrarySnapshot
{
public:
    LibrarySnapshot() = default;
    LibrarySnapshot(QList<Wallpaper> items, QList<Wallpaper> cached, AppSettings settings,
                    std::optional<QString> readError = std::nullopt);

    static LibrarySnapshot empty();
    static LibrarySnapshot unreadable();

    const QList<Wallpaper>& items() const { return _items; }
    const QList<Wallpaper>& cached() const { return _cached; }
    const AppSettings& settings() const { return _settings; }
    const std::optional<QString>& readError() const { return _readError; }

private:
    QList<Wallpaper> _items;
    QList<Wallpaper> _cached;
    AppSettings _settings;
    std::optional<QString> _readError;
};

// The library document under "wallpaper.library.v1", written whole, one save after another in call order.
class LibraryStore
{
public:
    static inline const QString documentKey = QStringLiteral("wallpaper.library.v1");
    static inline const QString recoveryPrefix = QStringLiteral("wallpaper.library.recovery.");

    explicit LibraryStore(std::shared_ptr<PreferenceStore> preferences);

    // Never fails; an unreadable document gives LibrarySnapshot::unreadable().
    LibrarySnapshot read() const;
    // Parses the stored document on the thread pool, so that the next read() of that same text
    // returns at once instead of parsing it on the calling thread (10,000 records take about 70 ms).
    // Optional; never fails.
    QCoro::Task<> preload();
    // The document text is built at the call; the write waits for every earlier save.
    QCoro::Task<> save(LibrarySnapshot snapshot);

private:
    struct Chain;
    std::shared_ptr<PreferenceStore> _preferences;
    std::shared_ptr<Chain> _chain;
};

} // namespace velvane
