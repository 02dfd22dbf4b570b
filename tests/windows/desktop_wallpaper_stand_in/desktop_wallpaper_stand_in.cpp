// An in-process COM server that stands in for the system's desktop wallpaper object, which Wine does
// not have. Registered under the real class id in a test's Wine prefix (regsvr32), it answers
// CoCreateInstance(CLSID_DesktopWallpaper) in any program there and records what it is asked.
//
// Environment (read when an object is created):
//   VELVANE_WALLPAPER_LOG       file to which every call is appended as one UTF-8 line, fields
//                               separated by tabs: "SetPosition\t4", "SetWallpaper\t<monitor>\t<path>"
//                               (a null monitor id is written as "(null)")
//   VELVANE_WALLPAPER_MONITORS  the monitors, "<device path>=<left>,<top>,<right>,<bottom>" separated by
//                               ';' ("<device path>=detached": listed, but GetMonitorRECT answers
//                               S_FALSE with an empty rectangle); without it, the monitors Wine reports,
//                               named by their device interface paths as Windows names them
//   VELVANE_WALLPAPER_FAIL      "<method>=<HRESULT in hex>" separated by ';': that method records its
//                               call and then fails with that result

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
// Must stand before windows.h, because the SDK headers choose their declarations by this value.
#define _WIN32_WINNT 0x0A00
#endif
#include <windows.h>

#include <objbase.h>
#include <olectl.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// The binary form of the class id in kClassKey, so the two must change together: the registry key
// leads COM to this DLL, and DllGetClassObject then compares against this value.
constexpr CLSID kDesktopWallpaperClass = {
    0xC2CF3110, 0x460E, 0x4FC1, {0xB9, 0xD0, 0x8A, 0x1C, 0x0C, 0x9C, 0xC4, 0xBD}};
constexpr IID kDesktopWallpaperInterface = {
    0xB92B56A9, 0x8B55, 0x4E14, {0x9A, 0x89, 0x01, 0x99, 0xBB, 0xB6, 0xF9, 0x3B}};
constexpr const wchar_t* kClassKey = L"Software\\Classes\\CLSID\\{C2CF3110-460E-4FC1-B9D0-8A1C0C9CC4BD}";

// Set by DllMain and needed by DllRegisterServer, which must write the path of this DLL and not
// that of the program that loaded it.
HMODULE thisModule = nullptr;
// Counts the DesktopWallpaper objects that exist; together with serverLocks it decides the answer
// of DllCanUnloadNow. Both are changed with interlocked calls, as clients may use several threads.
LONG liveObjects = 0;
LONG serverLocks = 0;

// Asks for the size first and then for the text. The first call counts the terminator and the
// second does not, so a value of 6 characters gives 7 and then 6, and the resize drops the extra
// null. An unset variable and an empty one both give an empty string.
std::wstring environment(const wchar_t* name)
{
    const DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
    if (length == 0)
        return {};
    std::wstring value(length, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), length));
    return value;
}

std::string utf8(std::wstring_view text)
{
    // WideCharToMultiByte treats a length of zero as an error, so empty text is answered here.
    if (text.empty())
        return {};
    // The length is passed explicitly, so the size returned covers no terminator and the view need
    // not end in a null.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length,
                        nullptr, nullptr);
    return result;
}

// Empty parts are dropped: "a;;b;" gives "a" and "b", and an empty text gives no parts.
std::vector<std::wstring> split(const std::wstring& text, wchar_t separator)
{
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        // At the last part find returns npos, which min cuts down to the text's size; start then
        // becomes size + 1 and ends the loop.
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// One entry of the list a DesktopWallpaper builds when it is created. The id is what clients pass
// back to name a monitor, and also the key under which its picture is kept.
struct Monitor
{
    std::wstring id;
    RECT rect;
    // Remembered with a picture but not attached: listed, without a rectangle.
    bool detached = false;
};

// Callback for EnumDisplayMonitors; data carries the vector to fill. It returns TRUE even when a
// monitor's details cannot be read, because FALSE would end the enumeration and lose the monitors
// after it.
BOOL CALLBACK addSystemMonitor(HMONITOR handle, HDC, LPRECT, LPARAM data)
{
    auto* monitors = reinterpret_cast<std::vector<Monitor>*>(data);
    MONITORINFOEXW info = {};
    // The size tells GetMonitorInfoW that this is the extended structure; without it szDevice
    // would not be filled.
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(handle, &info))
        return TRUE;
    DISPLAY_DEVICEW device = {};
    device.cb = sizeof device;
    std::wstring id = info.szDevice;
    // With this flag DeviceID receives the device interface path. If there is none, the plain
    // display name stays as the id, so the monitor can still be addressed.
    if (EnumDisplayDevicesW(info.szDevice, 0, &device, EDD_GET_DEVICE_INTERFACE_NAME) && device.DeviceID[0])
        id = device.DeviceID;
    monitors->push_back({id, info.rcMonitor, false});
    return TRUE;
}

