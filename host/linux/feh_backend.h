#pragma once

#include "host/linux/wallpaper_backend.h"

namespace velvane {

// Any other X11 session: feh paints the root window.
class FehBackend : public WallpaperBackend
{
public:
    explicit FehBackend(QProcessEnvironment environment);

    QCoro::Task<BackendOutcome> apply(QString path, WallpaperPosition position) override;

    // --bg-fill, --bg-max, --bg-scale, --bg-center.
    static QString option(WallpaperPosition position);

private:
    QProcessEnvironment _environment;
};

} // namespace velvane
