#pragma once

// The main window's title bar follows the system's app theme (light or dark). Plain C++ and Win32,
// no Qt; the header stays free of <windows.h>.

#include <optional>

namespace velvane::win32 {

// Whether the current user's app theme is light ("AppsUseLightTheme" under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize); none when the value cannot be
// read.
std::optional<bool> appsUseLightTheme();

// Turns the window's immersive dark mode on when the app theme is dark and off when it is light;
// changes nothing when the theme cannot be read. `window` is the window's HWND. Returns whether the
// attribute was set.
bool applyTitleBarTheme(void* window);

} // namespace velvane::win32
