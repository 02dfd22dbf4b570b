/*
 * Tests how the app theme is read from a DWORD in the current user's registry: 0 means dark,
 * another number light, and text or a missing value gives no answer. applyTitleBarTheme must
 * return false when there is no answer, and also for a null window. The test writes to the real
 * user key, so SavedTheme keeps the earlier value and restores it at the end.
 */
#include "host/windows/win32_title_bar.h"
#include "test_harness.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>

using velvane::wintest::ScopedLabel;

namespace {

const wchar_t* const kPersonalize = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
const wchar_t* const kValue = L"AppsUseLightTheme";

void writeDword(DWORD value)
{
    REQUIRE(RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, kValue, REG_DWORD, &value, sizeof value) ==
            ERROR_SUCCESS);
}

// Puts back whatever the prefix held before the test.
struct SavedTheme
{
    DWORD value = 0;
    bool present = false;
    SavedTheme()
    {
        // Input and output: the buffer's size going in, the bytes read coming out.
        DWORD size = sizeof value;
        present = RegGetValueW(HKEY_CURRENT_USER, kPersonalize, kValue, RRF_RT_REG_DWORD, nullptr, &value,
                               &size) == ERROR_SUCCESS;
    }
    // Deletes the value when none was read at the start, so one the test created does not remain.
    ~SavedTheme()
    {
        if (present)
            RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, kValue, REG_DWORD, &value, sizeof value);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, kValue);
    }
};

} // namespace

VTEST(appThemeIsReadFromTheUsersPersonalizeKey)
{
    SavedTheme saved;
    struct Row
    {
        const char* label;
        DWORD value;
        bool light;
    };
    for (const Row& row :
         {Row{"dark", 0, false}, Row{"light", 1, true}, Row{"any other value is light", 7, true}}) {
        ScopedLabel label(row.label);
        writeDword(row.value);
        CHECK_EQ(velvane::win32::appsUseLightTheme(), std::optional<bool>(row.light));
    }

    {
        ScopedLabel label("text instead of a number");
        // The digit 0 stored as REG_SZ must not be taken for dark: the type decides, not the text.
        const wchar_t text[] = L"0";
        REQUIRE(RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, kValue, REG_SZ, text, sizeof text) ==
                ERROR_SUCCESS);
        CHECK_EQ(velvane::win32::appsUseLightTheme(), std::optional<bool>());
    }
    {
        ScopedLabel label("missing");
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, kValue);
        CHECK_EQ(velvane::win32::appsUseLightTheme(), std::optional<bool>());
        // Nothing to follow: the title bar is left alone (the window is never touched; Wine without a
        // display cannot create one).
        CHECK(!velvane::win32::applyTitleBarTheme(reinterpret_cast<void*>(std::uintptr_t{1})));
    }
    // The value is readable again, so the null window alone must make the call return false.
    writeDword(0);
    CHECK(!velvane::win32::applyTitleBarTheme(nullptr));
}
