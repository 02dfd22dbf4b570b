#pragma once

#include "host/desktop_platform.h"
#include "host/windows/win32_desktop.h"

namespace velvane {

// The desktop channel's platform on Windows: every call is synchronous, so `done` runs before the
// call returns. Runs on the thread that initialised COM for the host.
class Win32DesktopPlatform final : public DesktopPlatform
{
public:
    void pathKind(std::u16string path, KindDone done) override;
    void openPath(std::u16string path, Done done) override;
    void openUrl(std::u16string url, Done done) override;
    void setWallpaper(std::u16string path, WallpaperPosition position, Done done) override;
    // SetWallpaper per attached monitor after one SetPosition; a span is position 5 on all
    // monitors. Items arrive with one position (the host renders them when fits differ).
    void setWallpapers(WallpaperLayout layout, std::vector<MonitorWallpaper> items, Done done) override;
    bool positionPerScreen() const override { return false; }

private:
    win32::Win32Desktop _desktop;
};

} // namespace velvane
