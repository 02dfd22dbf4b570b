#pragma once

#include "host/linux/wallpaper_backend.h"

namespace velvane {

// sway through `swaymsg output * bg FILE MODE`.
class SwayBackend : public WallpaperBackend
{
public:
    explicit SwayBackend(QProcessEnvironment environment);

    QCoro::Task<BackendOutcome> apply(QString path, WallpaperPosition position) override;
    // `output NAME bg FILE MODE` for each image, in one call. An output that is not there yet
    // gets its picture when it appears.
    QCoro::Task<BackendOutcome> applyScreens(QList<ScreenImage> images) override;

    static QString mode(WallpaperPosition position);
    // sway splits its command line and expands the file name like a shell does; only names made
    // of these characters pass through unchanged.
    static bool isPlainPath(const QString& path);

private:
    QProcessEnvironment _environment;
};

} // namespace velvane
