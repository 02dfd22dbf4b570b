#pragma once

#include "host/linux/wallpaper_backend.h"

namespace velvane {

// XFCE through `xfconf-query`: every backdrop's last-image with its image-style, and one for the
// current monitor when it has none yet.
class XfceBackend : public WallpaperBackend
{
public:
    XfceBackend(QProcessEnvironment environment, QString monitorName, QStringList screens = {});

    QCoro::Task<BackendOutcome> apply(QString path, WallpaperPosition position) override;
    // `monitor<connector>` on every workspace: xfdesktop keeps a picture per workspace, and
    // writing only the first leaves the others on the stock one.
    QCoro::Task<BackendOutcome> applyScreens(QList<ScreenImage> images) override;
    // Style 6 (spanning) with the picture on every monitor and workspace; xfdesktop reads the
    // spanning from the first monitor.
    QCoro::Task<BackendOutcome> applySpan(QString path, WallpaperPosition position) override;

    // xfdesktop's image-style: 5 zoomed, 4 scaled, 3 stretched, 1 centred (6 spans).
    static int imageStyle(WallpaperPosition position);

private:
    QCoro::Task<BackendOutcome> _write(QString property, QString type, QString value, bool create);
    QCoro::Task<BackendOutcome> _writeMonitors(QList<ScreenImage> images, std::optional<int> style);

    QProcessEnvironment _environment;
    QString _monitorName;
    QStringList _screens;
};

} // namespace velvane
