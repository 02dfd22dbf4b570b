#include "desktop_wallpaper_stand_in/registration.h"
#include "fixtures.h"
#include "host/windows/win32_desktop_platform.h"
#include "test_harness.h"

using namespace velvane;
using namespace velvane::wintest;

namespace {

// Records every answer; the Win32 platform answers before it returns.
struct Answers
{
    std::vector<PlatformOutcome> outcomes;
    // The callback holds a pointer to this object, so the object must stay in place until the
    // platform has answered.
    DesktopPlatform::Done done()
    {
        return [this](PlatformOutcome outcome) { outcomes.push_back(std::move(outcome)); };
    }
    // Compares the details exactly: monostate stands for a failure without a code, and does not
    // match one that carries an HRESULT.
    bool onlyFailure(const PlatformOutcome::Details& details) const
    {
        return outcomes.size() == 1 && !outcomes[0].ok && outcomes[0].details == details;
    }
    bool onlySuccess() const { return outcomes.size() == 1 && outcomes[0].ok; }
};

std::vector<PathKind> kindsOf(DesktopPlatform& platform, const std::filesystem::path& path)
{
    std::vector<PathKind> kinds;
    // Capturing the local vector by reference works because the answer arrives before pathKind
    // returns.
    platform.pathKind(path.u16string(), [&kinds](PathKind kind) { kinds.push_back(kind); });
    return kinds;
}

} // namespace

VTEST(platformAnswersOnceForEachCall)
{
    const Sandbox sandbox;
    const std::unique_ptr<DesktopPlatform> platform = createDesktopPlatform();

    CHECK_EQ(kindsOf(*platform, sandbox.missing()), std::vector{PathKind::Missing});
    CHECK_EQ(kindsOf(*platform, sandbox.widePicture()), std::vector{PathKind::File});
    CHECK_EQ(kindsOf(*platform, sandbox.folder()), std::vector{PathKind::Directory});

    Answers folder;
    platform->openPath(sandbox.folder().u16string(), folder.done());
    CHECK(folder.onlySuccess());

    Answers orphan;
    platform->openPath(sandbox.orphan().u16string(), orphan.done());
    CHECK(orphan.onlyFailure(std::monostate{}));

    Answers url;
    platform->openUrl(u"velvane-no-such-scheme:nothing", url.done());
    CHECK(url.onlyFailure(std::monostate{}));

    // Wine has no wallpaper class: the HRESULT arrives negative in the details.
    Answers refused;
    platform->setWallpaper(sandbox.picture().u16string(), WallpaperPosition::Fill, refused.done());
    CHECK(refused.onlyFailure(kClassNotRegistered));
}

VTEST(platformSetsWallpaperThroughTheDesktopWallpaperObject)
{
    const Sandbox sandbox;
    const std::filesystem::path log = sandbox.root / L"calls.log";
    const ScopedEnvironment logFile(L"VELVANE_WALLPAPER_LOG", log.wstring());
    StandInRegistration registration;
    const std::unique_ptr<DesktopPlatform> platform = createDesktopPlatform();

    Answers set;
    platform->setWallpaper(sandbox.widePicture().u16string(), WallpaperPosition::Center, set.done());
    CHECK(set.onlySuccess());
    CHECK_EQ(readLines(log), (std::vector<std::string>{"SetPosition\t0", "SetWallpaper\t(null)\t" +
                                                                             utf8(sandbox.widePicture())}));

    // Set only after the first call has succeeded; the same registration then serves the failing
    // call.
    const ScopedEnvironment fail(L"VELVANE_WALLPAPER_FAIL", L"SetWallpaper=80070005");
    Answers failed;
    platform->setWallpaper(sandbox.picture().u16string(), WallpaperPosition::Stretch, failed.done());
    CHECK(failed.onlyFailure(kAccessDenied));
    // The log is appended to, so two lines from each call make four. The refused SetWallpaper is
    // logged as well, and index 2 is the second call's SetPosition, with 2 for Stretch.
    CHECK_EQ(readLines(log).size(), 4u);
    CHECK_EQ(readLines(log).at(2), std::string("SetPosition\t2"));
    // Covers both calls at once: the object must be released after the success and after the
    // failure.
    CHECK(registration.allReleased());
}
