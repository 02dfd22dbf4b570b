/*
 * Picks the way to set the wallpaper on the running desktop and builds the object that does it.
 * The choice rests on the environment and the program lookup passed in, and yields just a kind;
 * the factory then turns that kind into a back-end, handing over the parts of the context it
 * needs. The base class supplies failing defaults for the per-screen and spanning calls, so a
 * back-end overrides the ones it can carry out.
 */
#include "host/linux/wallpaper_backend.h"

#include "host/linux/feh_backend.h"
#include "host/linux/gsettings_backend.h"
#include "host/linux/plasma_backend.h"
#include "host/linux/sway_backend.h"
#include "host/linux/xfce_backend.h"

#include <QStandardPaths>

namespace velvane {

// The switch has no default, so a compiler can warn when a new kind lacks a name. The empty string
// at the end is for values outside the enumeration.
QString wallpaperBackendName(WallpaperBackendKind kind)
{
    switch (kind) {
    case WallpaperBackendKind::None:
        return QStringLiteral("none");
    case WallpaperBackendKind::Gnome:
        return QStringLiteral("gnome");
    case WallpaperBackendKind::Cinnamon:
        return QStringLiteral("cinnamon");
    case WallpaperBackendKind::Mate:
        return QStringLiteral("mate");
    case WallpaperBackendKind::Plasma:
        return QStringLiteral("plasma");
    case WallpaperBackendKind::Xfce:
        return QStringLiteral("xfce");
    case WallpaperBackendKind::Sway:
        return QStringLiteral("sway");
    case WallpaperBackendKind::Feh:
        return QStringLiteral("feh");
    }
    return {};
}

// Refusal is an ordinary outcome the caller awaits, not an exception, and no screen has been
// touched by then.
QCoro::Task<BackendOutcome> WallpaperBackend::applyScreens(QList<ScreenImage> images)
{
    Q_UNUSED(images);
    co_return BackendOutcome::failure(QStringLiteral("this desktop has no wallpaper per screen"));
}

QCoro::Task<BackendOutcome> WallpaperBackend::applySpan(QString path, WallpaperPosition position)
{
    Q_UNUSED(path);
    Q_UNUSED(position);
    co_return BackendOutcome::failure(QStringLiteral("this desktop has no spanning wallpaper"));
}

bool programOnPath(const QProcessEnvironment& environment, const QString& program)
{
    // Empty entries, as in "/usr/bin::/bin", are dropped and so do not stand for the current
    // directory.
    const QStringList path = environment.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts);
    return !QStandardPaths::findExecutable(program, path).isEmpty();
}

WallpaperBackendKind chooseWallpaperBackend(const QProcessEnvironment& environment,
                                            const std::function<bool(const QString&)>& onPath)
{
    // Returning None here ends the whole choice: a GNOME session without gsettings does not go on
    // to try feh.
    const auto needs = [&](WallpaperBackendKind kind, const QString& program) {
        // A known desktop draws its own background: without its tool nothing else would show.
        return onPath(program) ? kind : WallpaperBackendKind::None;
    };
    const QString gsettings = QStringLiteral("gsettings");

    const QStringList desktops =
        environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")).split(u':', Qt::SkipEmptyParts);
    // Unknown names are passed over: "ubuntu:GNOME" skips "ubuntu" and then matches "gnome" in
    // lower case.
    for (const QString& entry : desktops) {
        const QString desktop = entry.trimmed().toLower();
        if (desktop == u"gnome" || desktop == u"unity" || desktop == u"budgie")
            return needs(WallpaperBackendKind::Gnome, gsettings);
        if (desktop == u"x-cinnamon" || desktop == u"cinnamon")
            return needs(WallpaperBackendKind::Cinnamon, gsettings);
        if (desktop == u"mate")
            return needs(WallpaperBackendKind::Mate, gsettings);
        // Plasma is reached over D-Bus, so there is no program to look for.
        if (desktop == u"kde")
            return WallpaperBackendKind::Plasma;
        if (desktop == u"xfce")
            return needs(WallpaperBackendKind::Xfce, QStringLiteral("xfconf-query"));
        if (desktop == u"sway")
            return needs(WallpaperBackendKind::Sway, QStringLiteral("swaymsg"));
    }

    // Reached when no name in the desktop list was known, so these variables never overrule a
    // known name.
    if (!environment.value(QStringLiteral("KDE_SESSION_VERSION")).isEmpty())
        return WallpaperBackendKind::Plasma;
    if (!environment.value(QStringLiteral("SWAYSOCK")).isEmpty())
        return needs(WallpaperBackendKind::Sway, QStringLiteral("swaymsg"));
    // feh paints the X root window, which an unknown Wayland compositor never shows.
    const bool wayland = !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
                         environment.value(QStringLiteral("XDG_SESSION_TYPE")) == u"wayland";
    // DISPLAY alone proves nothing, since a Wayland session with Xwayland sets it too; hence the
    // Wayland test beside it.
    if (!wayland && !environment.value(QStringLiteral("DISPLAY")).isEmpty())
        return needs(WallpaperBackendKind::Feh, QStringLiteral("feh"));
    return WallpaperBackendKind::None;
}

// Gives null for None, so the caller has to test the result before using it. The caller owns the
// back-end.
std::unique_ptr<WallpaperBackend> makeWallpaperBackend(WallpaperBackendKind kind, BackendContext context)
{
    switch (kind) {
    case WallpaperBackendKind::None:
        return nullptr;
    case WallpaperBackendKind::Gnome:
        return std::make_unique<GsettingsBackend>(GsettingsBackend::Schema::Gnome, context.environment);
    case WallpaperBackendKind::Cinnamon:
        return std::make_unique<GsettingsBackend>(GsettingsBackend::Schema::Cinnamon, context.environment);
    case WallpaperBackendKind::Mate:
        return std::make_unique<GsettingsBackend>(GsettingsBackend::Schema::Mate, context.environment);
    case WallpaperBackendKind::Plasma:
        return std::make_unique<PlasmaBackend>(context.bus ? *context.bus : QDBusConnection::sessionBus());
    case WallpaperBackendKind::Xfce:
        return std::make_unique<XfceBackend>(context.environment, context.monitorName, context.screens);
    case WallpaperBackendKind::Sway:
        return std::make_unique<SwayBackend>(context.environment);
    case WallpaperBackendKind::Feh:
        return std::make_unique<FehBackend>(context.environment);
    }
    return nullptr;
}

} // namespace velvane
