#pragma once

// Wake-up and unlock notifications on Windows, in plain Win32 (the Wine tests link it without Qt).

#include <functional>

namespace velvane::win32 {

// Watches for the machine waking up (the display coming back on, which Modern Standby reports where
// the classic resume messages come late or not at all), for the session being unlocked and for the
// system clock being set (WM_TIMECHANGE). The notifications arrive on a hidden top-level window of
// the creating thread: broadcasts do not reach message-only windows. `onEvent` runs on that thread,
// from its message loop.
class SessionWatch
{
public:
    enum class Event { resumed, unlocked, clockChanged };

    explicit SessionWatch(std::function<void(Event)> onEvent);
    ~SessionWatch();
    SessionWatch(const SessionWatch&) = delete;
    SessionWatch& operator=(const SessionWatch&) = delete;

    // The window's handle (an HWND); null when it could not be created.
    void* window() const { return _window; }

private:
    friend struct SessionWatchWindow;
    // Whether `message` was one of the watched notifications.
    bool _handle(unsigned message, unsigned long long wParam, long long lParam);

    std::function<void(Event)> _onEvent;
    void* _window = nullptr;
    void* _powerNotification = nullptr;
    bool _sessionNotification = false;
    // The display's last reported state: 0 off, 1 on, 2 dimmed; -1 before the first report.
    int _displayState = -1;
};

} // namespace velvane::win32
