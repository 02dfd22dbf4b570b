#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>

namespace velvane::e2e {

// A connection to the test's X server, for what xdotool cannot do: ask whether a tray host owns the
// notification area, and ask a window to close the way a window manager's close button does.
class X11Display
{
public:
    explicit X11Display(const QString& name);
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    bool isOpen() const { return _display != nullptr; }
    // Whether a tray host owns the system tray selection of screen 0.
    bool trayHostRunning() const;
    // Sends WM_DELETE_WINDOW to `window`.
    bool requestClose(std::uint64_t window) const;
    // Whether `window` is mapped and viewable.
    bool viewable(std::uint64_t window) const;
    // The sizes of the icons in the window's _NET_WM_ICON property.
    QList<QSize> iconSizes(std::uint64_t window) const;

private:
    void* _display = nullptr;
};

} // namespace velvane::e2e
