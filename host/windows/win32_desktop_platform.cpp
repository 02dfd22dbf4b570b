/*
 * Forwards the desktop channel's requests to Win32Desktop and reports each result through the
 * caller's callback. Each method converts its UTF-16 text to wide strings, makes one blocking call
 * and then runs the callback once with a plain outcome or with the HRESULT as the failure code. No
 * state is kept between calls, so they may come in any order once COM is ready on the thread.
 */
#include "host/windows/win32_desktop_platform.h"

#include <algorithm>
#include <memory>

namespace velvane {

namespace {

// wchar_t is a UTF-16 code unit on Windows.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// Copies code unit by code unit, so surrogate pairs pass through unchanged; the size check above
// is what makes this a full conversion.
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

// The position's numeric value is handed on unmapped, so the enumerators must match the numbers
// the desktop call takes. Only negative results are failures; S_OK and positive success codes
// count as success.
void Win32DesktopPlatform::setWallpaper(std::u16string path, WallpaperPosition position, Done done)
{
    const std::int32_t result = _desktop.setWallpaper(nativePath(path), static_cast<int>(position));
    // Widened with its sign, so failure codes stay negative.
    done(result < 0 ? PlatformOutcome::failure(std::int64_t{result}) : PlatformOutcome::success());
}

void Win32DesktopPlatform::setWallpapers(WallpaperLayout layout, std::vector<MonitorWallpaper> items,
                                         Done done)
{
    // Both branches below read items.front(), which needs at least one item.
    if (items.empty()) {
        // As a signed 32-bit number this is -2147024809, the same negative form that failures from
        // the calls take.
        constexpr std::int32_t invalidArgument = std::int32_t(0x80070057); // E_INVALIDARG
        done(PlatformOutcome::failure(std::int64_t{invalidArgument}));
        return;
    }
    std::int32_t result = 0;
    if (layout == WallpaperLayout::Span) {
        constexpr int span = 5; // DWPOS_SPAN: one picture across the whole desktop
        // A span uses the first item's picture alone; its position and any further items are
        // ignored.
        result = _desktop.setWallpaper(wide(items.front().path), span);
    } else {
        std::vector<win32::Win32Desktop::MonitorPicture> pictures;
        for (const MonitorWallpaper& item : items)
            pictures.push_back({wide(item.screen), wide(item.path)});
        result = _desktop.setMonitorWallpapers(pictures, static_cast<int>(items.front().position));
    }
    done(result < 0 ? PlatformOutcome::failure(std::int64_t{result}) : PlatformOutcome::success());
}

std::unique_ptr<DesktopPlatform> createDesktopPlatform()
{
    return std::make_unique<Win32DesktopPlatform>();
}

} // namespace velvane
