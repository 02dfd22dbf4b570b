/*
 * Drives a real SessionWatch by sending messages straight to its hidden window and recording the
 * events its callback gets. A table of display-state sequences checks when a console display
 * change counts as a resume; another watch then gets an unrelated setting, a lock, an unlock, a
 * resume and a clock change. SendMessageW returns only after the window procedure has handled the
 * message, so events can be checked right after sending.
 */
#include "host/windows/win32_session_watch.h"
#include "test_harness.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <wtsapi32.h>

#include <vector>

using velvane::win32::SessionWatch;
using velvane::wintest::ScopedLabel;

namespace {

constexpr GUID kConsoleDisplayState = {
    0x6FE69556, 0x704A, 0x47A0, {0x8F, 0x24, 0xC2, 0x8D, 0x93, 0x6F, 0xDA, 0x47}};
constexpr GUID kOtherSetting = {0x02731015, 0x4510, 0x4526, {0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA}};

// What the system sends when a power setting changes: the setting's GUID and one DWORD of data.
void sendSetting(HWND window, const GUID& setting, DWORD value)
{
    struct
    {
        // Data is declared as a single byte, so the member after the header keeps the DWORD copied
        // there inside this struct.
        POWERBROADCAST_SETTING header;
        DWORD rest;
    } message{};
    message.header.PowerSetting = setting;
    message.header.DataLength = sizeof(DWORD);
    CopyMemory(message.header.Data, &value, sizeof value);
    SendMessageW(window, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(&message));
}

} // namespace

VTEST(sessionWatchLivesOnAHiddenTopLevelWindow)
{
    SessionWatch watch([](SessionWatch::Event) {});
    const HWND window = static_cast<HWND>(watch.window());
    REQUIRE(window != nullptr);
    // Message-only windows have HWND_MESSAGE's window as their parent; a top-level one the desktop.
    CHECK(GetAncestor(window, GA_PARENT) == GetDesktopWindow());
    CHECK(!IsWindowVisible(window));
}

VTEST(sessionWatchReportsWakeUpsUnlocksAndClockChanges)
{
    struct Row
    {
        const char* label;
        std::vector<DWORD> displayStates;
        int resumed;
    };
    // Only a change to 1 after a 0 counts: {0, 1, 0, 1} gives two events, while {1, 2, 1} gives
    // none because the display was never reported off.
    const Row rows[] = {
        {"the state at registration is no wake-up", {1}, 0},
        {"off then on", {1, 0, 1}, 1},
        {"dimmed then on is no wake-up", {1, 2, 1}, 0},
        {"two wake-ups", {0, 1, 0, 1}, 2},
    };
    for (const Row& row : rows) {
        const ScopedLabel label(row.label);
        std::vector<SessionWatch::Event> events;
        // A new watch per row, so the last display state of one row cannot carry over into the
        // next.
        SessionWatch watch([&events](SessionWatch::Event event) { events.push_back(event); });
        const HWND window = static_cast<HWND>(watch.window());
        REQUIRE(window != nullptr);
        for (const DWORD state : row.displayStates)
            sendSetting(window, kConsoleDisplayState, state);
        CHECK_EQ(static_cast<int>(events.size()), row.resumed);
        for (const SessionWatch::Event event : events)
            CHECK(event == SessionWatch::Event::resumed);
    }

    std::vector<SessionWatch::Event> events;
    SessionWatch watch([&events](SessionWatch::Event event) { events.push_back(event); });
    const HWND window = static_cast<HWND>(watch.window());
    REQUIRE(window != nullptr);
    // The same values as a display wake-up, but under another GUID, so they must not produce an
    // event.
    sendSetting(window, kOtherSetting, 0);
    sendSetting(window, kOtherSetting, 1);
    SendMessageW(window, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0);
    CHECK(events.empty());
    SendMessageW(window, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 0);
    SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    SendMessageW(window, WM_TIMECHANGE, 0, 0);
    REQUIRE(events.size() == 3);
    CHECK(events[0] == SessionWatch::Event::unlocked);
    CHECK(events[1] == SessionWatch::Event::resumed);
    CHECK(events[2] == SessionWatch::Event::clockChanged);
}