// The system's monitors are used only when the variable is empty or unset. A value without a
// usable entry, such as ";", gives an empty list, which lets a test run with no monitor at all.
std::vector<Monitor> monitorList()
{
    std::vector<Monitor> monitors;
    const std::wstring configured = environment(L"VELVANE_WALLPAPER_MONITORS");
    if (configured.empty()) {
        EnumDisplayMonitors(nullptr, nullptr, addSystemMonitor, reinterpret_cast<LPARAM>(&monitors));
        return monitors;
    }
    for (const std::wstring& entry : split(configured, L';')) {
        // Searches from the right, so a device path may itself contain '='; the coordinates never
        // do.
        const std::size_t equals = entry.rfind(L'=');
        RECT rect = {};
        if (equals != std::wstring::npos && entry.compare(equals + 1, std::wstring::npos, L"detached") == 0) {
            monitors.push_back({entry.substr(0, equals), rect, true});
            continue;
        }
        // An entry counts only when all four numbers are read: "A=0,0,1920,1080" is added, while
        // "A=0,0,1920" is skipped without an error.
        if (equals == std::wstring::npos ||
            std::swscanf(entry.c_str() + equals + 1, L"%ld,%ld,%ld,%ld", &rect.left, &rect.top, &rect.right,
                         &rect.bottom) != 4)
            continue;
        monitors.push_back({entry.substr(0, equals), rect, false});
    }
    return monitors;
}

// Maps method names to the results they are to fail with. "SetWallpaper=80070005" stores
// E_ACCESSDENIED under "SetWallpaper"; if a method is named twice, the later entry wins. The names
// must match the strings given to failed() exactly, including case.
std::map<std::string, HRESULT> failures()
{
    std::map<std::string, HRESULT> result;
    for (const std::wstring& entry : split(environment(L"VELVANE_WALLPAPER_FAIL"), L';')) {
        const std::size_t equals = entry.find(L'=');
        if (equals != std::wstring::npos)
            result[utf8(entry.substr(0, equals))] =
                static_cast<HRESULT>(std::wcstoul(entry.c_str() + equals + 1, nullptr, 16));
    }
    return result;
}

// Copies the text with its terminator into memory from the COM task allocator, since the client
// frees returned strings with CoTaskMemFree. Gives null when the allocation fails, which callers
// turn into E_OUTOFMEMORY.
LPWSTR copyForCaller(const std::wstring& text)
{
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), bytes);
    return copy;
}

