#include "host/windows/win32_desktop.h"
#include "test_harness.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

#include <filesystem>
#include <fstream>

using namespace velvane::win32;
using velvane::wintest::narrow;
using velvane::wintest::ScopedLabel;

namespace {

namespace fs = std::filesystem;

// Written out here too, so a wrong constant in the code under test shows as a failure.
constexpr CLSID kDesktopWallpaperClass = {
    0xC2CF3110, 0x460E, 0x4FC1, {0xB9, 0xD0, 0x8A, 0x1C, 0x0C, 0x9C, 0xC4, 0xBD}};
constexpr IID kDesktopWallpaperInterface = {
    0xB92B56A9, 0x8B55, 0x4E14, {0x9A, 0x89, 0x01, 0x99, 0xBB, 0xB6, 0xF9, 0x3B}};

// Wine has no desktop wallpaper class: CoCreateInstance answers REGDB_E_CLASSNOTREG.
constexpr std::int64_t kClassNotRegistered = -2147221164; // 0x80040154

// A temporary directory with a picture, a folder, a file no program opens, and a picture whose
// name needs more than ASCII.
struct Sandbox
{
    Sandbox()
    {
        root = fs::temp_directory_path() / (L"velvane-wintest-" + std::to_wstring(GetCurrentProcessId()));
        fs::remove_all(root);
        fs::create_directories(root / L"folder");
        for (const fs::path& file : {picture(), orphan(), widePicture()})
            std::ofstream(file, std::ios::binary) << "not really a picture";
    }
    ~Sandbox()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path picture() const { return root / L"picture.png"; }
    fs::path folder() const { return root / L"folder"; }
    fs::path orphan() const { return root / L"notes.velvane-unknown"; }
    fs::path widePicture() const { return root / L"\u58c1\u7eb8 \u2014 \U0001F5BC.png"; }
    fs::path missing() const { return root / L"missing.png"; }

    fs::path root;
};

std::string utf8(const fs::path& path)
{
    return narrow(path.wstring());
}

DesktopReply errorReply(const char* code, const char* message, std::optional<std::int64_t> details = {})
{
    return {DesktopReply::Kind::Error, code, message, details};
}

void checkReply(const DesktopReply& actual, const DesktopReply& expected)
{
    CHECK_EQ(actual.kind, expected.kind);
    CHECK_EQ(actual.code, expected.code);
    CHECK_EQ(actual.message, expected.message);
    CHECK_EQ(actual.details, expected.details);
}

// A desktop wallpaper object that records its calls, registered in this process for the class id so
// that CoCreateInstance finds it instead of the (absent) system class.
struct FakeLog
{
    HRESULT positionResult = S_OK;
    HRESULT wallpaperResult = S_OK;
    std::vector<std::string> calls;
    std::wstring path;
    int alive = 0;
};
FakeLog fakeLog;

class FakeWallpaper final : public IDesktopWallpaper
{
public:
    FakeWallpaper() { ++fakeLog.alive; }
    ~FakeWallpaper() { --fakeLog.alive; }
    FakeWallpaper(const FakeWallpaper&) = delete;
    FakeWallpaper& operator=(const FakeWallpaper&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, kDesktopWallpaperInterface)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IDesktopWallpaper*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --_references;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE SetWallpaper(LPCWSTR monitor, LPCWSTR path) override
    {
        fakeLog.calls.push_back(monitor == nullptr ? "SetWallpaper(all)" : "SetWallpaper(one)");
        fakeLog.path = path;
        return fakeLog.wallpaperResult;
    }
    HRESULT STDMETHODCALLTYPE SetPosition(DESKTOP_WALLPAPER_POSITION position) override
    {
        fakeLog.calls.push_back("SetPosition(" + std::to_string(position) + ")");
        return fakeLog.positionResult;
    }

