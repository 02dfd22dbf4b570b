#pragma once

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
class Gate;
class LibrarySnapshot;

// Arguments of load; each falls back to the state's current value.
struct WallpaperLoadArgs
{
    std::optional<QString> keyword;
    std::optional<QString> category;
};

struct WallpaperUseArgs
{
    bool export_ = false; // save a copy to the download directory instead of setting the desktop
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
    // True once the library has been read (at once unless start-up is still reading it); false when the
    // controller went away meanwhile.
    QCoro::Task<bool> _libraryRead();
    void publish(WallpaperState next);
    QCoro::Task<> _persist();
    void _upsert(Wallpaper wallpaper);
    void _scheduleRotation();

    void _publishError(const std::exception_ptr& failure, WallpaperState::Patch patch = {});
    // Moves the serial on, cancels the previous load and makes a new token; returns the load's serial.
    int _beginLoad();
    void _stopRotation();
    static QCoro::Task<> _rotationLoop(QPointer<WallpaperController> self, std::shared_ptr<Clock> clock,
                                       quint64 generation, Clock::Duration period);
    int _random(int bound) const;

    AppContainer& _container;
    WallpaperState _state;
    bool _disposed = false;
    CancelTokenPtr _loadToken;
    CancelTokenPtr _operationToken;
    int _loadSerial = 0;
    QString _lastCategory = QStringLiteral("nature");
    QList<Wallpaper> _discoverCache;
    // Rotation timer state is the implementation's; it runs on the container's Clock.
    struct Rotation;
    std::unique_ptr<Rotation> _rotation;
    // Open once the library has been read; none when it was read before the controller was built.
    std::shared_ptr<Gate> _read;
};

} // namespace velvane
