#include "host/windows/win32_process.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace velvane::win32 {

namespace {

// Points `stream` at the console; when the device cannot be opened, the stream takes standard
// output's descriptor instead.
void reopen(FILE* stream)
{
    FILE* unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stream) != 0)
        _dup2(_fileno(stdout), _fileno(stream));
}

} // namespace

void attachConsole()
{
    // Output the parent sent to a file or a pipe stays there.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output != nullptr && output != INVALID_HANDLE_VALUE && GetFileType(output) != FILE_TYPE_UNKNOWN)
        return;
    if (AttachConsole(ATTACH_PARENT_PROCESS) == 0) {
        if (IsDebuggerPresent() == 0 || AllocConsole() == 0)
            return;
    }
    reopen(stdout);
    reopen(stderr);
    std::ios::sync_with_stdio();
}

ComApartment::ComApartment()
{
    // The result matters little: S_FALSE (already initialised) is as good, and a failure leaves the
    // wallpaper calls to report their own error.
    _initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

ComApartment::~ComApartment()
{
    if (_initialized)
        CoUninitialize();
}

} // namespace velvane::win32
