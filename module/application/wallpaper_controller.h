#pragma once

#include "application/after_change_hook.h"
#include "application/desktop_layout.h"
#include "application/online_feed.h"
#include "application/rotation_schedule.h"
#include "application/wallpaper_state.h"
#include "domain/app_failure.h"
#include "domain/clock.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

#include <exception>
#include <memory>
#include <optional>

namespace velvane {

class AppContainer;
class DesktopKeeper;
class Gate;
class LibrarySnapshot;

// Arguments of load; each falls back to the state's current value.
struct WallpaperLoadArgs
{
    std::optional<QString> keyword;
    std::optional<QString> category;
};

// Where a picture set on the desktop goes.
struct WallpaperTarget
{
    enum class Kind { all, screen, span };
    Kind kind = Kind::all;
    // The system's name for the screen (Kind::screen).
    QString screen;

    bool operator==(const WallpaperTarget&) const = default;
};

struct WallpaperUseArgs
{
    bool export_ = false; // save a copy to the download directory instead of setting the desktop
    // The fit for this set only, instead of the setting's.
    std::optional<QString> fit;
    WallpaperTarget target;
};

// The one owner of wallpaper state. Publishes immutable WallpaperState snapshots and emits
// stateChanged() after each publication. Operations that "never fail" turn failures into `error`.
class WallpaperController : public QObject
{
    Q_OBJECT
public:
    using LoadArgs = WallpaperLoadArgs;
    using UseArgs = WallpaperUseArgs;

    // Reads collaborators from `container` when it needs them; `build` runs here.
    explicit WallpaperController(AppContainer& container, QObject* parent = nullptr);
    ~WallpaperController() override;

    const WallpaperState& state() const { return _state; }

    QCoro::Task<> initialize();
    QCoro::Task<> load(LoadArgs args = {});
    QCoro::Task<> loadMore();
    void changeView(LibraryView view);
    void cancelOperation();
    QCoro::Task<> updateSettings(AppSettings settings);
    QCoro::Task<> useWallpaper(Wallpaper wallpaper, UseArgs args = {});
    QCoro::Task<> toggleFavorite(Wallpaper wallpaper);
    QCoro::Task<> removeRecord(Wallpaper wallpaper);
    QCoro::Task<> nextWallpaper();
    QCoro::Task<> importImages();
    // The user has read the standing notice.
    void dismissNotice();
    // Imports one picture file into the library as "导入图片" does, holding `busy` meanwhile; a file
    // that cannot be imported leaves the library as it was and shows as `error`. None when it failed
    // or the controller was busy.
    QCoro::Task<std::optional<Wallpaper>> importFile(QString path);
    // Looks at the rotation's due time now (after the machine woke up or the clock was changed).
    void checkRotation();
    // Shows what is assigned again after the screens changed (only when that changes what the
    // desktop shows) or the session resumed (always). Waits for a running operation; never fails.
    QCoro::Task<> reapplyDesktop(bool resumed);

    // Desktop actions of the settings screen. They change no state; failures reach the caller.
    QCoro::Task<> openFolder(QString path);
    QCoro::Task<> openWebsite();
    QCoro::Task<bool> startupEnabled();
    QCoro::Task<> setStartup(bool enabled);
    // The folder the user picks for downloads; none when cancelled.
    QCoro::Task<std::optional<QString>> chooseDownloadDirectory();
    // The bookmark that keeps access to a chosen folder, where the system needs one.
    QCoro::Task<std::optional<QString>> bookmarkFolder(QString path);

    // Cancels both tokens and stops the rotation timer; afterwards nothing is published.
    void dispose();
    bool isAttached() const { return !_disposed; }
    // Whether the rotation timer is running.
    bool isRotationRunning() const;

signals:
    void stateChanged();

private:
    WallpaperState build();
    WallpaperState _first(const LibrarySnapshot& snapshot);
    static QCoro::Task<> _adoptLibrary(QPointer<WallpaperController> self, std::shared_ptr<Gate> read);
    // Whether an operation may start now: always, only while no operation runs, or only when the online
    // view has a page to add to.
    enum class Admit { always, idle, moreToLoad };
    bool _admits(Admit admit) const;
    // The prologue of every operation: waits until the library has been read (at once unless start-up
    // is still reading it) and checks `admit` before and after. The guard for the operation's later
    // waits; null when the controller went away or `admit` said no.
    QCoro::Task<QPointer<WallpaperController>> _ready(Admit admit = Admit::always);
    void publish(WallpaperState next);
    QCoro::Task<> _persist();
    QCoro::Task<> _persist(std::optional<QString> currentId);
    void _upsert(Wallpaper wallpaper);
    void _scheduleRotation(std::optional<QDateTime> stored = std::nullopt);
    // Puts `records` first in the library, in their order, publishing the desktop with them.
    void _upsert(const QList<Wallpaper>& records, std::optional<DesktopAssignment> desktop);
    // Sets `pictures` on the desktop (one on `args.target`, or one per attached screen when rotation
    // gives each its own) or saves the one picture; the body of useWallpaper.
    QCoro::Task<> _use(QList<Wallpaper> pictures, UseArgs args);
    QList<ScreenDescription> _attachedScreens() const;
    // The assignment after putting `picture` where `target` says; throws when the screen is gone.
    DesktopAssignment _assign(const WallpaperTarget& target, const AssignedPicture& picture) const;
    QCoro::Task<> _send(DesktopRequest request);
    void _afterOperation();

    void _publishError(const std::exception_ptr& failure, WallpaperState::Patch patch = {});
    Clock::Duration _rotationPeriod() const;
    int _random(int bound) const;

    AppContainer& _container;
    WallpaperState _state;
    bool _disposed = false;
    OnlineFeed _feed;
    CancelTokenPtr _operationToken;
    std::optional<QDateTime> _storedNextChange;
    // On the container's Clock; a child of the controller.
    RotationSchedule* _rotation;
    AfterChangeHook* _afterChange;
    // What was last shown on the desktop, and over which layout.
    struct Shown
    {
        DesktopRequest request;
        QList<ScreenDescription> layout;
    };
    std::optional<Shown> _shown;
    // A re-apply that came while an operation ran, and whether the session had resumed.
    bool _reapplyPending = false;
    bool _reapplyResumed = false;
    std::unique_ptr<DesktopKeeper> _keeper;
    // Open once the library has been read; none when it was read before the controller was built.
    std::shared_ptr<Gate> _read;
};

} // namespace velvane
