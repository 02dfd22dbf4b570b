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

std::int32_t Win32Desktop::setWallpaper(const std::wstring& path, int position) const
{
    IDesktopWallpaper* raw = nullptr;
    HRESULT result = CoCreateInstance(kDesktopWallpaperClass, nullptr, CLSCTX_ALL, kDesktopWallpaperInterface,
                                      reinterpret_cast<void**>(&raw));
    if (FAILED(result))
        return result;
    if (raw == nullptr)
        return E_POINTER;
    const std::unique_ptr<IDesktopWallpaper, ComRelease> wallpaper(raw);

    result = wallpaper->SetPosition(static_cast<DESKTOP_WALLPAPER_POSITION>(position));
    if (FAILED(result))
        return result;
    // No monitor id: the picture goes on every monitor.
    result = wallpaper->SetWallpaper(nullptr, path.c_str());
    return FAILED(result) ? result : S_OK;
}

} // namespace velvane::win32
