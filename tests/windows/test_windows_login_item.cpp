// Start at login as the Windows program ships it: the module's LoginItem from the host
// (WindowsLoginItem), bound the way start-up binds it, over the real registry of the Wine prefix.

#include "domain/app_failure.h"
#include "host/windows/win32_process.h"
#include "host/windows_login_item.h"
#include "tests/support/await.h"

#include <QTest>

#include <windows.h>

#include <optional>

using namespace velvane;

namespace {

const wchar_t* const RunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const ApprovalKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
const wchar_t* const Name = L"Velvane";
// Written with forward slashes, as Qt has paths; the registry text is expected with backslashes
// and in quotes.
const QString Program = QStringLiteral("C:/Users/测试/AppData/Local/Programs/Velvane/Velvane.exe");

// Gives the raw bytes of the value, or nothing when it is missing or longer than 512 bytes. On
// success size holds the number of bytes read, and RRF_NOEXPAND leaves environment variables in
// the text as they were stored.
std::optional<QByteArray> readValue(const wchar_t* key, DWORD* type = nullptr)
{
    BYTE data[512];
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, key, Name, RRF_RT_ANY | RRF_NOEXPAND, type, data, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

std::optional<QString> readText(const wchar_t* key)
{
    DWORD type = REG_NONE;
    const std::optional<QByteArray> bytes = readValue(key, &type);
    if (!bytes || type != REG_SZ)
        return std::nullopt;
    // No length is passed, so the conversion stops at the NUL; RegGetValueW sees to it that a
    // REG_SZ result has one.
    return QString::fromWCharArray(reinterpret_cast<const wchar_t*>(bytes->constData())); // ends with NUL
}

void writeApproval(QByteArray bytes)
{
    QCOMPARE(RegSetKeyValueW(HKEY_CURRENT_USER, ApprovalKey, Name, REG_BINARY, bytes.constData(),
                             static_cast<DWORD>(bytes.size())),
             LSTATUS(ERROR_SUCCESS));
}

// The results are ignored because deleting an absent value reports an error, and absence is the
// state wanted here.
void removeValues()
{
    RegDeleteKeyValueW(HKEY_CURRENT_USER, RunKey, Name);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, ApprovalKey, Name);
}

// Binding comes before any other call: the queries and registrations of an unbound item throw, as
// unboundItemFails checks.
std::shared_ptr<LoginItem> boundItem(const QString& program = Program)
{
    auto item = std::make_shared<WindowsLoginItem>();
    item->bind(QStringLiteral("Velvane"), program);
    return item;
}

} // namespace

class TestWindowsLoginItem : public QObject
{
    Q_OBJECT

    // COM on this thread, as the program has it on its UI thread.
    const velvane::win32::ComApartment _com;

private slots:
    // Qt Test runs init and cleanup around each test function and each data row, so no row sees
    // values left by the one before, and the prefix is left without them even after a failed
    // check.
    void init() { removeValues(); }
    void cleanup() { removeValues(); }

    void registersTheQuotedProgramWithItsApproval();
    void queryFollowsTheApproval_data();
    void queryFollowsTheApproval();
    void unregisteringRemovesBothValues();
    void unboundItemFails();
};

void TestWindowsLoginItem::registersTheQuotedProgramWithItsApproval()
{
    const auto item = boundItem();
    QVERIFY(!test::await(item->isRegistered()));

    test::await(item->registerAtLogin());
    // Registering a second time must neither fail nor change what the checks below read.
    test::await(item->registerAtLogin());
    QCOMPARE(readText(RunKey),
             std::optional<QString>(QStringLiteral("\"C:\\Users\\测试\\AppData\\Local\\Programs"
                                                   "\\Velvane\\Velvane.exe\"")));
    DWORD type = REG_NONE;
    // Twelve bytes are expected: 0x02 followed by eleven zeros.
    QCOMPARE(readValue(ApprovalKey, &type),
             std::optional<QByteArray>(QByteArray("\x02", 1) + QByteArray(11, '\0')));
    QCOMPARE(type, DWORD(REG_BINARY));
    QVERIFY(test::await(item->isRegistered()));

    // The program moved: the value names another copy.
    QVERIFY(!test::await(boundItem(QStringLiteral("D:/Velvane/Velvane.exe"))->isRegistered()));
}

void TestWindowsLoginItem::queryFollowsTheApproval_data()
{
    QTest::addColumn<QByteArray>("approval"); // empty: no approval value
    QTest::addColumn<bool>("registered");
    QTest::newRow("none") << QByteArray() << true;
    QTest::newRow("enabled") << (QByteArray("\x02", 1) + QByteArray(11, '\0')) << true;
    QTest::newRow("disabled by the user") << (QByteArray("\x03", 1) + QByteArray(11, '\0')) << false;
    // Has the first byte of the row above, which means disabled there, but a single byte is too
    // short to count, so the item still reads as registered.
    QTest::newRow("one byte") << QByteArray("\x03", 1) << true;
}

void TestWindowsLoginItem::queryFollowsTheApproval()
{
    QFETCH(QByteArray, approval);
    QFETCH(bool, registered);
    const auto item = boundItem();
    test::await(item->registerAtLogin());
    // Registering writes an approval of its own. It is removed so that the row alone decides the
    // state, and the "none" row really runs without one.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, ApprovalKey, Name);
    if (!approval.isEmpty())
        writeApproval(approval);
    QCOMPARE(test::await(item->isRegistered()), registered);
}

void TestWindowsLoginItem::unregisteringRemovesBothValues()
{
    const auto item = boundItem();
    test::await(item->registerAtLogin());
    test::await(item->unregisterAtLogin());
    QVERIFY(!readValue(RunKey));
    QVERIFY(!readValue(ApprovalKey));
    QVERIFY(!test::await(item->isRegistered()));
    // With both values already gone, unregistering again must still complete without an exception.
    test::await(item->unregisterAtLogin());
}

void TestWindowsLoginItem::unboundItemFails()
{
    WindowsLoginItem item;
    QVERIFY_THROWS_EXCEPTION(std::exception, test::await(item.isRegistered()));
    QVERIFY_THROWS_EXCEPTION(std::exception, test::await(item.registerAtLogin()));
    // Shows that the failed registration stopped before it wrote anything to the Run key.
    QVERIFY(!readValue(RunKey));
}

// A QCoreApplication is enough here, since the tests open no window.
QTEST_GUILESS_MAIN(TestWindowsLoginItem)
#include "test_windows_login_item.moc"