// The wallpaper object handed to clients. The wallpaper methods write to the log before they check
// arguments or a configured failure, so rejected calls show up there too. Pictures and position
// live only in the object: a second object starts empty, and nothing on the real desktop changes.
class DesktopWallpaper final : public IDesktopWallpaper
{
public:
    // The settings are copied here once, so a test must set the variables before the client
    // creates the object; later changes affect only objects created afterwards.
    DesktopWallpaper()
        : _log(environment(L"VELVANE_WALLPAPER_LOG")), _monitors(monitorList()), _failures(failures())
    {
        InterlockedIncrement(&liveObjects);
    }
    ~DesktopWallpaper() { InterlockedDecrement(&liveObjects); }
    DesktopWallpaper(const DesktopWallpaper&) = delete;
    DesktopWallpaper& operator=(const DesktopWallpaper&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        // Only IUnknown and the wallpaper interface are offered. A refused request also clears the
        // output, as COM requires, so the client is not left with a stale pointer.
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, kDesktopWallpaperInterface)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IDesktopWallpaper*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        return static_cast<ULONG>(InterlockedIncrement(&_references));
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because the member no longer exists after the delete.
        const LONG left = InterlockedDecrement(&_references);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE SetWallpaper(LPCWSTR monitor, LPCWSTR path) override
    {
        // A null path is logged as an empty field, so the line still has its two arguments.
        record("SetWallpaper", {monitor ? utf8(monitor) : std::string("(null)"), path ? utf8(path) : ""});
        if (const auto failure = failed("SetWallpaper"))
            return *failure;
        if (path == nullptr)
            return E_INVALIDARG;
        // A null monitor means all of them: the path is stored under each listed id, detached ones
        // included, so a later query for a single monitor finds it.
        if (monitor == nullptr) {
            for (const Monitor& each : _monitors)
                _wallpapers[each.id] = path;
            return S_OK;
        }
        // An unknown id is refused before the map is touched, so _wallpapers holds only ids from
        // _monitors.
        if (find(monitor) == nullptr)
            return E_INVALIDARG;
        _wallpapers[monitor] = path;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetWallpaper(LPCWSTR monitor, LPWSTR* path) override
    {
        record("GetWallpaper", {monitor ? utf8(monitor) : std::string("(null)")});
        if (path == nullptr)
            return E_POINTER;
        *path = nullptr;
        if (const auto failure = failed("GetWallpaper"))
            return *failure;
        std::wstring answer;
        if (monitor != nullptr) {
            if (find(monitor) == nullptr)
                return E_INVALIDARG;
            // Indexing adds an empty entry for a monitor that has had no picture yet, so the
            // client gets S_OK with an empty string and not an error.
            answer = _wallpapers[monitor];
        } else if (!_monitors.empty()) {
            // Like the system: one path when every monitor shows the same picture, else none.
            answer = _wallpapers[_monitors.front().id];
            // Once cleared, the answer stays empty, since the loop never assigns a new path. With
            // pictures a, b, a the second monitor clears it and the third cannot bring it back.
            for (const Monitor& each : _monitors)
                if (_wallpapers[each.id] != answer)
                    answer.clear();
        }
        *path = copyForCaller(answer);
        return *path ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetMonitorDevicePathAt(UINT index, LPWSTR* monitor) override
    {
        record("GetMonitorDevicePathAt", {std::to_string(index)});
        if (monitor == nullptr)
            return E_POINTER;
        *monitor = nullptr;
        if (const auto failure = failed("GetMonitorDevicePathAt"))
            return *failure;
        // Valid indexes run from 0 to the count less one; with two monitors, index 2 is refused.
        // The index is unsigned, so no check for negative values is needed.
        if (index >= _monitors.size())
            return E_INVALIDARG;
        *monitor = copyForCaller(_monitors[index].id);
        return *monitor ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetMonitorDevicePathCount(UINT* count) override
    {
        record("GetMonitorDevicePathCount", {});
        if (count == nullptr)
            return E_POINTER;
        if (const auto failure = failed("GetMonitorDevicePathCount"))
            return *failure;
        *count = static_cast<UINT>(_monitors.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMonitorRECT(LPCWSTR monitor, RECT* rect) override
    {
        record("GetMonitorRECT", {monitor ? utf8(monitor) : std::string("(null)")});
        if (rect == nullptr)
            return E_POINTER;
        if (const auto failure = failed("GetMonitorRECT"))
            return *failure;
        // Unlike the picture calls, a null id has no meaning here and is refused like an unknown
        // one.
        const Monitor* found = monitor ? find(monitor) : nullptr;
        if (found == nullptr)
            return E_INVALIDARG;
        *rect = found->rect;
        // S_FALSE passes the SUCCEEDED test, so a client has to compare with S_OK to notice that a
        // monitor is detached and its rectangle empty.
        return found->detached ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPosition(DESKTOP_WALLPAPER_POSITION position) override
    {
        record("SetPosition", {std::to_string(position)});
        if (const auto failure = failed("SetPosition"))
            return *failure;
        // The enumeration runs from DWPOS_CENTER (0) to DWPOS_SPAN (5), so a 6 is logged but
        // refused, and the previous position stays.
        if (position < DWPOS_CENTER || position > DWPOS_SPAN)
            return E_INVALIDARG;
        _position = position;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPosition(DESKTOP_WALLPAPER_POSITION* position) override
    {
        record("GetPosition", {});
        if (position == nullptr)
            return E_POINTER;
        *position = _position;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetBackgroundColor(COLORREF) override
    {
        return notImplemented("SetBackgroundColor");
    }
    HRESULT STDMETHODCALLTYPE GetBackgroundColor(COLORREF*) override
    {
        return notImplemented("GetBackgroundColor");
    }
    HRESULT STDMETHODCALLTYPE SetSlideshow(IShellItemArray*) override
    {
        return notImplemented("SetSlideshow");
    }
    HRESULT STDMETHODCALLTYPE GetSlideshow(IShellItemArray**) override
    {
        return notImplemented("GetSlideshow");
    }
    HRESULT STDMETHODCALLTYPE SetSlideshowOptions(DESKTOP_SLIDESHOW_OPTIONS, UINT) override
    {
        return notImplemented("SetSlideshowOptions");
    }
    HRESULT STDMETHODCALLTYPE GetSlideshowOptions(DESKTOP_SLIDESHOW_OPTIONS*, UINT*) override
    {
        return notImplemented("GetSlideshowOptions");
    }
    HRESULT STDMETHODCALLTYPE AdvanceSlideshow(LPCWSTR, DESKTOP_SLIDESHOW_DIRECTION) override
    {
        return notImplemented("AdvanceSlideshow");
    }
    HRESULT STDMETHODCALLTYPE GetStatus(DESKTOP_SLIDESHOW_STATE*) override
    {
        return notImplemented("GetStatus");
    }
    HRESULT STDMETHODCALLTYPE Enable(WINBOOL) override { return notImplemented("Enable"); }

private:
    // Compares ids exactly, including case. The id must not be null. The returned pointer stays
    // valid as long as the object, because _monitors is not changed after construction.
    const Monitor* find(const wchar_t* id) const
    {
        for (const Monitor& each : _monitors)
            if (each.id == id)
                return &each;
        return nullptr;
    }

    // Returns the result configured for this method, or nothing when the call should go on. A
    // configured value of 0 is still a result: the method then returns S_OK at once without doing
    // its work.
    std::optional<HRESULT> failed(const char* method) const
    {
        const auto found = _failures.find(method);
        if (found == _failures.end())
            return std::nullopt;
        return found->second;
    }

    // Shared answer of the background colour, slideshow, status and enable methods: the call
    // appears in the log by name only, without its arguments.
    HRESULT notImplemented(const char* method)
    {
        record(method, {});
        return E_NOTIMPL;
    }

    // Appends one line and closes the file again, so a reader sees every call as soon as it returns.
    void record(const char* method, const std::vector<std::string>& arguments) const
    {
        if (_log.empty())
            return;
        std::string line = method;
        for (const std::string& argument : arguments)
            line += "\t" + argument;
        line += "\n";
        // Opened for appending only, so each write lands at the end of the file even if another
        // process also logs there. Sharing lets a test read meanwhile, and OPEN_ALWAYS creates the
        // file on the first call.
        const HANDLE file = CreateFileW(_log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        // A log that cannot be opened loses the line but does not change the answer the client
        // gets.
        if (file == INVALID_HANDLE_VALUE)
            return;
        DWORD written = 0;
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        CloseHandle(file);
    }

    // Starts at 1 for the creator, so the object survives until CreateInstance has finished with
    // it.
    LONG _references = 1;
    std::wstring _log;
    std::vector<Monitor> _monitors;
    std::map<std::string, HRESULT> _failures;
    std::map<std::wstring, std::wstring> _wallpapers;
    DESKTOP_WALLPAPER_POSITION _position = DWPOS_FILL;
};

// Creates the wallpaper objects. It holds no state of its own, so a single instance can serve all
// clients, and its reference count is a fixed number.
class Factory final : public IClassFactory
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // One static factory for the life of the DLL.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        auto* wallpaper = new (std::nothrow) DesktopWallpaper;
        if (wallpaper == nullptr)
            return E_OUTOFMEMORY;
        // The new object holds one reference. A successful query makes it two and Release leaves
        // one for the client; a refused interface lets Release drop it to zero, which deletes the
        // object.
        const HRESULT result = wallpaper->QueryInterface(iid, object);
        wallpaper->Release();
        return result;
    }
    // Keeps the DLL loaded while a client holds a lock, even with no wallpaper object alive. Each
    // lock must be matched by an unlock.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock)
            InterlockedIncrement(&serverLocks);
        else
            InterlockedDecrement(&serverLocks);
        return S_OK;
    }
};

Factory factory;

LSTATUS setString(HKEY key, const wchar_t* name, const std::wstring& value)
{
    // The registry expects the size in bytes with the terminator: "Both" takes (4 + 1) * 2 = 10. A
    // null name writes the key's default value.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        thisModule = instance;
        // Threads starting and ending need no work here, so their notifications are switched off.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

// Where COM enters after loading the DLL: it asks for the factory of a class id and then has the
// factory create the object.
HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, kDesktopWallpaperClass))
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, object);
}

// S_OK means that no object and no lock is left, so a test can also use this to find references
// its client forgot to release.
HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return liveObjects == 0 && serverLocks == 0 ? S_OK : S_FALSE;
}

// Registers the class for the whole prefix (HKLM: Wine's COM reads classes from there) with this
// DLL's own path.
HRESULT STDAPICALLTYPE DllRegisterServer()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(thisModule, path, MAX_PATH);
    // A path that does not fit is cut off and reported with the full buffer size, so MAX_PATH
    // counts as failure; otherwise a shortened path would be registered.
    if (length == 0 || length == MAX_PATH)
        return SELFREG_E_CLASS;
    HKEY key = nullptr;
    const std::wstring server = std::wstring(kClassKey) + L"\\InprocServer32";
    // Creates the missing parent keys too and opens the key if it exists, so registering twice
    // simply overwrites the values.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, server.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    // COM takes the DLL's path from the default value. "Both" lets the object be created directly
    // in the client's apartment, whether single-threaded or multithreaded.
    const bool written = setString(key, nullptr, path) == ERROR_SUCCESS &&
                         setString(key, L"ThreadingModel", L"Both") == ERROR_SUCCESS;
    RegCloseKey(key);
    return written ? S_OK : SELFREG_E_CLASS;
}

HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    // Removes the class key with all that lies below it. A key that is already gone counts as
    // success, so unregistering twice does no harm.
    const LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

} // extern "C"
