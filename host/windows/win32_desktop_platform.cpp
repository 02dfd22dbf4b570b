#include "host/windows/win32_desktop_platform.h"

#include <algorithm>
#include <memory>

namespace velvane {

namespace {

// wchar_t is a UTF-16 code unit on Windows.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring wide(const std::u16string& text)
{
    return std::wstring(text.begin(), text.end());
}

// The module names files the Qt way, with '/'; the shell and the desktop get the system's form.
std::wstring nativePath(const std::u16string& path)
{
    std::wstring native = wide(path);
    std::replace(native.begin(), native.end(), L'/', L'\\');
    return native;
}

} // namespace

void Win32DesktopPlatform::pathKind(std::u16string path, KindDone done)
{
    PathKind kind = PathKind::Missing;
    switch (_desktop.fileAttributes(wide(path))) {
    case win32::FileKind::Missing:
        break;
    case win32::FileKind::File:
        kind = PathKind::File;
        break;
    case win32::FileKind::Directory:
        kind = PathKind::Directory;
        break;
    }
    done(kind);
}

void Win32DesktopPlatform::openPath(std::u16string path, Done done)
{
    done(_desktop.shellOpen(nativePath(path)) ? PlatformOutcome::success() : PlatformOutcome::failure());
}

void Win32DesktopPlatform::openUrl(std::u16string url, Done done)
{
    done(_desktop.shellOpen(wide(url)) ? PlatformOutcome::success() : PlatformOutcome::failure());
}

void Win32DesktopPlatform::setWallpaper(std::u16string path, WallpaperPosition position, Done done)
{
    const std::int32_t result = _desktop.setWallpaper(nativePath(path), static_cast<int>(position));
    // Widened with its sign, so failure codes stay negative.
    done(result < 0 ? PlatformOutcome::failure(std::int64_t{result}) : PlatformOutcome::success());
}

std::unique_ptr<DesktopPlatform> createDesktopPlatform()
{
    return std::make_unique<Win32DesktopPlatform>();
}

} // namespace velvane
