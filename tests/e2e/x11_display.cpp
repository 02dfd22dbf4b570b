#include "x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velvane::e2e {

namespace {
Display* native(void* display)
{
    return static_cast<Display*>(display);
}
} // namespace

namespace {
// A window that is gone by the time it is asked about is an answer, not a reason to end the test.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

X11Display::X11Display(const QString& name) : _display(XOpenDisplay(name.toLocal8Bit().constData()))
{
    XSetErrorHandler(ignoreErrors);
}

X11Display::~X11Display()
{
    if (_display)
        XCloseDisplay(native(_display));
}

bool X11Display::trayHostRunning() const
{
    if (!_display)
        return false;
    const Atom selection = XInternAtom(native(_display), "_NET_SYSTEM_TRAY_S0", False);
    return XGetSelectionOwner(native(_display), selection) != None;
}

bool X11Display::requestClose(std::uint64_t window) const
{
    if (!_display)
        return false;
    Display* display = native(_display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, Window(window), False, NoEventMask, &event);
    XFlush(display);
    return sent != 0;
}

bool X11Display::viewable(std::uint64_t window) const
{
    if (!_display)
        return false;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(native(_display), Window(window), &attributes) == 0)
        return false;
    return attributes.map_state == IsViewable;
}

} // namespace velvane::e2e
