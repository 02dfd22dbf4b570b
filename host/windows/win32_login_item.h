#pragma once

// Start at login on Windows: a Run value holding the command, and the approval value that the
// system's start-up manager keeps beside it. Plain C++ and Win32, no Qt; the header stays free of
// <windows.h>.

#include <string>

namespace velvane::win32 {

// Registry failures are raised as std::system_error carrying the Win32 error code
// (std::system_category()).
class Win32LoginItem
{
public:
    // appName names both values; command is the text the Run value must hold.
    Win32LoginItem(std::wstring appName, std::wstring command);

    // Writes the Run value and an approval value marking the entry enabled.
    void registerItem() const;
    // Deletes whichever of the two values exists.
    void unregisterItem() const;
    // True when the Run value holds exactly the command and the user has not disabled the entry.
    bool isRegistered() const;

    const std::wstring& appName() const { return _appName; }
    const std::wstring& command() const { return _command; }

    // Paths under HKEY_CURRENT_USER.
    static const wchar_t* const runKey;
    static const wchar_t* const approvalKey;

private:
    std::wstring _appName;
    std::wstring _command;
};

} // namespace velvane::win32