    HRESULT STDMETHODCALLTYPE GetWallpaper(LPCWSTR, LPWSTR*) override { return unexpected("GetWallpaper"); }
    HRESULT STDMETHODCALLTYPE GetMonitorDevicePathAt(UINT, LPWSTR*) override
    {
        return unexpected("GetMonitorDevicePathAt");
    }
    HRESULT STDMETHODCALLTYPE GetMonitorDevicePathCount(UINT*) override
    {
        return unexpected("GetMonitorDevicePathCount");
    }
    HRESULT STDMETHODCALLTYPE GetMonitorRECT(LPCWSTR, RECT*) override { return unexpected("GetMonitorRECT"); }
    HRESULT STDMETHODCALLTYPE SetBackgroundColor(COLORREF) override
    {
        return unexpected("SetBackgroundColor");
    }
    HRESULT STDMETHODCALLTYPE GetBackgroundColor(COLORREF*) override
    {
        return unexpected("GetBackgroundColor");
    }
    HRESULT STDMETHODCALLTYPE GetPosition(DESKTOP_WALLPAPER_POSITION*) override
    {
        return unexpected("GetPosition");
    }
    HRESULT STDMETHODCALLTYPE SetSlideshow(IShellItemArray*) override { return unexpected("SetSlideshow"); }
    HRESULT STDMETHODCALLTYPE GetSlideshow(IShellItemArray**) override { return unexpected("GetSlideshow"); }
    HRESULT STDMETHODCALLTYPE SetSlideshowOptions(DESKTOP_SLIDESHOW_OPTIONS, UINT) override
    {
        return unexpected("SetSlideshowOptions");
    }
    HRESULT STDMETHODCALLTYPE GetSlideshowOptions(DESKTOP_SLIDESHOW_OPTIONS*, UINT*) override
    {
        return unexpected("GetSlideshowOptions");
    }
    HRESULT STDMETHODCALLTYPE AdvanceSlideshow(LPCWSTR, DESKTOP_SLIDESHOW_DIRECTION) override
    {
        return unexpected("AdvanceSlideshow");
    }
    HRESULT STDMETHODCALLTYPE GetStatus(DESKTOP_SLIDESHOW_STATE*) override { return unexpected("GetStatus"); }
    HRESULT STDMETHODCALLTYPE Enable(WINBOOL) override { return unexpected("Enable"); }

private:
    static HRESULT unexpected(const char* name)
    {
        fakeLog.calls.push_back(name);
        return E_NOTIMPL;
    }

    ULONG _references = 1;
};

class FakeWallpaperFactory final : public IClassFactory
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // Lives for the whole test; COM's references do not own it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        FakeWallpaper* wallpaper = new FakeWallpaper;
        const HRESULT result = wallpaper->QueryInterface(iid, object);
        wallpaper->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

class FakeWallpaperRegistration
{
public:
    FakeWallpaperRegistration()
    {
        fakeLog = {};
        const HRESULT result = CoRegisterClassObject(kDesktopWallpaperClass, &_factory, CLSCTX_INPROC_SERVER,
                                                     REGCLS_MULTIPLEUSE, &_cookie);
        REQUIRE(SUCCEEDED(result));
    }
    ~FakeWallpaperRegistration() { CoRevokeClassObject(_cookie); }
    FakeWallpaperRegistration(const FakeWallpaperRegistration&) = delete;
    FakeWallpaperRegistration& operator=(const FakeWallpaperRegistration&) = delete;

private:
    FakeWallpaperFactory _factory;
    DWORD _cookie = 0;
};

} // namespace

VTEST(utf8ToWideIsStrict)
{
    struct Row
    {
        const char* label;
        std::string input;
        std::optional<std::wstring> expected;
    };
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

VTEST(fileAttributesTellMissingFileAndDirectory)
{
    const Sandbox sandbox;
    const Win32Desktop desktop;
    CHECK_EQ(desktop.fileAttributes(sandbox.missing().wstring()), FileKind::Missing);
    CHECK_EQ(desktop.fileAttributes(sandbox.picture().wstring()), FileKind::File);
    CHECK_EQ(desktop.fileAttributes(sandbox.widePicture().wstring()), FileKind::File);
    CHECK_EQ(desktop.fileAttributes(sandbox.folder().wstring()), FileKind::Directory);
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
        fakeLog.calls.clear();
        fakeLog.path.clear();
        fakeLog.positionResult = row.positionResult;
        fakeLog.wallpaperResult = row.wallpaperResult;
        checkReply(handleDesktopCall(desktop, "setWallpaper", {picture, row.fit}, L""), row.expected);
        CHECK_EQ(fakeLog.calls, row.calls);
        if (row.calls.size() == 2)
            CHECK_EQ(fakeLog.path, sandbox.picture().wstring());
        CHECK_EQ(fakeLog.alive, 0);
    }
}
