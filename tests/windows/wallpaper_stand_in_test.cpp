// The registered stand-in for the desktop wallpaper object, as a program of the prefix meets it:
// registered with its own DllRegisterServer, created through CoCreateInstance.

#include "desktop_wallpaper_stand_in/registration.h"
#include "fixtures.h"
#include "test_harness.h"

#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>
#include <memory>

namespace velvane::wintest {

namespace {

constexpr CLSID kDesktopWallpaperClass = {
    0xC2CF3110, 0x460E, 0x4FC1, {0xB9, 0xD0, 0x8A, 0x1C, 0x0C, 0x9C, 0xC4, 0xBD}};
constexpr IID kDesktopWallpaperInterface = {
    0xB92B56A9, 0x8B55, 0x4E14, {0x9A, 0x89, 0x01, 0x99, 0xBB, 0xB6, 0xF9, 0x3B}};

// Lets unique_ptr give back its COM reference through Release instead of delete. A null check is
// not needed, because unique_ptr does not call its deleter for a null pointer.
struct ComRelease
{
    void operator()(IUnknown* object) const { object->Release(); }
};

// Needs COM initialised on this thread, which main does, and a live StandInRegistration, without
// which the class may not be found. The result is checked before the pointer so that the HRESULT
// is reported too. The returned pointer owns the single reference that CoCreateInstance handed
// out.
std::unique_ptr<IDesktopWallpaper, ComRelease> create()
{
    IDesktopWallpaper* raw = nullptr;
    const HRESULT result = CoCreateInstance(kDesktopWallpaperClass, nullptr, CLSCTX_ALL,
                                            kDesktopWallpaperInterface, reinterpret_cast<void**>(&raw));
    CHECK_EQ(result, S_OK);
    REQUIRE(raw != nullptr);
    return std::unique_ptr<IDesktopWallpaper, ComRelease>(raw);
}

// Takes over a string the callee allocated: copies it, then frees it with the COM allocator. Null
// gives an empty string, and CoTaskMemFree accepts null.
std::wstring take(LPWSTR text)
{
    std::wstring copy = text ? text : L"";
    CoTaskMemFree(text);
    return copy;
}

} // namespace

VTEST(standInRecordsPositionAndWallpaperWithTheMonitorId)
{
    const Sandbox sandbox;
    const std::filesystem::path log = sandbox.root / L"calls.log";
    const ScopedEnvironment logFile(L"VELVANE_WALLPAPER_LOG", log.wstring());
    // Monitors are separated by semicolons, each as id=left,top,right,bottom. The second one
    // starts where the first ends, at x 1920, and is 4480 - 1920 = 2560 wide.
    const ScopedEnvironment monitors(
        L"VELVANE_WALLPAPER_MONITORS",
        L"\\\\?\\DISPLAY#LEFT#1=0,0,1920,1080;\\\\?\\DISPLAY#RIGHT#2=1920,0,4480,1440");
    const StandInRegistration registration;
    // Declared after the registration and so destroyed before it: the object is released while its
    // class is still registered.
    const auto wallpaper = create();

    CHECK_EQ(wallpaper->SetPosition(DWPOS_FIT), S_OK);
    CHECK_EQ(wallpaper->SetWallpaper(nullptr, sandbox.widePicture().c_str()), S_OK);
    CHECK_EQ(wallpaper->SetWallpaper(L"\\\\?\\DISPLAY#RIGHT#2", sandbox.picture().c_str()), S_OK);
    // An unknown monitor id is refused, yet the call is still logged, as the fourth expected line
    // shows.
    CHECK_EQ(wallpaper->SetWallpaper(L"\\\\?\\DISPLAY#NONE#3", sandbox.picture().c_str()), E_INVALIDARG);

    UINT count = 0;
    CHECK_EQ(wallpaper->GetMonitorDevicePathCount(&count), S_OK);
    CHECK_EQ(count, 2u);
    LPWSTR id = nullptr;
    // The index counts from zero: with two monitors 1 is the last valid one and 2 is refused.
    CHECK_EQ(wallpaper->GetMonitorDevicePathAt(1, &id), S_OK);
    CHECK_EQ(take(id), std::wstring(L"\\\\?\\DISPLAY#RIGHT#2"));
    CHECK_EQ(wallpaper->GetMonitorDevicePathAt(2, &id), E_INVALIDARG);
    RECT rect = {};
    CHECK_EQ(wallpaper->GetMonitorRECT(L"\\\\?\\DISPLAY#RIGHT#2", &rect), S_OK);
    CHECK_EQ((std::vector<long>{rect.left, rect.top, rect.right, rect.bottom}),
             (std::vector<long>{1920, 0, 4480, 1440}));
    LPWSTR path = nullptr;
    // The left monitor was set only through the null id, which stands for all monitors, and the
    // later call for the right one must not have changed it.
    CHECK_EQ(wallpaper->GetWallpaper(L"\\\\?\\DISPLAY#LEFT#1", &path), S_OK);
    CHECK_EQ(take(path), sandbox.widePicture().wstring());

    const std::vector<std::string> calls = readLines(log);
    const std::vector<std::string> expected = {
        "SetPosition\t3",
        "SetWallpaper\t(null)\t" + utf8(sandbox.widePicture()),
        "SetWallpaper\t\\\\?\\DISPLAY#RIGHT#2\t" + utf8(sandbox.picture()),
        "SetWallpaper\t\\\\?\\DISPLAY#NONE#3\t" + utf8(sandbox.picture()),
    };
    // Compares just the first four lines, so anything logged by the getters above does not matter.
    // The min keeps the range valid when fewer lines were written, and the comparison then fails
    // normally.
    CHECK_EQ(std::vector<std::string>(calls.begin(), calls.begin() + std::min(calls.size(), expected.size())),
             expected);
}

VTEST(standInFailsTheConfiguredCallAndKnowsTheSystemMonitors)
{
    // The format is a method name, an equals sign and the HRESULT in hex. Here 80070005 is
    // E_ACCESSDENIED, and SetPosition, which is not named, goes on succeeding.
    const ScopedEnvironment fail(L"VELVANE_WALLPAPER_FAIL", L"SetWallpaper=80070005");
    const StandInRegistration registration;
    const auto wallpaper = create();

    CHECK_EQ(wallpaper->SetPosition(DWPOS_FILL), S_OK);
    CHECK_EQ(wallpaper->SetWallpaper(nullptr, L"C:\\x.png"), E_ACCESSDENIED);

    // Without a configured list the stand-in reports the monitors the system has, by device path.
    UINT count = 0;
    CHECK_EQ(wallpaper->GetMonitorDevicePathCount(&count), S_OK);
    CHECK_EQ(count, static_cast<UINT>(GetSystemMetrics(SM_CMONITORS)));
}

} // namespace velvane::wintest
