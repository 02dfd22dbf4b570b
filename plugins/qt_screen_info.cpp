#include "plugins/qt_screen_info.h"

#include <QGuiApplication>
#include <QScreen>

namespace velvane {

namespace {
ScreenDescription describe(const QScreen* screen)
{
    return {screen->geometry(), screen->availableGeometry(), screen->devicePixelRatio(),
            screen == QGuiApplication::primaryScreen()};
}
} // namespace

QList<ScreenDescription> QtScreenInfo::screens() const
{
    QList<ScreenDescription> result;
    for (const QScreen* screen : QGuiApplication::screens())
        result << describe(screen);
    return result;
}

std::optional<ScreenDescription> QtScreenInfo::screenAt(QPoint point) const
{
    if (const QScreen* screen = QGuiApplication::screenAt(point))
        return describe(screen);
    return std::nullopt;
}

} // namespace velvane
