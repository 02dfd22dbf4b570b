// A picture per monitor through the registered desktop wallpaper stand-in: each screen Qt names
// (the GDI device name) reaches the wallpaper object's id of its attached monitor.

#include "desktop_wallpaper_stand_in/registration.h"
#include "fixtures.h"
#include "host/windows/win32_desktop.h"
#include "host/windows/win32_desktop_platform.h"
#include "test_harness.h"

#include <algorithm>

using namespace velvane;
using namespace velvane::win32;
using namespace velvane::wintest;

namespace {

// The first monitor Wine reports, as Qt would name its screen, and its rectangle.
// The first monitor Wine reports: as Qt would name its screen, its rectangle, and the id Windows
// gives it (its display device's interface name).
struct FirstMonitor
{
    std::wstring device;
    RECT rect = {};
    std::wstring id;
};

FirstMonitor firstMonitor()
{
    MONITORINFOEXW info = {};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    DISPLAY_DEVICEW device = {};
    device.cb = sizeof device;
    EnumDisplayDevicesW(info.szDevice, 0, &device, EDD_GET_DEVICE_INTERFACE_NAME);
    return {info.szDevice, info.rcMonitor, device.DeviceID};
}

std::wstring rectText(const RECT& r)
{
    return std::to_wstring(r.left) + L',' + std::to_wstring(r.top) + L',' + std::to_wstring(r.right) + L',' +
           std::to_wstring(r.bottom);
}

// The calls that change something, in order.
std::vector<std::string> sets(const std::filesystem::path& log)
{
    std::vector<std::string> calls = readLines(log);
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [](const std::string& c) { return c.rfind("Set", 0) != 0; }),
                calls.end());
    return calls;
}

} // namespace

VTEST(eachScreenGetsItsAttachedMonitor)
{
    const Sandbox sandbox;
    const std::filesystem::path log = sandbox.root / L"calls.log";
    const ScopedEnvironment logFile(L"VELVANE_WALLPAPER_LOG", log.wstring());
    const StandInRegistration registration;
    const FirstMonitor monitor = firstMonitor();
    REQUIRE(!monitor.device.empty());
    const Win32Desktop desktop;

    // Without a list the stand-in names Wine's monitors as Windows does, by device interface path;
    // a screen Qt does not have is passed over.
    CHECK_EQ(desktop.setMonitorWallpapers({{L"\\\\.\\DISPLAY99", sandbox.picture().wstring()},
                                           {monitor.device, sandbox.widePicture().wstring()}},
                                          2 /* stretch */),
             S_OK);
    const std::vector<std::string> calls = sets(log);
    REQUIRE(calls.size() == 2u);
    CHECK_EQ(calls[0], std::string("SetPosition\t2"));
    CHECK(calls[1].rfind("SetWallpaper\t\\\\?\\", 0) == 0);
    CHECK(calls[1].size() > utf8(sandbox.widePicture()).size() &&
          calls[1].compare(calls[1].size() - utf8(sandbox.widePicture()).size(), std::string::npos,
                           utf8(sandbox.widePicture())) == 0);
}

VTEST(detachedMonitorsAreSkippedAndRectanglesMatchOtherNames)
{
    const Sandbox sandbox;
    const std::filesystem::path log = sandbox.root / L"calls.log";
    const ScopedEnvironment logFile(L"VELVANE_WALLPAPER_LOG", log.wstring());
    const FirstMonitor monitor = firstMonitor();
    REQUIRE(!monitor.id.empty());
    // The screen's own id belongs to a monitor Windows remembers but that is not attached (as after
    // a reconnect); the attached one has another id, and the screen's rectangle.
    const ScopedEnvironment monitors(L"VELVANE_WALLPAPER_MONITORS", monitor.id +
                                                                        L"=detached;\\\\?\\DISPLAY#THERE#1=" +
                                                                        rectText(monitor.rect));
    const StandInRegistration registration;
    const Win32Desktop desktop;

    CHECK_EQ(desktop.setMonitorWallpapers({{monitor.device, sandbox.picture().wstring()}}, 3 /* fit */),
             S_OK);
    CHECK_EQ(sets(log), (std::vector<std::string>{"SetPosition\t3", "SetWallpaper\t\\\\?\\DISPLAY#THERE#1\t" +
                                                                        utf8(sandbox.picture())}));

    // No screen with an attached monitor: nothing is set, not even the position.
    const std::filesystem::path second = sandbox.root / L"second.log";
    const ScopedEnvironment secondLog(L"VELVANE_WALLPAPER_LOG", second.wstring());
    CHECK_EQ(desktop.setMonitorWallpapers({{L"\\\\.\\DISPLAY99", sandbox.picture().wstring()}}, 3 /* fit */),
             HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    CHECK(sets(second).empty());
}

VTEST(platformSpansWithPositionFive)
{
    const Sandbox sandbox;
    const std::filesystem::path log = sandbox.root / L"calls.log";
    const ScopedEnvironment logFile(L"VELVANE_WALLPAPER_LOG", log.wstring());
    const StandInRegistration registration;
    Win32DesktopPlatform platform;
    CHECK(!platform.positionPerScreen());

    std::vector<PlatformOutcome> outcomes;
    platform.setWallpapers(WallpaperLayout::Span,
                           {{u"", sandbox.picture().u16string(), WallpaperPosition::Fill}},
                           [&](PlatformOutcome outcome) { outcomes.push_back(std::move(outcome)); });
    REQUIRE(outcomes.size() == 1u);
    CHECK(outcomes[0].ok);
    CHECK_EQ(sets(log), (std::vector<std::string>{"SetPosition\t5",
                                                  "SetWallpaper\t(null)\t" + utf8(sandbox.picture())}));

    // A failure's HRESULT arrives negative, as for one picture on all monitors.
    const ScopedEnvironment fail(L"VELVANE_WALLPAPER_FAIL", L"SetWallpaper=80070005");
    const std::wstring device = firstMonitor().device;
    platform.setWallpapers(WallpaperLayout::Screens,
                           {{std::u16string(device.begin(), device.end()), sandbox.picture().u16string(),
                             WallpaperPosition::Fit}},
                           [&](PlatformOutcome outcome) { outcomes.push_back(std::move(outcome)); });
    REQUIRE(outcomes.size() == 2u);
    CHECK(!outcomes[1].ok);
    CHECK(outcomes[1].details == PlatformOutcome::Details(kAccessDenied));
}
