#include "ui/window_system.h"

#include <QGuiApplication>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace velvane {

void flushWindowSystem()
{
#if QT_CONFIG(xcb)
    // Other platforms may answer for X11 too (offscreen does, with no connection).
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        if (xcb_connection_t* connection = x11->connection())
            xcb_flush(connection);
#endif
}

} // namespace velvane
