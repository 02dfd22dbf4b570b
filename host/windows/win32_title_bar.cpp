/*
 * Reads the user's app theme from the registry and passes it to the window manager as the title
 * bar's dark mode flag. Nothing is cached or watched, so a theme change shows only after another
 * call.
 */
#include "host/windows/win32_title_bar.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <dwmapi.h>

namespace velvane::win32 {

namespace {
// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers do not name it.
constexpr DWORD immersiveDarkModeAttribute = 20;
} // namespace

std::optional<bool> appsUseLightTheme()
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    // The type filter makes a value that is not a DWORD fail like a missing one.
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return value != 0;
}

bool applyTitleBarTheme(void* window)
{
    const std::optional<bool> light = appsUseLightTheme();
    if (!light || window == nullptr)
        return false;
    // The attribute takes a four-byte BOOL, not a C++ bool. A registry value of 0 means not light,
    // hence TRUE here.
    const BOOL dark = *light ? FALSE : TRUE;
    return SUCCEEDED(
        DwmSetWindowAttribute(static_cast<HWND>(window), immersiveDarkModeAttribute, &dark, sizeof(dark)));
}

} // namespace velvane::win32
