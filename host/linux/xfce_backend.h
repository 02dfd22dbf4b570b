#pragma once

#include "host/linux/wallpaper_backend.h"

namespace velvane {

// XFCE through `xfconf-query`: every backdrop's last-image with its image-style, and one for the
// current monitor when it has none yet.
class XfceBackend : public WallpaperBackend
{
public:
    XfceBackend(QProcessEnvironment environment, QString monitorName);

    QCoro::Task<BackendOutcome> apply(QString path, WallpaperPosition position) override;

    // xfdesktop's image-style: 5 zoomed, 4 scaled, 3 stretched, 1 centred.
    static int imageStyle(WallpaperPosition position);

private:
    QCoro::Task<BackendOutcome> _write(QString property, QString type, QString value, bool create);

    QProcessEnvironment _environment;
    QString _monitorName;
};

} // namespace velvane
