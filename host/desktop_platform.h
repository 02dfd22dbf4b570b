#pragma once

// What the desktop channel needs from the operating system. Standard C++ only, so the Win32
// implementation stays free of Qt.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace velvane {

enum class PathKind { Missing, File, Directory };

// How the picture covers the screen; the values are the Windows DESKTOP_WALLPAPER_POSITION ones.
enum class WallpaperPosition : int { Center = 0, Stretch = 2, Fit = 3, Fill = 4 };

// How the pictures of one set are laid out: one per screen, or one across the whole desktop.
enum class WallpaperLayout { Screens, Span };

// One screen's picture. `screen` is the screen's name as Qt gives it (the connector on Linux, the
// GDI device name on Windows); empty for the one picture of a span.
struct MonitorWallpaper
{
    std::u16string screen;
    std::u16string path;
    WallpaperPosition position = WallpaperPosition::Fill;
};

// The result of one platform action. A failure carries what the system said: a result code
// (an HRESULT sign-extended to 64 bits) or a UTF-8 text (a tool's own message), or nothing.
struct PlatformOutcome
{
    using Details = std::variant<std::monostate, std::int64_t, std::string>;

    bool ok = true;
    Details details;

    static PlatformOutcome success() { return {}; }
    static PlatformOutcome failure(Details details = {}) { return {false, std::move(details)}; }
};

// Each operation reports through `done`, exactly once, on the thread that called it; it may do so
// before returning (Win32 calls are synchronous) or later (Linux back-ends run external programs and
// must not block the caller). Paths and addresses are UTF-16.
class DesktopPlatform
{
public:
    using KindDone = std::function<void(PathKind)>;
    using Done = std::function<void(PlatformOutcome)>;

    virtual ~DesktopPlatform() = default;

    // Whether `path` names nothing readable, a file, or a directory.
    virtual void pathKind(std::u16string path, KindDone done) = 0;
    // Opens a file in its associated program or a directory in the file manager.
    virtual void openPath(std::u16string path, Done done) = 0;
    // Opens a web address in the default browser.
    virtual void openUrl(std::u16string url, Done done) = 0;
    // Shows the picture at `path` on every monitor with `position`.
    virtual void setWallpaper(std::u16string path, WallpaperPosition position, Done done) = 0;
    // Shows each picture on its screen (`Screens`), or the one picture across all screens with its
    // position over the whole desktop (`Span`). Screens without an item keep what they show, where
    // the desktop allows it. Items for screens that are not attached are skipped, unless the
    // desktop keeps them for when the screen appears.
    // A platform without screens of its own answers that it cannot.
    virtual void setWallpapers(WallpaperLayout layout, std::vector<MonitorWallpaper> items, Done done)
    {
        (void)layout;
        (void)items;
        done(PlatformOutcome::failure(std::string("this system has no wallpaper per screen")));
    }
    // Whether screens can show different positions at once. When they cannot, the host renders
    // each screen's picture at the screen's size and asks for fill.
    virtual bool positionPerScreen() const { return true; }
};

// The platform of the system the program was built for (host/windows or host/linux).
std::unique_ptr<DesktopPlatform> createDesktopPlatform();

} // namespace velvane
