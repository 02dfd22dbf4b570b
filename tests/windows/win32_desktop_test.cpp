/*
 * Checks the helpers and the handler behind the desktop calls, from UTF-8 conversion and fit names
 * up to whole replies. Most tests are tables of rows, run under a ScopedLabel so that a failure
 * names its row. The handler is run first against the real system, where no wallpaper class is
 * registered and setting a wallpaper must therefore fail, and later against a recording fake that
 * takes over the class. That fake is reached through the global fakeWallpaper, whose state has to
 * be reset before each row.
 */
#include "fixtures.h"
#include "host/windows/win32_desktop.h"
#include "test_harness.h"

using namespace velvane::win32;
using namespace velvane::wintest;

namespace {

// Without details the reply carries an empty optional, which is different from a code of 0.
DesktopReply errorReply(const char* code, const char* message, std::optional<std::int64_t> details = {})
{
    return {DesktopReply::Kind::Error, code, message, details};
}

// Compares field by field, so a failure shows which part of the reply differs.
void checkReply(const DesktopReply& actual, const DesktopReply& expected)
{
    CHECK_EQ(actual.kind, expected.kind);
    CHECK_EQ(actual.code, expected.code);
    CHECK_EQ(actual.message, expected.message);
    CHECK_EQ(actual.details, expected.details);
}

} // namespace

