#pragma once

// Process set-up of the Windows program before Qt starts. Plain C++ and Win32, no Qt.

#include <string>

namespace velvane::win32 {

// A GUI program has no console. Started from a console, it writes to that one; started under a
// debugger without one, it opens its own. Standard output and error then reach it.
void attachConsole();

// Writes UTF-16 text to standard output or standard error: to a console as UTF-16, to a file or a
// pipe as UTF-8; to the attached console when the process has no standard handles of its own.
void writeText(bool error, const wchar_t* text, unsigned long length);

// Ends the process with `exitCode` at once, without the DLLs' detach: once the program has written
// and closed everything, that detach has nothing left to do, and the MinGW runtime's part of it can
// wait forever on a lock that a thread ended by ExitProcess held.
[[noreturn]] void endProcess(int exitCode);

// The number of the desktop session this process runs in (0 when the system does not say).
unsigned long sessionId();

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
