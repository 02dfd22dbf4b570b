#pragma once

// Registers the desktop wallpaper stand-in DLL (by default the one beside the running test program) for
// the life of the object, as regsvr32 would, and unregisters it again. Win32 only, for Qt and Qt-free tests.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdexcept>
#include <string>

namespace velvane::wintest {

class StandInRegistration
{
public:
    StandInRegistration() : StandInRegistration(besideProgram()) {}
    explicit StandInRegistration(const std::wstring& path)
    {
        _module = LoadLibraryW(path.c_str());
        if (_module == nullptr || FAILED(call("DllRegisterServer")))
            throw std::runtime_error("cannot register the desktop wallpaper stand-in");
    }
    ~StandInRegistration()
    {
        call("DllUnregisterServer");
        FreeLibrary(_module);
    }
    StandInRegistration(const StandInRegistration&) = delete;
    StandInRegistration& operator=(const StandInRegistration&) = delete;

    // True once every object the stand-in made has been released.
    bool allReleased() { return call("DllCanUnloadNow") == S_OK; }

private:
    static std::wstring besideProgram()
    {
        std::wstring path(MAX_PATH, L'\0');
        path.resize(GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
        return path.substr(0, path.find_last_of(L"\\/") + 1) + L"velvane_desktop_wallpaper_stand_in.dll";
    }

    HRESULT call(const char* name)
    {
        using Function = HRESULT(STDAPICALLTYPE*)();
        const auto function =
            _module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(_module, name)))
                    : nullptr;
        return function ? function() : E_FAIL;
    }

    HMODULE _module = nullptr;
};

} // namespace velvane::wintest
