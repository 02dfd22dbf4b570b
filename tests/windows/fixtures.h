#pragma once

// What several Win32 tests share: a sandbox directory and a recording stand-in for the system's
// desktop wallpaper object.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velvane::wintest {

// Wine has no desktop wallpaper class: CoCreateInstance answers REGDB_E_CLASSNOTREG.
constexpr std::int64_t kClassNotRegistered = -2147221164; // 0x80040154

// A temporary directory with a picture, a folder, a file no program opens, and a picture whose
// name needs more than ASCII.
struct Sandbox
{
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    std::filesystem::path picture() const { return root / L"picture.png"; }
    std::filesystem::path folder() const { return root / L"folder"; }
    std::filesystem::path orphan() const { return root / L"notes.velvane-unknown"; }
    std::filesystem::path widePicture() const { return root / L"\u58c1\u7eb8 \u2014 \U0001F5BC.png"; }
    std::filesystem::path missing() const { return root / L"missing.png"; }

    std::filesystem::path root;
};

std::string utf8(const std::filesystem::path& path);

// What the stand-in wallpaper objects were asked, and what they answer.
struct FakeWallpaperLog
{
    HRESULT positionResult = S_OK;
    HRESULT wallpaperResult = S_OK;
    std::vector<std::string> calls;
    std::wstring path;
    int alive = 0; // objects not yet released
};
extern FakeWallpaperLog fakeWallpaper;

// While it lives, CoCreateInstance of the desktop wallpaper class in this process makes a recording
// stand-in instead of asking the system. Resets the log.
class FakeWallpaperRegistration
{
public:
    FakeWallpaperRegistration();
    ~FakeWallpaperRegistration();
    FakeWallpaperRegistration(const FakeWallpaperRegistration&) = delete;
    FakeWallpaperRegistration& operator=(const FakeWallpaperRegistration&) = delete;

private:
    DWORD _cookie = 0;
};

} // namespace velvane::wintest
