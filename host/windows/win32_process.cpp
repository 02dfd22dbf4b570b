/*
 * Gives a program without its own console a way to print, end, name its session, hold COM and read
 * its version texts. attachConsole redirects the C streams, while writeText goes to the system
 * handles directly and looks for a usable one on each call. The functions share no state of their
 * own, only the process's standard streams and handles. Most failures are absorbed: the caller
 * gets an empty text, a zero or simply no output.
 */
#include "host/windows/win32_process.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <io.h>
#include <iostream>
#include <string>
#include <vector>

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
    // Only standard output is tested; when it is usable, standard error is left as it is too.
    if (output != nullptr && output != INVALID_HANDLE_VALUE && GetFileType(output) != FILE_TYPE_UNKNOWN)
        return;
    // Without a parent console, a new one is opened only under a debugger, so a normal start from
    // the desktop shows no console window.
    if (AttachConsole(ATTACH_PARENT_PROCESS) == 0) {
        if (IsDebuggerPresent() == 0 || AllocConsole() == 0)
            return;
    }
    reopen(stdout);
    reopen(stderr);
    std::ios::sync_with_stdio();
}

void writeText(bool error, const wchar_t* text, unsigned long length)
{
    // The writes below bypass the C stream's buffer; flushing first keeps earlier printed text
    // ahead of this one.
    std::fflush(error ? stderr : stdout);
    HANDLE handle = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    HANDLE opened = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_UNKNOWN) {
        opened = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        if (opened == INVALID_HANDLE_VALUE)
            return;
        handle = opened;
    }
    DWORD mode = 0;
    DWORD written = 0;
    // GetConsoleMode fails for files and pipes, which therefore take the UTF-8 branch.
    if (GetConsoleMode(handle, &mode) != 0) {
        WriteConsoleW(handle, text, length, &written, nullptr);
    } else {
        // The first conversion only measures. The length is explicit, so no NUL is counted: a
        // single U+00E9 gives size 2. Empty text gives 0 and writes nothing.
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        if (size > 0) {
            std::string bytes(static_cast<size_t>(size), '\0');
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), bytes.data(), size, nullptr,
                                nullptr);
            WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        }
    }
    if (opened != nullptr)
        CloseHandle(opened);
}

void endProcess(int exitCode)
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
    ExitProcess(static_cast<UINT>(exitCode));
}

// The fallback 0 is also a real session number, so the caller cannot tell the two apart.
unsigned long sessionId()
{
    DWORD session = 0;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &session) == 0)
        return 0;
    return session;
}

ComApartment::ComApartment()
{
    // The result matters little: S_FALSE (already initialised) is as good, and a failure leaves the
    // wallpaper calls to report their own error.
    _initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

// S_FALSE counts as success and must be balanced as well, while a failed initialisation must not
// be. The object has to be destroyed on the thread that created it, since COM counts per thread.
ComApartment::~ComApartment()
{
    if (_initialized)
        CoUninitialize();
}

std::wstring versionText(const wchar_t* name)
{
    wchar_t program[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    // A length equal to the buffer size means the path was cut off, so it cannot be used to open
    // the file.
    if (length == 0 || length == MAX_PATH)
        return {};
    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeW(program, &unused);
    if (size == 0)
        return {};
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(program, 0, size, block.data()))
        return {};
    struct Translation
    {
        WORD language;
        WORD codePage;
    };
    // VerQueryValueW returns pointers into `block`, so they are valid only while it lives; the
    // result is copied out at the end.
    Translation* translations = nullptr;
    UINT translationsSize = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &translationsSize) ||
        translationsSize < sizeof(Translation))
        return {};
    wchar_t path[64];
    // The text's path is built from hexadecimal language and code page: 0x0409 and 0x04B0 with
    // ProductName give \StringFileInfo\040904b0\ProductName.
    swprintf(path, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translations->language, translations->codePage,
             name);
    wchar_t* text = nullptr;
    UINT textLength = 0;
    if (!VerQueryValueW(block.data(), path, reinterpret_cast<void**>(&text), &textLength) || textLength == 0)
        return {};
    // Stops at the first NUL within the reported length, so the terminator does not end up in the
    // string.
    return std::wstring(text, wcsnlen(text, textLength));
}

} // namespace velvane::win32
