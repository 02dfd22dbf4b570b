#include "fixtures.h"
#include "test_harness.h"

#include <objbase.h>
#include <shobjidl.h>

#include <fstream>
#include <stdexcept>

namespace velvane::wintest {

namespace fs = std::filesystem;

FakeWallpaperLog fakeWallpaper;

namespace {

// Written out here too, so a wrong constant in the code under test shows as a failure.
constexpr CLSID kDesktopWallpaperClass = {
    0xC2CF3110, 0x460E, 0x4FC1, {0xB9, 0xD0, 0x8A, 0x1C, 0x0C, 0x9C, 0xC4, 0xBD}};
constexpr IID kDesktopWallpaperInterface = {
    0xB92B56A9, 0x8B55, 0x4E14, {0x9A, 0x89, 0x01, 0x99, 0xBB, 0xB6, 0xF9, 0x3B}};

// Wine has no desktop wallpaper class: CoCreateInstance answers REGDB_E_CLASSNOTREG.
constexpr std::int64_t kClassNotRegistered = -2147221164; // 0x80040154

class FakeWallpaper final : public IDesktopWallpaper
{
public:
    FakeWallpaper() { ++fakeWallpaper.alive; }
    ~FakeWallpaper() { --fakeWallpaper.alive; }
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
        fakeWallpaper.calls.push_back(monitor == nullptr ? "SetWallpaper(all)" : "SetWallpaper(one)");
        fakeWallpaper.path = path;
        return fakeWallpaper.wallpaperResult;
    }
    HRESULT STDMETHODCALLTYPE SetPosition(DESKTOP_WALLPAPER_POSITION position) override
    {
        fakeWallpaper.calls.push_back("SetPosition(" + std::to_string(position) + ")");
        return fakeWallpaper.positionResult;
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
        fakeWallpaper.calls.push_back(name);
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

FakeWallpaperFactory factory;

} // namespace

Sandbox::Sandbox()
{
    root = fs::temp_directory_path() / (L"velvane-wintest-" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(root);
    fs::create_directories(folder());
    for (const fs::path& file : {picture(), orphan(), widePicture()}) {
        std::ofstream(file, std::ios::binary) << "not really a picture";
        if (!fs::is_regular_file(file))
            throw std::runtime_error("cannot create " + utf8(file));
    }
}

Sandbox::~Sandbox()
{
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

std::string utf8(const fs::path& path)
{
    return narrow(path.wstring());
}

FakeWallpaperRegistration::FakeWallpaperRegistration()
{
    fakeWallpaper = {};
    const HRESULT result = CoRegisterClassObject(kDesktopWallpaperClass, &factory, CLSCTX_INPROC_SERVER,
                                                 REGCLS_MULTIPLEUSE, &_cookie);
    REQUIRE(SUCCEEDED(result));
}

FakeWallpaperRegistration::~FakeWallpaperRegistration()
{
    CoRevokeClassObject(_cookie);
}

} // namespace velvane::wintest
