#pragma once

// The system calls behind the desktop channel on Windows, in plain C++ and Win32 so that they build
// and run without Qt (the Qt-free Wine tests link them alone). The header stays free of <windows.h>.

#include <cstdint>
#include <string>
#include <vector>

namespace velvane::win32 {

enum class FileKind { Missing, File, Directory };

// The system calls behind the channel. COM must already be initialised on the calling thread.
class Win32Desktop
{
public:
    FileKind fileAttributes(const std::wstring& path) const;
    // Opens a file, a directory or a URL with the shell's "open" verb.
    bool shellOpen(const std::wstring& target) const;
    // Sets the position for every monitor, then the picture for every monitor. Returns S_OK (0)
    // or the HRESULT of the first call that failed.
    std::int32_t setWallpaper(const std::wstring& path, int position) const;

    // One screen's picture; `screen` is the monitor's GDI device name ("\\.\DISPLAY1"), as Qt
    // names the screen.
    struct MonitorPicture
    {
        std::wstring screen;
        std::wstring path;
    };
    // Sets `position` (one for all monitors), then each picture on its screen's monitor: the
    // wallpaper object's monitor whose device interface name the screen's display device has,
    // among the attached ones (those with a rectangle). Screens without an attached monitor are
    // skipped; when none has one, HRESULT_FROM_WIN32(ERROR_NOT_FOUND) before anything is set.
    std::int32_t setMonitorWallpapers(const std::vector<MonitorPicture>& pictures, int position) const;
};

} // namespace velvane::win32
