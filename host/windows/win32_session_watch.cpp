/*
 * Turns window messages about power, session and clock into three events for one callback. The
 * constructor creates a hidden window that carries a pointer to its watch, then subscribes it to
 * display state and session changes. The window procedure finds the watch through that pointer and
 * lets it judge each message; what it declines goes to the default procedure. Creation, callbacks
 * and destruction belong to one thread, which must run a message loop.
 */
#include "host/windows/win32_session_watch.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include <windows.h>

#include <wtsapi32.h>

namespace velvane::win32 {

namespace {

// GUID_CONSOLE_DISPLAY_STATE, spelled out so that no GUID library is needed.
constexpr GUID kConsoleDisplayState = {
    0x6FE69556, 0x704A, 0x47A0, {0x8F, 0x24, 0xC2, 0x8D, 0x93, 0x6F, 0xDA, 0x47}};

const wchar_t* const kWindowClass = L"VelvaneSessionWatch";

} // namespace

// The friend through which the system's plain function pointer reaches the private handler.
struct SessionWatchWindow
{
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // CreateWindowExW's last argument arrives here and is stored for later messages. Until
        // then the stored pointer is null and messages take the default route.
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* watch = reinterpret_cast<SessionWatch*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (watch && watch->_handle(message, wParam, static_cast<long long>(lParam)))
            return message == WM_POWERBROADCAST ? TRUE : 0;
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

SessionWatch::SessionWatch(std::function<void(Event)> onEvent) : _onEvent(std::move(onEvent))
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &SessionWatchWindow::proc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    // A second watch finds the class already registered.
    RegisterClassExW(&windowClass);
    // Top-level and never shown: no parent, so broadcasts reach it, and no WS_VISIBLE.
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  instance, this);
    // Without a window the object stays inert: no event is raised and the destructor has nothing
    // to undo.
    if (!window)
        return;
    _window = window;
    _powerNotification =
        RegisterPowerSettingNotification(window, &kConsoleDisplayState, DEVICE_NOTIFY_WINDOW_HANDLE);
    _sessionNotification = WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION) != FALSE;
}

// Subscriptions go first, while the window they name still exists.
SessionWatch::~SessionWatch()
{
    if (!_window)
        return;
    const HWND window = static_cast<HWND>(_window);
    if (_powerNotification)
        UnregisterPowerSettingNotification(static_cast<HPOWERNOTIFY>(_powerNotification));
    if (_sessionNotification)
        WTSUnRegisterSessionNotification(window);
    // DestroyWindow still sends messages to the procedure; with the pointer cleared they no longer
    // reach this object.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
}

// Returns true also for watched messages that raise nothing, such as a session lock. One wake-up
// can raise `resumed` twice, from the resume message and from the display report, so the receiver
// must tolerate repeats.
bool SessionWatch::_handle(unsigned message, unsigned long long wParam, long long lParam)
{
    if (message == WM_TIMECHANGE) {
        if (_onEvent)
            _onEvent(Event::clockChanged);
        return true;
    }
    if (message == WM_WTSSESSION_CHANGE) {
        if (wParam == WTS_SESSION_UNLOCK && _onEvent)
            _onEvent(Event::unlocked);
        return true;
    }
    if (message != WM_POWERBROADCAST)
        return false;
    if (wParam == PBT_APMRESUMEAUTOMATIC) {
        if (_onEvent)
            _onEvent(Event::resumed);
        return true;
    }
    if (wParam != PBT_POWERSETTINGCHANGE || lParam == 0)
        return false;
    const auto* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
    // Data is read as a DWORD, so both the setting's identity and its length are checked first.
    if (setting->PowerSetting != kConsoleDisplayState || setting->DataLength < sizeof(DWORD))
        return false;
    DWORD state = 0;
    CopyMemory(&state, setting->Data, sizeof state);
    // The new state is stored before the callback runs. Reports of 1, 0, 1 raise one event, at the
    // last: the first follows -1, the second is the display going off.
    const int previous = _displayState;
    _displayState = static_cast<int>(state);
    // The first report is the state at registration; only off followed by on is a wake-up.
    if (previous == 0 && state == 1 && _onEvent)
        _onEvent(Event::resumed);
    return true;
}

} // namespace velvane::win32
