/*
 * Exercises Win32LoginItem on the real registry of the current user. Small helpers read, write and
 * count raw values directly, so that what the item stores and how it judges existing values are
 * checked independently of its own code. The registry outlives a test, so each one starts with a
 * CleanValues object that removes the item's two values at both ends of its scope. Values under
 * other names and keys made by hand are removed by the test that made them.
 */
#include "host/windows/win32_login_item.h"
#include "test_harness.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <system_error>

using velvane::win32::Win32LoginItem;
using velvane::wintest::ScopedLabel;

namespace {

const std::wstring kName = L"Velvane";
const std::wstring kCommand = L"C:\\Program Files\\Velvane\\Velvane.exe";
// Two tests delete this whole tree to take the approval key away, which deleting its values would
// not do.
const wchar_t* const kApprovalParent =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved";

// Equality covers the type as well as the bytes, so the right bytes stored under the wrong
// registry type do not pass.
struct RawValue
{
    DWORD type = REG_NONE;
    std::vector<int> bytes;
    bool operator==(const RawValue&) const = default;
};

std::string describe(const RawValue& value)
{
    // The call has to be qualified: unqualified, the name would find this function, which does not
    // take a vector.
    return "type " + std::to_string(value.type) + " " + velvane::wintest::describe(value.bytes);
}

// Gives nothing when the value is missing or does not fit in 512 bytes. A value that exists with
// no data gives an empty byte list instead.
std::optional<RawValue> readRaw(const wchar_t* key, const std::wstring& name)
{
    BYTE data[512];
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return RawValue{type, std::vector<int>(data, data + size)};
}

// Creates the key when it is missing. An empty vector stores a value of length zero, which is not
// the same as no value.
void writeRaw(const wchar_t* key, const std::wstring& name, DWORD type, const std::vector<BYTE>& bytes)
{
    REQUIRE(RegSetKeyValueW(HKEY_CURRENT_USER, key, name.c_str(), type, bytes.data(),
                            static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS);
}

void writeText(const wchar_t* key, const std::wstring& name, const std::wstring& text)
{
    const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    // The length includes the terminating NUL, as REG_SZ data should: the 12 characters of
    // C:\other.exe become 13 * 2 = 26 bytes.
    writeRaw(key, name, REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t)));
}

void deleteRaw(const wchar_t* key, const std::wstring& name)
{
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name.c_str());
}

DWORD valueCount(const wchar_t* path)
{
    HKEY key = nullptr;
    // A key that cannot be opened, such as one not yet created, counts as having no values.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    DWORD count = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                     nullptr, nullptr);
    RegCloseKey(key);
    return count;
}

// Lays text out as writeText stores it, terminator included, so a registered command can be
// compared byte for byte.
std::vector<int> textBytes(const std::wstring& text)
{
    const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<int>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
}

// The prefix is reused between runs: every test starts and ends with neither value present.
struct CleanValues
{
    CleanValues() { clear(); }
    ~CleanValues() { clear(); }
    // Static, so that table tests can also call it between rows. Deleting an absent value is
    // harmless because deleteRaw ignores the result.
    static void clear()
    {
        deleteRaw(Win32LoginItem::runKey, kName);
        deleteRaw(Win32LoginItem::approvalKey, kName);
    }
};

} // namespace

