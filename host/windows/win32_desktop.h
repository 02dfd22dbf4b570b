#pragma once

// The Windows side of the desktop channel, in plain C++ and Win32 so that it builds and runs
// without Qt (the Wine tests link it alone). The header stays free of <windows.h>.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velvane::win32 {

enum class FileKind { Missing, File, Directory };

// Strict UTF-8 to UTF-16: invalid input (bad bytes, truncated or overlong sequences, encoded
// surrogates) yields nothing rather than replacement characters. Embedded NULs are kept.
std::optional<std::wstring> utf8ToWide(std::string_view utf8);

// The DESKTOP_WALLPAPER_POSITION for a fit text ("fit" 3, "stretch" 2, "center" 0, "fill" 4);
// nothing for any other text. Exact and case-sensitive.
std::optional<int> wallpaperPosition(std::string_view fit);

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

// One channel reply, as the Qt side would encode it.
struct DesktopReply
{
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::Success;
    std::string code;
    std::string message;
    std::optional<std::int64_t> details;
};

// Argument values as the channel read them: a value that was missing or not text is empty.
struct DesktopArguments
{
    std::string path;
    std::string fit;
};

// The whole handler of "qorv/desktop" for one call: method dispatch, the checks in their order,
// the system calls and the reply.
DesktopReply handleDesktopCall(const Win32Desktop& desktop, std::string_view method,
                               const DesktopArguments& arguments, const std::wstring& websiteUrl);

} // namespace velvane::win32
