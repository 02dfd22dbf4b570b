#pragma once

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

// Arguments of load; each falls back to the state's current value.
struct WallpaperLoadArgs
{
    std::optional<QString> keyword;
    std::optional<QString> category;
};

struct WallpaperUseArgs
{
    bool export_ = false; // save a copy to the download directory instead of setting the desktop
    // The fit for this set only, instead of the setting's.
    std::optional<QString> fit;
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
    // Imports one picture file into the library as "导入图片" does, holding `busy` meanwhile; a file
    // that cannot be imported leaves the library as it was and shows as `error`. None when it failed
    // or the controller was busy.
    QCoro::Task<std::optional<Wallpaper>> importFile(QString path);
    // Looks at the rotation's due time now (after the machine woke up or the clock was changed).
    void checkRotation();

    // Cancels both tokens and stops the rotation timer; afterwards nothing is published.
    void dispose();
    bool isAttached() const { return !_disposed; }
    // Whether the rotation timer is running.
    bool isRotationRunning() const;

signals:
    void stateChanged();

private:
    WallpaperState build();
    void publish(WallpaperState next);
    QCoro::Task<> _persist();
    QCoro::Task<> _persist(std::optional<QString> currentId);
    void _upsert(Wallpaper wallpaper);
    void _scheduleRotation(std::optional<QDateTime> stored = std::nullopt);

    void _publishError(const std::exception_ptr& failure, WallpaperState::Patch patch = {});
    // Moves the serial on, cancels the previous load and makes a new token; returns the load's serial.
    int _beginLoad();
    Clock::Duration _rotationPeriod() const;
    int _random(int bound) const;

    AppContainer& _container;
    WallpaperState _state;
    bool _disposed = false;
    CancelTokenPtr _loadToken;
    CancelTokenPtr _operationToken;
    int _loadSerial = 0;
    QString _lastCategory = QStringLiteral("nature");
    QList<Wallpaper> _discoverCache;
    std::optional<QDateTime> _storedNextChange;
    // On the container's Clock; a child of the controller.
    RotationSchedule* _rotation;
};

} // namespace velvane