VTEST(registerWritesOneRunValueAndOneApprovalValue)
{
    const CleanValues clean;
    // A neighbour in the same key, to show that registering adds exactly one value and
    // unregistering removes no other.
    writeText(Win32LoginItem::runKey, L"OtherProgram", L"C:\\other.exe");
    const DWORD runBefore = valueCount(Win32LoginItem::runKey);
    const Win32LoginItem item(kName, kCommand);

    item.registerItem();
    // The second call must overwrite the value: the count below still allows for just one more
    // than before.
    item.registerItem();

    CHECK_EQ(valueCount(Win32LoginItem::runKey), runBefore + 1);
    CHECK_EQ(valueCount(Win32LoginItem::approvalKey) >= 1, true);
    // The command is stored exactly as given; although the path contains a space, no quotes are
    // added at this level.
    CHECK_EQ(readRaw(Win32LoginItem::runKey, kName), (RawValue{REG_SZ, textBytes(kCommand)}));
    CHECK_EQ(readRaw(Win32LoginItem::approvalKey, kName),
             (RawValue{REG_BINARY, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));
    CHECK(item.isRegistered());

    // Taken while registered, so the check after unregistering shows that exactly one approval
    // value went.
    const DWORD approvalCount = valueCount(Win32LoginItem::approvalKey);
    item.unregisterItem();
    CHECK(!readRaw(Win32LoginItem::runKey, kName));
    CHECK(!readRaw(Win32LoginItem::approvalKey, kName));
    CHECK_EQ(valueCount(Win32LoginItem::runKey), runBefore);
    CHECK_EQ(valueCount(Win32LoginItem::approvalKey), approvalCount - 1);
    CHECK(!item.isRegistered());
    // Other programs' entries are left alone.
    CHECK(readRaw(Win32LoginItem::runKey, L"OtherProgram").has_value());
    // CleanValues knows only the item's own name, so this one has to be removed by hand.
    deleteRaw(Win32LoginItem::runKey, L"OtherProgram");
}

VTEST(unregisterSucceedsWhateverIsMissing)
{
    const CleanValues clean;
    const Win32LoginItem item(kName, kCommand);
    item.unregisterItem(); // nothing there

    writeText(Win32LoginItem::runKey, kName, kCommand);
    item.unregisterItem(); // only the Run value
    CHECK(!readRaw(Win32LoginItem::runKey, kName));

    // No approval key at all, as on a system whose start-up manager never ran.
    RegDeleteTreeW(HKEY_CURRENT_USER, kApprovalParent);
    item.unregisterItem();
    CHECK(!item.isRegistered());
    item.registerItem(); // creates the keys again
    CHECK(item.isRegistered());
}

VTEST(queryFollowsRunTextAndApprovalMark)
{
    const CleanValues clean;
    const Win32LoginItem item(kName, kCommand);
    using Bytes = std::vector<BYTE>;
    // Bit 0 of the first byte decides: 2 is binary 10, bit clear, enabled; 3 is binary 11, bit
    // set, disabled.
    const Bytes enabled{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes disabled{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

    struct Row
    {
        const char* label;
        std::optional<std::wstring> run;
        std::optional<Bytes> approval;
        bool registered;
    };
    // The Run text must equal the command exactly, including case and without extra arguments. An
    // approval counts only from two bytes on: {1, 0} disables the item, while {3} alone is treated
    // like a missing one. The byte 6 is binary 110, so its clear bit 0 leaves the item enabled.
    const Row rows[] = {
        {"run matches, approval missing", kCommand, std::nullopt, true},
        {"run matches, approval enabled", kCommand, enabled, true},
        {"run matches, approval disabled by the user", kCommand, disabled, false},
        {"run matches, approval 1 with bit 0 set", kCommand, Bytes{1, 0}, false},
        {"run matches, approval with bit 0 clear", kCommand, Bytes{6, 0, 0, 0}, true},
        {"run matches, one-byte approval", kCommand, Bytes{3}, true},
        {"run matches, empty approval", kCommand, Bytes{}, true},
        {"program moved", L"D:\\Apps\\Velvane.exe", enabled, false},
        {"different case", L"c:\\program files\\velvane\\velvane.exe", enabled, false},
        {"command with an argument", kCommand + L" --hidden", std::nullopt, false},
        {"no run value", std::nullopt, enabled, false},
        {"nothing", std::nullopt, std::nullopt, false},
    };
    for (const Row& row : rows) {
        const ScopedLabel label(row.label);
        // Each row writes only the values it has, so without this an absent one would be inherited
        // from the row before.
        CleanValues::clear();
        if (row.run)
            writeText(Win32LoginItem::runKey, kName, *row.run);
        if (row.approval)
            writeRaw(Win32LoginItem::approvalKey, kName, REG_BINARY, *row.approval);
        CHECK_EQ(item.isRegistered(), row.registered);
    }

    // A Run value that is not text never matches.
    CleanValues::clear();
    const auto* bytes = reinterpret_cast<const BYTE*>(kCommand.c_str());
    // These are the very bytes of a matching command, so the type alone makes the difference.
    writeRaw(Win32LoginItem::runKey, kName, REG_BINARY, Bytes(bytes, bytes + (kCommand.size() + 1) * 2));
    CHECK(!item.isRegistered());
}

// The registry refuses a lasting key under a volatile one, which makes the approval key impossible
// to create: the failure surfaces with the system's error code.
VTEST(registryFailuresRaiseTheSystemErrorCode)
{
    const CleanValues clean;
    const Win32LoginItem item(kName, kCommand);
    // The tree has to go first: RegCreateKeyExW opens a key that already exists and ignores the
    // volatile option, and the failure would not occur.
    RegDeleteTreeW(HKEY_CURRENT_USER, kApprovalParent);
    HKEY volatileKey = nullptr;
    REQUIRE(RegCreateKeyExW(HKEY_CURRENT_USER, kApprovalParent, 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &volatileKey, nullptr) == ERROR_SUCCESS);
    RegCloseKey(volatileKey);

    // Stays 0 when nothing is thrown, so the comparison after the handler also catches a
    // registration that wrongly succeeds.
    int code = 0;
    try {
        item.registerItem();
    } catch (const std::system_error& e) {
        code = e.code().value();
        CHECK(e.code().category() == std::system_category());
    }
    CHECK_EQ(code, ERROR_CHILD_MUST_BE_VOLATILE);

    // Closing the handle did not remove the volatile key. If it stayed, later registrations in the
    // same session would fail in the same way.
    RegDeleteTreeW(HKEY_CURRENT_USER, kApprovalParent);
}
