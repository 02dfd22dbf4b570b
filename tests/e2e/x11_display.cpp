/*
 * Talks to an X server directly through Xlib: it looks up the tray host, a window's map state and
 * its icon property, and sends a window the close message. The constructor opens one connection,
 * which the methods share and the destructor closes; without it they answer false or an empty
 * list. Errors reported by the server are swallowed, so a vanished window appears as a failed
 * call.
 */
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
    // Xlib's default handler would exit the process. The handler applies to the whole process, not
    // just to this connection.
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
    // With an empty event mask the message goes to the client that created the window.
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

QList<QSize> X11Display::iconSizes(std::uint64_t window) const
{
    QList<QSize> sizes;
    if (!_display)
        return sizes;
    Display* display = native(_display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    // The length counts 32-bit units, so up to 64 MiB are read.
    if (XGetWindowProperty(display, Window(window), icon, 0, 1L << 24, False, XA_CARDINAL, &type, &format,
                           &count, &remaining, &data) != Success)
        return sizes;
    // CARDINAL[] of width, height and width * height pixels, icon after icon; Xlib hands 32-bit
    // items as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long at = 0; format == 32 && at + 2 <= count;) {
        const QSize size(static_cast<int>(values[at]), static_cast<int>(values[at + 1]));
        if (size.isEmpty())
            break;
        sizes.append(size);
        // Skips the header and the pixels: after a 16 x 16 icon at 0 the next width is at 2 + 256
        // = 258.
        at += 2 + (unsigned long)size.width() * (unsigned long)size.height();
    }
    if (data)
        XFree(data);
    return sizes;
}

} // namespace velvane::e2e
