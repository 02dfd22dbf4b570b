#pragma once

#include "host/linux/wallpaper_backend.h"

#include <QDBusConnection>

namespace velvane {

// KDE Plasma 5 and 6: a desktop script run by plasmashell over D-Bus, for every desktop.
class PlasmaBackend : public WallpaperBackend
{
public:
    explicit PlasmaBackend(QDBusConnection bus);

    QCoro::Task<BackendOutcome> apply(QString path, WallpaperPosition position) override;
    // Each screen's desktop, found through its connector. Only desktops showing the image
    // wallpaper plug-in change; the others are named in the failure (after the rest were set).
    QCoro::Task<BackendOutcome> applyScreens(QList<ScreenImage> images) override;

    // The image wallpaper's FillMode: 2 crop, 1 fit, 0 stretch, 6 centred.
    static int fillMode(WallpaperPosition position);
    // The script that shows `fileUri`; the address goes in as an escaped literal.
    static QString script(const QString& fileUri, int fillMode);
    // The script that shows each image on its screen's desktop and prints the screens it left alone.
    static QString screensScript(const QList<ScreenImage>& images);
    // `text` as a JavaScript string literal of printable ASCII only.
    static QString javascriptString(const QString& text);

private:
    QCoro::Task<BackendOutcome> _evaluate(QString script);

    QDBusConnection _bus;
};

} // namespace velvane
