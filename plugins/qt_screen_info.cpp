/*
 * Describes the connected screens and tells listeners when they change. Nothing is cached: each
 * query reads the screens from Qt again, and a notification carries no details, so a listener has
 * to ask anew. The application object must exist before this one is constructed, as the
 * constructor connects to it.
 */
#include "plugins/qt_screen_info.h"

#include <QGuiApplication>
#include <QScreen>

namespace velvane {

namespace {
// The result is a copy of the values at this moment; it does not follow later changes, such as
// another screen becoming primary.
ScreenDescription describe(const QScreen* screen)
{
    return {.geometry = screen->geometry(),
            .availableGeometry = screen->availableGeometry(),
            .devicePixelRatio = screen->devicePixelRatio(),
            .primary = screen == QGuiApplication::primaryScreen(),
            .name = screen->name(),
            .manufacturer = screen->manufacturer(),
            .model = screen->model(),
            .serialNumber = screen->serialNumber(),
            .physicalSize = screen->physicalSize()};
}
} // namespace

QtScreenInfo::QtScreenInfo(QObject* parent) : QObject(parent)
{
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        // Screens present at construction are watched by the loop below; one plugged in later has
        // to be added here, or its changes of size and scale would go unnoticed.
        _watch(screen);
        _changed();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &QtScreenInfo::_changed);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &QtScreenInfo::_changed);
    for (QScreen* screen : QGuiApplication::screens())
        _watch(screen);
}

void QtScreenInfo::_watch(QScreen* screen)
{
    // Call this once per screen: a second call would connect again and notify the listeners twice
    // for one change.
    connect(screen, &QScreen::geometryChanged, this, &QtScreenInfo::_changed);
    // A new scale comes with a new logical DPI.
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, &QtScreenInfo::_changed);
}

void QtScreenInfo::_changed()
{
    _listeners.notify();
}

QList<ScreenDescription> QtScreenInfo::screens() const
{
    QList<ScreenDescription> result;
    for (const QScreen* screen : QGuiApplication::screens())
        result << describe(screen);
    return result;
}

std::optional<ScreenDescription> QtScreenInfo::screenAt(QPoint point) const
{
    // A point outside all screens, for example in a gap between two of them, gives no value.
    if (const QScreen* screen = QGuiApplication::screenAt(point))
        return describe(screen);
    return std::nullopt;
}

int QtScreenInfo::addListener(std::function<void()> listener)
{
    return _listeners.add(std::move(listener));
}

void QtScreenInfo::removeListener(int id)
{
    _listeners.remove(id);
}

} // namespace velvane
