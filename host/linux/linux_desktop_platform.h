#pragma once

#include "host/desktop_platform.h"
#include "host/linux/wallpaper_backend.h"
#include "host/screen_pictures.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velvane {

// The Linux desktop: paths and addresses open with the desktop's default handler; the wallpaper is
// set through the back-end of the running desktop.
//
// Desktops cache pictures by path, so setting the file they already show would change nothing.
// Every set therefore points the desktop at a fresh hard link (a copy across file systems) of the
// picture in a directory of the program's own; older links are removed once the new one is shown.
// The link also keeps the picture on screen after the program deletes its own file.
//
// Per screen: desktops without a setting per screen (GNOME, Cinnamon, MATE) get one picture composed
// over all screens; feh gets one file per monitor; sway and Plasma, which cannot span, get each
// screen's part of a spanning picture. What each screen shows is remembered, so a screen that is
// not named in a later set keeps its picture where the desktop needs all of them again. On sway,
// a reload of its configuration drops what was set: the last set is made again.
class SwayReloadWatch;

// A picture file and the position it is shown in.
struct ScreenSource
{
    QString file;
    WallpaperPosition position = WallpaperPosition::Fill;
};

class LinuxDesktopPlatform : public QObject, public DesktopPlatform
{
    Q_OBJECT
public:
    struct Options
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Where the per-set links live; empty for the program's local data directory.
        QString linkDirectory;
        // The bus to reach Plasma on; the session bus when none.
        std::optional<QDBusConnection> bus;
        // The attached screens; Qt's when none.
        std::function<QList<ScreenArea>()> screens;
    };

    explicit LinuxDesktopPlatform(Options options, QObject* parent = nullptr);
    LinuxDesktopPlatform();
    ~LinuxDesktopPlatform() override;

    void pathKind(std::u16string path, KindDone done) override;
    void openPath(std::u16string path, Done done) override;
    void openUrl(std::u16string url, Done done) override;
    void setWallpaper(std::u16string path, WallpaperPosition position, Done done) override;
    void setWallpapers(WallpaperLayout layout, std::vector<MonitorWallpaper> items, Done done) override;

    const QString& linkDirectory() const { return _linkDirectory; }

signals:
    // The last set was made again after sway reloaded its configuration.
    void reapplied(bool ok);
    // sway's IPC accepted the watch for reloads.
    void watchingReloads();

private:
    using Shown = ScreenSource;
    struct Prepared;

    QCoro::Task<> _setWallpaper(QString path, WallpaperPosition position, Done done);
    QCoro::Task<> _setWallpapers(WallpaperLayout layout, QList<ScreenImage> items, Done done);
    QCoro::Task<BackendOutcome> _applyScreens(WallpaperBackendKind kind, WallpaperBackend& backend,
                                              QList<ScreenImage> images, QList<ScreenArea> screens,
                                              Prepared& prepared);
    QCoro::Task<BackendOutcome> _applySpan(WallpaperBackendKind kind, WallpaperBackend& backend,
                                           ScreenImage image, QList<ScreenArea> screens, Prepared& prepared);
    // One picture composed over all screens, each part from its source, set spanned.
    QCoro::Task<BackendOutcome> _applyComposed(WallpaperBackend& backend, QList<ScreenArea> screens,
                                               QHash<QString, ScreenSource> sources, Prepared& prepared);
    QCoro::Task<> _finish(BackendOutcome outcome, Prepared prepared, Done done);
    QCoro::Task<> _reapplySway();
    // This desktop's back-end; none, and `done` told why, when there is no way to set the wallpaper here.
    std::unique_ptr<WallpaperBackend> _backend(const Done& done, WallpaperBackendKind* kind,
                                               const QList<ScreenArea>& screens);
    // A link of its own to `path` in the link directory, made on the pool; empty when it cannot be made.
    QCoro::Task<QString> _link(QString path);
    QString _freshName(const QString& suffix);
    void _watchSway(QList<ScreenImage> images);

    QProcessEnvironment _environment;
    QString _linkDirectory;
    std::optional<QDBusConnection> _bus;
    std::function<QList<ScreenArea>()> _screens;
    quint64 _serial = 0;
    // What each screen shows, by screen name.
    QHash<QString, Shown> _shown;
    // Files the desktop still shows (links, composed pictures, parts).
    QStringList _inUse;
    // The last sway set, made again after a reload.
    QList<ScreenImage> _swaySet;
    SwayReloadWatch* _swayWatch = nullptr;
};

} // namespace velvane