// Malformed input gives no result at all, not the valid part before the error: "a\xff" yields
// nullopt rather than "a".
VTEST(utf8ToWideIsStrict)
{
    struct Row
    {
        const char* label;
        std::string input;
        std::optional<std::wstring> expected;
    };
    // In the four-byte row U+1F5BC less 0x10000 is 0xF5BC; its upper ten bits give D83D and its
    // lower ten DDBC. Among the refused rows, C0 AF is a slash (2F) stretched to two bytes, ED A0
    // 80 would be the surrogate D800, and F4 90 80 80 would be 110000, one past the last code
    // point. The NUL row passes explicit lengths, since a plain literal would end at the NUL.
    const Row rows[] = {
        {"ascii", "C:\\pictures\\a.png", L"C:\\pictures\\a.png"},
        {"empty", "", L""},
        {"two and three bytes", "\xc3\xa9\xe5\xa3\x81", L"\u00e9\u58c1"},
        {"four bytes become a surrogate pair", "\xf0\x9f\x96\xbc", L"\U0001F5BC"},
        {"NUL is kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"invalid byte", "a\xff", std::nullopt},
        {"lone continuation byte", "\x80", std::nullopt},
        {"truncated sequence", "a\xe5\xa3", std::nullopt},
        {"overlong slash", "\xc0\xaf", std::nullopt},
        {"overlong three bytes", "\xe0\x80\xaf", std::nullopt},
        {"encoded surrogate", "\xed\xa0\x80", std::nullopt},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", std::nullopt},
    };
    for (const Row& row : rows) {
        const ScopedLabel label(row.label);
        CHECK_EQ(utf8ToWide(row.input), row.expected);
    }
}

VTEST(fitMapsToDesktopWallpaperPosition)
{
    struct Row
    {
        const char* fit;
        std::optional<int> position;
    };
    // Names must match exactly, so a capital, a trailing space or another spelling gives no
    // position. Windows also has tile and span positions, but they are not accepted here.
    const Row rows[] = {
        {"fit", 3},
        {"stretch", 2},
        {"center", 0},
        {"fill", 4},
        {"Fill", std::nullopt},
        {"FIT", std::nullopt},
        {"", std::nullopt},
        {"tile", std::nullopt},
        {"span", std::nullopt},
        {"fill ", std::nullopt},
        {"centre", std::nullopt},
    };
    for (const Row& row : rows) {
        const ScopedLabel label(row.fit);
        CHECK_EQ(wallpaperPosition(row.fit), row.position);
    }
}

// The handler against the real system calls of Wine.
VTEST(handlerRepliesInTheOrderOfItsChecks)
{
    const Sandbox sandbox;
    const Win32Desktop desktop;
    const std::string picture = utf8(sandbox.picture());
    const std::string folder = utf8(sandbox.folder());
    const std::string missing = utf8(sandbox.missing());
    const DesktopReply badPath = errorReply("invalid_path", "Invalid file path.");
    const DesktopReply missingFile = errorReply("missing_file", "File or directory does not exist.");
    const DesktopReply notImage = errorReply("invalid_path", "Wallpaper must be an image file.");
    const DesktopReply badFit = errorReply("invalid_fit", "Unsupported wallpaper position.");
    // Expected for rows that pass every check of the handler and get as far as the system, which
    // has no wallpaper class to create.
    const DesktopReply setFailed =
        errorReply("wallpaper_failed", "Windows could not set the wallpaper.", kClassNotRegistered);
    const DesktopReply notImplemented{DesktopReply::Kind::NotImplemented, {}, {}, {}};

    struct Row
    {
        const char* label;
        const char* method;
        DesktopArguments arguments;
        DesktopReply expected;
    };
    // Several rows carry two faults at once to pin down which is reported. The path's text comes
    // first (empty, bad UTF-8, NUL), then whether it exists, then whether it is a directory, and
    // last the fit: a missing file with "Fill" answers missing_file, a folder with "Fill" answers
    // invalid_path. The NUL row starts with the path of a real picture, so a conversion that
    // stopped at the NUL would wrongly accept it. An empty expected reply means success.
    const Row rows[] = {
        {"set: no path, no fit: the path is checked first", "setWallpaper", {"", ""}, badPath},
        {"set: invalid UTF-8 with a bad fit", "setWallpaper", {"C:\\a\xff.png", "Fill"}, badPath},
        {"set: NUL after an existing file",
         "setWallpaper",
         {picture + std::string(1, '\0') + "x", "fill"},
         badPath},
        {"set: missing file", "setWallpaper", {missing, "fill"}, missingFile},
        {"set: missing file with a bad fit", "setWallpaper", {missing, "Fill"}, missingFile},
        {"set: directory", "setWallpaper", {folder, "fill"}, notImage},
        {"set: directory with a bad fit", "setWallpaper", {folder, "Fill"}, notImage},
        {"set: capitalised fit", "setWallpaper", {picture, "Fill"}, badFit},
        {"set: no fit", "setWallpaper", {picture, ""}, badFit},
        {"set: the system refuses", "setWallpaper", {picture, "fill"}, setFailed},
        {"set: non-ASCII name reaches the file",
         "setWallpaper",
         {utf8(sandbox.widePicture()), "center"},
         setFailed},
        {"open: no path", "openPath", {"", ""}, badPath},
        {"open: invalid UTF-8", "openPath", {"\xc0\xaf", ""}, badPath},
        {"open: NUL", "openPath", {folder + std::string(1, '\0'), ""}, badPath},
        {"open: missing path", "openPath", {missing, ""}, missingFile},
        {"open: directory", "openPath", {folder, ""}, {}},
        {"open: file no program opens",
         "openPath",
         {utf8(sandbox.orphan()), ""},
         errorReply("open_failed", "Unable to open file or directory.")},
        {"lower-case openwebsite", "openwebsite", {}, notImplemented},
        {"lower-case setwallpaper", "setwallpaper", {picture, "fill"}, notImplemented},
        {"unknown method", "openFolder", {folder, ""}, notImplemented},
        {"empty method", "", {}, notImplemented},
    };
    for (const Row& row : rows) {
        const ScopedLabel label(row.label);
        checkReply(handleDesktopCall(desktop, row.method, row.arguments, L"https://velvane.example/"),
                   row.expected);
    }
}

// Nothing is registered for the scheme, so the shell refuses it and the failure path runs without
// opening a browser.
VTEST(openWebsiteFailsWhenTheShellCannotOpenTheAddress)
{
    const Win32Desktop desktop;
    const DesktopReply expected = errorReply("open_failed", "Unable to open browser.");
    // Arguments are ignored.
    for (const DesktopArguments& arguments : {DesktopArguments{}, DesktopArguments{"C:\\", "fill"}})
        checkReply(handleDesktopCall(desktop, "openWebsite", arguments, L"velvane-no-such-scheme:nothing"),
                   expected);
}

// With a recording wallpaper object in place of the system's: the calls, their order, the first
// failure's HRESULT in the details, and the object released on every path.
VTEST(setWallpaperCallsPositionThenPictureAndReleases)
{
    const Sandbox sandbox;
    const Win32Desktop desktop;
    // Has to outlive the loop: while it exists, creating the wallpaper class yields the recording
    // fake.
    const FakeWallpaperRegistration registration;
    const std::string picture = utf8(sandbox.picture());

    struct Row
    {
        const char* label;
        const char* fit;
        HRESULT positionResult;
        HRESULT wallpaperResult;
        std::vector<std::string> calls;
        DesktopReply expected;
    };
    const DesktopReply ok{};
    // S_FALSE is 1 and counts as success, so the handler has to go by the sign of the HRESULT and
    // not compare it with S_OK. The details hold the code as a signed number: E_ACCESSDENIED,
    // 0x80070005, is -2147024891 and E_INVALIDARG, 0x80070057, is -2147024809.
    const Row rows[] = {
        {"fill", "fill", S_OK, S_OK, {"SetPosition(4)", "SetWallpaper(all)"}, ok},
        {"fit", "fit", S_OK, S_OK, {"SetPosition(3)", "SetWallpaper(all)"}, ok},
        {"stretch", "stretch", S_OK, S_OK, {"SetPosition(2)", "SetWallpaper(all)"}, ok},
        {"center", "center", S_OK, S_OK, {"SetPosition(0)", "SetWallpaper(all)"}, ok},
        {"success codes other than S_OK",
         "fill",
         S_FALSE,
         S_FALSE,
         {"SetPosition(4)", "SetWallpaper(all)"},
         ok},
        {"SetPosition fails: SetWallpaper is not called",
         "fill",
         E_ACCESSDENIED,
         S_OK,
         {"SetPosition(4)"},
         errorReply("wallpaper_failed", "Windows could not set the wallpaper.", -2147024891)},
        {"SetWallpaper fails",
         "fit",
         S_OK,
         E_INVALIDARG,
         {"SetPosition(3)", "SetWallpaper(all)"},
         errorReply("wallpaper_failed", "Windows could not set the wallpaper.", -2147024809)},
    };
    for (const Row& row : rows) {
        const ScopedLabel label(row.label);
        // The recorder is shared by all rows; calls or a path left from the previous row would
        // spoil the comparisons below.
        fakeWallpaper.calls.clear();
        fakeWallpaper.path.clear();
        fakeWallpaper.positionResult = row.positionResult;
        fakeWallpaper.wallpaperResult = row.wallpaperResult;
        checkReply(handleDesktopCall(desktop, "setWallpaper", {picture, row.fit}, L""), row.expected);
        CHECK_EQ(fakeWallpaper.calls, row.calls);
        // Two calls mean that SetWallpaper ran. When SetPosition fails no path is recorded, so
        // there is none to compare.
        if (row.calls.size() == 2)
            CHECK_EQ(fakeWallpaper.path, sandbox.picture().wstring());
        // Checked after success and after both kinds of failure, so a path that forgets to release
        // the object is caught.
        CHECK_EQ(fakeWallpaper.alive, 0);
    }
}
