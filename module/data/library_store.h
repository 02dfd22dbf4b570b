#pragma once

#include "data/preference_store.h"
#include "domain/desktop_assignment.h"
#include "domain/wallpaper.h"

#include <QCoroTask>
#include <QDateTime>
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
    // Which picture is on which screen; nothing assigned when the document has no such part.
    const DesktopAssignment& desktop() const { return _desktop; }
    LibrarySnapshot withDesktop(DesktopAssignment desktop) const;
    // The wallpaper last set on the desktop, and when rotation changes it next (UTC); kept beside the
    // settings so both outlive the program.
    const std::optional<QString>& currentId() const { return _currentId; }
    const std::optional<QDateTime>& nextChange() const { return _nextChange; }
    LibrarySnapshot withCurrent(std::optional<QString> currentId, std::optional<QDateTime> nextChange) const;

private:
    QList<Wallpaper> _items;
    QList<Wallpaper> _cached;
    AppSettings _settings;
    std::optional<QString> _readError;
    DesktopAssignment _desktop;
    std::optional<QString> _currentId;
    std::optional<QDateTime> _nextChange;
};

// The library in a directory of its own: the document ("library.json", the same JSON object the
// preference key held, plus its generation) and a journal of the changes since it was written
// ("library.journal", one JSON object a line). A save appends the difference to the last save;
// when the journal has grown to half the document, the document is written anew (compaction).
// A save is old or new after a kill: the document is replaced by rename, a journal line counts
// only when complete.
//
// A library still stored under the preference key "wallpaper.library.v1" (the layout before) is
// read from there and moved into the directory; once there, the key is removed. A damaged store
// is copied aside before anything overwrites it: the files as "library.recovery.<ms>.json" and
// ".journal" beside them, a damaged preference value under "wallpaper.library.recovery.<ms>".
class LibraryStore
{
public:
    static inline const QString documentKey = QStringLiteral("wallpaper.library.v1");
    static inline const QString recoveryPrefix = QStringLiteral("wallpaper.library.recovery.");
    static inline const QString documentName = QStringLiteral("library.json");
    static inline const QString journalName = QStringLiteral("library.journal");

    LibraryStore(std::shared_ptr<PreferenceStore> preferences, QString directory);
    ~LibraryStore();

    // The directory in the application's config directory.
    static QString defaultDirectory();

    // Never fails; an unreadable store gives LibrarySnapshot::unreadable().
    LibrarySnapshot read() const;
    // Reads the store on its own thread, so that the next read() returns at once. Optional; never
    // fails. A library found in the layout before is moved into the directory right away.
    QCoro::Task<> preload();
    // Whether a preload() is under way, and a wait for it to finish (at once when none is).
    bool isReading() const;
    QCoro::Task<> whenRead();
    // What is written is the snapshot at the call; the write waits for every earlier save.
    QCoro::Task<> save(LibrarySnapshot snapshot);
    // What the preference store has to tell the user about its opening, once.
    std::optional<QString> takeNotice() { return _preferences->takeNotice(); }
    // Finishes once every save asked for so far has finished, successfully or not.
    QCoro::Task<> settled();

    const QString& directory() const { return _directory; }
    // How many saves were asked for since construction, written or failed.
    int saves() const { return _saves; }

    // The implementation's: what the store's thread and the save chain share.
    struct Shared;

private:
    std::shared_ptr<PreferenceStore> _preferences;
    QString _directory;
    std::shared_ptr<Shared> _shared;
    int _saves = 0;
};

} // namespace velvane
