#pragma once

// Process set-up of the Windows program before Qt starts. Plain C++ and Win32, no Qt.

#include <string>

namespace velvane::win32 {

// A GUI program has no console. Started from a console, it writes to that one; started under a
// debugger without one, it opens its own. Standard output and error then reach it.
void attachConsole();

// COM for the calling thread as a single-threaded apartment, for the life of the object. The desktop
// channel's wallpaper calls need it on the UI thread.
class ComApartment
{
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool _initialized = false;
};

// A text of the running program's version block ("CompanyName", "ProductName", ...), in its first
// language; empty when the program has none.
std::wstring versionText(const wchar_t* name);

} // namespace velvane::win32
