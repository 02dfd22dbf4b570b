#pragma once

#include "host/linux/wallpaper_backend.h"

namespace velvane {

// Any other X11 session: feh paints the root window.
class FehBackend : public WallpaperBackend
{
public:
    explicit FehBackend(QProcessEnvironment environment);

    QCoro::Task<BackendOutcome> apply(QString path, WallpaperPosition position) override;
    // One file per Xinerama monitor, in the order `xrandr --listmonitors` gives; feh has one position
    // for all of them, the first image's. Every monitor needs an image.
    QCoro::Task<BackendOutcome> applyScreens(QList<ScreenImage> images) override;
    QCoro::Task<BackendOutcome> applySpan(QString path, WallpaperPosition position) override;

    // --bg-fill, --bg-max, --bg-scale, --bg-center.
    static QString option(WallpaperPosition position);
    // The monitors' names in the order of an `xrandr --listmonitors` listing.
    static QStringList monitorNames(const QByteArray& listing);

private:
    QCoro::Task<BackendOutcome> _run(QStringList arguments);

    QProcessEnvironment _environment;
};

} // namespace velvane
