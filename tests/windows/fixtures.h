#pragma once

// What several Win32 tests share: a sandbox directory and the settings of the desktop wallpaper
// stand-in.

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
constexpr std::int64_t kAccessDenied = -2147024891;       // 0x80070005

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

// Sets an environment variable of this process while it lives (the wallpaper stand-in reads its
// settings from there).
class ScopedEnvironment
{
public:
    ScopedEnvironment(const wchar_t* name, const std::wstring& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const wchar_t* _name;
};

// The lines of a UTF-8 text file; none when it does not exist.
std::vector<std::string> readLines(const std::filesystem::path& file);

} // namespace velvane::wintest
