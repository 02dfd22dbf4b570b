#pragma once

#include "domain/desktop_assignment.h"
#include "domain/wallpaper.h"
#include "engine/plugins.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace velvane {

// The controller's published snapshot. Immutable; copyWith keeps every field that is not passed,
// except the transient `progress`, `message`, `error` and `errorFromLoad`, which are none (false)
// unless passed. `notice` is not transient: it stands until the user dismisses it (an empty text
// clears it).
class WallpaperState
{
public:
    struct Patch
    {
        std::optional<LibraryView> view;
        std::optional<QList<Wallpaper>> items;
        std::optional<QList<Wallpaper>> library;
        std::optional<AppSettings> settings;
        std::optional<QString> keyword;
        std::optional<QString> category;
        std::optional<bool> loading;
        std::optional<bool> busy;
        std::optional<double> progress;
        std::optional<QString> operation;
        std::optional<QString> message;
        std::optional<QString> error;
        // The error is the online list's load failing: loading again may mend it.
        std::optional<bool> errorFromLoad;
        std::optional<QString> currentId;
        std::optional<QString> notice;
        // An invalid time clears it.
        std::optional<QDateTime> nextChange;
        std::optional<QList<ScreenDescription>> screens;
        std::optional<DesktopAssignment> desktop;
    };

    WallpaperState() = default;
    WallpaperState copyWith(const Patch& patch) const;

    LibraryView view() const { return _view; }
    const QList<Wallpaper>& items() const { return _items; }
    const QList<Wallpaper>& library() const { return _library; }
    const AppSettings& settings() const { return _settings; }
    const QString& keyword() const { return _keyword; }
    const QString& category() const { return _category; }
    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    const std::optional<double>& progress() const { return _progress; }
    const QString& operation() const { return _operation; }
    const std::optional<QString>& message() const { return _message; }
    const std::optional<QString>& error() const { return _error; }
    bool errorFromLoad() const { return _errorFromLoad; }
    const std::optional<QString>& currentId() const { return _currentId; }
    // What the user must learn about the stored data (damaged and kept aside), empty when nothing.
    const QString& notice() const { return _notice; }
    // When rotation changes the wallpaper next (UTC); invalid while rotation is off.
    const QDateTime& nextChange() const { return _nextChange; }
    // The attached screens, as last settled.
    const QList<ScreenDescription>& screens() const { return _screens; }
    // Which picture is on which screen (kept with the library).
    const DesktopAssignment& desktop() const { return _desktop; }

    // The "当前壁纸" mark of each picture on the desktop, by id: from the assignment, else the
    // picture last set in this run.
    QHash<QString, QString> currentMarks() const;

    // The list the current view shows (computed on every call).
    QList<Wallpaper> visibleItems() const;
    // visibleItems().size() without building the list (the page's count).
    qsizetype visibleCount() const;
    // The library's first record with the same id, else `wallpaper` itself.
    Wallpaper resolve(const Wallpaper& wallpaper) const;

private:
    LibraryView _view = LibraryView::discover;
    QList<Wallpaper> _items;
    QList<Wallpaper> _library;
    AppSettings _settings;
    QString _keyword;
    QString _category;
    bool _loading = false;
    bool _busy = false;
    std::optional<double> _progress;
    QString _operation;
    std::optional<QString> _message;
    std::optional<QString> _error;
    bool _errorFromLoad = false;
    std::optional<QString> _currentId;
    QString _notice;
    QDateTime _nextChange;
    QList<ScreenDescription> _screens;
    DesktopAssignment _desktop;
};

} // namespace velvane
