/*
 * Keeps a per-user start-up entry in two registry values of the same name, one with the command
 * and one with the start-up manager's enabled mark. Registering writes both, unregistering deletes
 * both, and the query reads the command first and the mark only if the command matches. The
 * helpers open a key for one operation and close it on scope exit, so no handle outlives a call. A
 * missing key or value is a normal answer when reading or deleting; other errors are thrown.
 */
#include "host/windows/win32_login_item.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace velvane::win32 {

const wchar_t* const Win32LoginItem::runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const Win32LoginItem::approvalKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

namespace {

// The status becomes the exception's code, so a caller can still tell access denied from other
// failures; `what` only prefixes the message.
[[noreturn]] void fail(LSTATUS status, const char* what)
{
    throw std::system_error(static_cast<int>(status), std::system_category(), what);
}

// Sole owner of an open key handle, closed once on destruction. Moving empties the source, and the
// declared move constructor rules out copies, so two objects cannot close the same handle. Null
// stands for "no such key".
class RegistryKey
{
public:
    RegistryKey() = default;
    explicit RegistryKey(HKEY key) : _key(key) {}
    RegistryKey(RegistryKey&& other) noexcept : _key(std::exchange(other._key, nullptr)) {}
    RegistryKey& operator=(RegistryKey&&) = delete;
    ~RegistryKey()
    {
        if (_key != nullptr)
            RegCloseKey(_key);
    }

    HKEY get() const { return _key; }
    explicit operator bool() const { return _key != nullptr; }

private:
    HKEY _key = nullptr;
};

// Opens the key, or creates it along with any missing parents, so a write works in a profile that
// lacks it.
RegistryKey createKey(const wchar_t* path)
{
    HKEY key = nullptr;
    const LSTATUS status =
        RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        fail(status, "Cannot open registry key");
    return RegistryKey(key);
}

// An empty key when it does not exist: a missing key holds no values.
RegistryKey openKey(const wchar_t* path)
{
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &key);
    if (status == ERROR_FILE_NOT_FOUND)
        return {};
    if (status != ERROR_SUCCESS)
        fail(status, "Cannot open registry key");
    return RegistryKey(key);
}

struct RegistryValue
{
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Returns nothing when the key or the value is missing and throws on other errors, so callers can
// treat absence as an ordinary state.
std::optional<RegistryValue> readValue(const RegistryKey& key, const std::wstring& name)
{
    if (!key)
        return std::nullopt;
    RegistryValue value;
    // The first query asks only for the size, the second fetches the data. Another process may
    // change the value in between: growth starts the loop again, deletion ends it as missing.
    for (;;) {
        DWORD size = 0;
        LSTATUS status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &value.type, nullptr, &size);
        if (status == ERROR_FILE_NOT_FOUND)
            return std::nullopt;
        if (status != ERROR_SUCCESS)
            fail(status, "Cannot read registry value");
        value.data.resize(size);
        status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &value.type, value.data.data(), &size);
        if (status == ERROR_MORE_DATA) // grew between the two reads
            continue;
        if (status == ERROR_FILE_NOT_FOUND)
            return std::nullopt;
        if (status != ERROR_SUCCESS)
            fail(status, "Cannot read registry value");
        // The value may also have shrunk; `size` now holds the bytes really read.
        value.data.resize(size);
        return value;
    }
}

// Leaves an absent key uncreated and accepts an absent value, so deleting twice is no error.
void deleteValue(const wchar_t* path, const std::wstring& name)
{
    const RegistryKey key = openKey(path);
    if (!key)
        return;
    const LSTATUS status = RegDeleteValueW(key.get(), name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        fail(status, "Cannot delete registry value");
}

void writeValue(const wchar_t* path, const std::wstring& name, DWORD type, const void* data, std::size_t size)
{
    // The registry takes a 32-bit size; a larger one would be cut by the cast below.
    if (size > MAXDWORD)
        fail(ERROR_INVALID_PARAMETER, "Cannot write registry value");
    const RegistryKey key = createKey(path);
    const LSTATUS status = RegSetValueExW(key.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data),
                                          static_cast<DWORD>(size));
    if (status != ERROR_SUCCESS)
        fail(status, "Cannot write registry value");
}

} // namespace

Win32LoginItem::Win32LoginItem(std::wstring appName, std::wstring command)
    : _appName(std::move(appName)), _command(std::move(command))
{
}

void Win32LoginItem::registerItem() const
{
    // The size is in bytes and includes the terminating NUL: a 10-character command is stored as
    // 22 bytes.
    writeValue(runKey, _appName, REG_SZ, _command.c_str(), (_command.size() + 1) * sizeof(wchar_t));
    // The start-up manager's mark for an enabled entry: 12 bytes, the first one 2.
    const std::array<BYTE, 12> enabled{2};
    // Overwrites an existing mark, so registering again also enables an entry that the user had
    // disabled.
    writeValue(approvalKey, _appName, REG_BINARY, enabled.data(), enabled.size());
}

void Win32LoginItem::unregisterItem() const
{
    deleteValue(runKey, _appName);
    deleteValue(approvalKey, _appName);
}

bool Win32LoginItem::isRegistered() const
{
    const std::optional<RegistryValue> run = readValue(openKey(runKey), _appName);
    // Another type, REG_EXPAND_SZ included, does not count as this entry.
    if (!run || run->type != REG_SZ)
        return false;
    // The text ends at the first NUL, as the system reads it; the data need not hold one.
    std::wstring text(run->data.size() / sizeof(wchar_t), L'\0');
    // The division above rounds down, so an odd trailing byte is dropped: 7 bytes give 3
    // characters and 6 copied bytes.
    std::copy_n(run->data.begin(), text.size() * sizeof(wchar_t), reinterpret_cast<BYTE*>(text.data()));
    // Without a NUL, find returns npos, the largest value, and min keeps the full length.
    text.resize(std::min(text.size(), text.find(L'\0')));
    if (text != _command)
        return false;

    // Bit 0 of the first approval byte is set when the user disabled the entry.
    const std::optional<RegistryValue> approval = readValue(openKey(approvalKey), _appName);
    // A missing mark counts as enabled. With a first byte of 2, bit 0 is clear and the entry is
    // on; with 3 it is set and the entry is off.
    return !approval || approval->data.size() < 2 || (approval->data[0] & 1) == 0;
}

} // namespace velvane::win32
