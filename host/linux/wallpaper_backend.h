#pragma once

#include "host/desktop_platform.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velvane {

// The ways a Linux desktop can be told to show a picture.
enum class WallpaperBackendKind { None, Gnome, Cinnamon, Mate, Plasma, Xfce, Sway, Feh };

QString wallpaperBackendName(WallpaperBackendKind kind);

// The back-end of the running desktop, from the environment alone: the desktops named in
// XDG_CURRENT_DESKTOP (a colon list, first known one wins), then KDE_SESSION_VERSION, SWAYSOCK and
// an X11 DISPLAY. `onPath` tells whether a program can be found.
WallpaperBackendKind chooseWallpaperBackend(const QProcessEnvironment& environment,
                                            const std::function<bool(const QString&)>& onPath);

// Whether `program` is on the PATH of `environment`.
bool programOnPath(const QProcessEnvironment& environment, const QString& program);

struct BackendOutcome
{
    bool ok = true;
    QString systemMessage;

    static BackendOutcome success() { return {}; }
    static BackendOutcome failure(QString message) { return {false, std::move(message)}; }
};

// Sets the picture at `path` (which exists) as the wallpaper of every screen.
class WallpaperBackend
{
public:
    virtual ~WallpaperBackend() = default;
    virtual QCoro::Task<BackendOutcome> apply(QString path, WallpaperPosition position) = 0;
};

// What a back-end may need from its surroundings.
struct BackendContext
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The session bus to reach Plasma on; the default session bus when none.
    std::optional<QDBusConnection> bus;
    // The output name of the current monitor, as xfdesktop keys its settings.
    QString monitorName;
};

std::unique_ptr<WallpaperBackend> makeWallpaperBackend(WallpaperBackendKind kind, BackendContext context);

} // namespace velvane
