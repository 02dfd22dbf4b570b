#include "host/windows/win32_desktop.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00 // IDesktopWallpaper is declared for Windows 8 and later
#endif
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <memory>

namespace velvane::win32 {

namespace {

// Spelled out rather than taken from uuid.lib, whose MinGW and SDK builds differ in what they hold.
constexpr CLSID kDesktopWallpaperClass = {
    0xC2CF3110, 0x460E, 0x4FC1, {0xB9, 0xD0, 0x8A, 0x1C, 0x0C, 0x9C, 0xC4, 0xBD}};
constexpr IID kDesktopWallpaperInterface = {
    0xB92B56A9, 0x8B55, 0x4E14, {0x9A, 0x89, 0x01, 0x99, 0xBB, 0xB6, 0xF9, 0x3B}};

struct ComRelease
{
    void operator()(IUnknown* object) const { object->Release(); }
};

} // namespace

FileKind Win32Desktop::fileAttributes(const std::wstring& path) const
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FileKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory : FileKind::File;
}

bool Win32Desktop::shellOpen(const std::wstring& target) const
{
    // ShellExecuteW returns a fake HINSTANCE: a value above 32 means success.
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

namespace {

using Wallpaper = std::unique_ptr<IDesktopWallpaper, ComRelease>;

// The system's desktop wallpaper object, or the HRESULT of its creation.
HRESULT createWallpaper(Wallpaper& wallpaper)
{
    IDesktopWallpaper* raw = nullptr;
    const HRESULT result = CoCreateInstance(kDesktopWallpaperClass, nullptr, CLSCTX_ALL,
                                            kDesktopWallpaperInterface, reinterpret_cast<void**>(&raw));
    if (FAILED(result))
        return result;
    if (raw == nullptr)
        return E_POINTER;
    wallpaper.reset(raw);
    return S_OK;
}

} // namespace

std::int32_t Win32Desktop::setWallpaper(const std::wstring& path, int position) const
{
    Wallpaper wallpaper;
    HRESULT result = createWallpaper(wallpaper);
    if (FAILED(result))
        return result;

    result = wallpaper->SetPosition(static_cast<DESKTOP_WALLPAPER_POSITION>(position));
    if (FAILED(result))
        return result;
    // No monitor id: the picture goes on every monitor.
    result = wallpaper->SetWallpaper(nullptr, path.c_str());
    return FAILED(result) ? result : S_OK;
}

namespace {

bool sameText(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// A monitor as the window manager knows it: its GDI device name, rectangle and the device
// interface names of the display devices on it (the wallpaper object's monitor ids).
struct SystemMonitor
{
    std::wstring device;
    RECT rect = {};
    std::vector<std::wstring> interfaces;
};

BOOL CALLBACK addMonitor(HMONITOR handle, HDC, LPRECT, LPARAM data)
{
    MONITORINFOEXW info = {};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(handle, &info))
        return TRUE;
    SystemMonitor monitor{info.szDevice, info.rcMonitor, {}};
    DISPLAY_DEVICEW device = {};
    device.cb = sizeof device;
    for (DWORD i = 0; EnumDisplayDevicesW(info.szDevice, i, &device, EDD_GET_DEVICE_INTERFACE_NAME); ++i) {
        if (device.DeviceID[0] != L'\0')
            monitor.interfaces.emplace_back(device.DeviceID);
        device = {};
        device.cb = sizeof device;
    }
    reinterpret_cast<std::vector<SystemMonitor>*>(data)->push_back(std::move(monitor));
    return TRUE;
}

std::vector<SystemMonitor> systemMonitors()
{
    std::vector<SystemMonitor> monitors;
    EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&monitors));
    return monitors;
}

struct AttachedMonitor
{
    std::wstring id;
    RECT rect = {};
};

// The wallpaper object's monitors that are attached: its list also holds monitors it remembers
// pictures for, which have no rectangle.
HRESULT attachedMonitors(IDesktopWallpaper& wallpaper, std::vector<AttachedMonitor>& attached)
{
    UINT count = 0;
    HRESULT result = wallpaper.GetMonitorDevicePathCount(&count);
    if (FAILED(result))
        return result;
    for (UINT i = 0; i < count; ++i) {
        LPWSTR id = nullptr;
        result = wallpaper.GetMonitorDevicePathAt(i, &id);
        if (FAILED(result) || id == nullptr)
            continue;
        AttachedMonitor monitor{id, {}};
        CoTaskMemFree(id);
        if (wallpaper.GetMonitorRECT(monitor.id.c_str(), &monitor.rect) == S_OK &&
            monitor.rect.right > monitor.rect.left && monitor.rect.bottom > monitor.rect.top)
            attached.push_back(std::move(monitor));
    }
    return S_OK;
}

// The wallpaper object's id for the monitor Qt calls `screen`: by device interface name, or by
// rectangle where the names do not match.
const AttachedMonitor* monitorFor(const std::wstring& screen, const std::vector<SystemMonitor>& system,
                                  const std::vector<AttachedMonitor>& attached)
{
    for (const SystemMonitor& monitor : system) {
        if (!sameText(monitor.device, screen))
            continue;
        for (const std::wstring& name : monitor.interfaces) {
            for (const AttachedMonitor& candidate : attached) {
                if (sameText(candidate.id, name))
                    return &candidate;
            }
        }
        for (const AttachedMonitor& candidate : attached) {
            if (EqualRect(&candidate.rect, &monitor.rect))
                return &candidate;
        }
    }
    return nullptr;
}

} // namespace

std::int32_t Win32Desktop::setMonitorWallpapers(const std::vector<MonitorPicture>& pictures,
                                                int position) const
{
    Wallpaper wallpaper;
    HRESULT result = createWallpaper(wallpaper);
    if (FAILED(result))
        return result;

    std::vector<AttachedMonitor> attached;
    result = attachedMonitors(*wallpaper, attached);
    if (FAILED(result))
        return result;
    const std::vector<SystemMonitor> system = systemMonitors();
    std::vector<std::pair<std::wstring, std::wstring>> sets; // monitor id, path
    for (const MonitorPicture& picture : pictures) {
        if (const AttachedMonitor* monitor = monitorFor(picture.screen, system, attached))
            sets.emplace_back(monitor->id, picture.path);
    }
    if (sets.empty())
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

    result = wallpaper->SetPosition(static_cast<DESKTOP_WALLPAPER_POSITION>(position));
    if (FAILED(result))
        return result;
    for (const auto& [id, path] : sets) {
        result = wallpaper->SetWallpaper(id.c_str(), path.c_str());
        if (FAILED(result))
            return result;
    }
    return S_OK;
}

} // namespace velvane::win32
