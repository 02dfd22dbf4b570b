#pragma once

#include "host/desktop_platform.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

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
    // A failure after which some screens do show their new picture.
    bool partly = false;

    static BackendOutcome success() { return {}; }
    static BackendOutcome failure(QString message) { return {false, std::move(message)}; }
};

// One screen's picture: `screen` is the output's name (the connector, as Qt names the screen).
struct ScreenImage
{
    QString screen;
    QString path;
    WallpaperPosition position = WallpaperPosition::Fill;
};

// Sets the picture at `path` (which exists) as the wallpaper of every screen.
class WallpaperBackend
{
public:
    virtual ~WallpaperBackend() = default;
    virtual QCoro::Task<BackendOutcome> apply(QString path, WallpaperPosition position) = 0;
    // Each screen's own picture; screens not named keep theirs. Back-ends that cannot set one screen
    // alone (feh, and the GNOME family, which get a composed picture) are given every screen.
    virtual QCoro::Task<BackendOutcome> applyScreens(QList<ScreenImage> images);
    // One picture across all screens, laid over the whole desktop. Back-ends without a way of
    // their own (sway, Plasma) get each screen's part through applyScreens instead.
    virtual QCoro::Task<BackendOutcome> applySpan(QString path, WallpaperPosition position);
};

// What a back-end may need from its surroundings.
struct BackendContext
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The session bus to reach Plasma on; the default session bus when none.
    std::optional<QDBusConnection> bus;
    // The output name of the current monitor, as xfdesktop keys its settings.
    QString monitorName;
    // The names of the attached screens.
    QStringList screens;
};

std::unique_ptr<WallpaperBackend> makeWallpaperBackend(WallpaperBackendKind kind, BackendContext context);

} // namespace velvane
