/*
 * Runs XdgLoginItem against real desktop entry files in a temporary autostart folder. An item is
 * first bound to a name, which decides the file name, and to a program path; registering then
 * writes the entry, unregistering deletes it, and asking reads it back and compares its command
 * with the bound program. Entries written by hand show which ones count as registered. Before each
 * test function and data row, init supplies a fresh folder path, so no entry carries over.
 */
#include "data/xdg_login_item.h"
#include "domain/app_failure.h"
#include "tests/support/await.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace velvane;
using velvane::test::readFile;

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    // The parent folder must exist already; former content is replaced.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Failure is named by the caller and T is deduced from the task. A result of false means that
// nothing was thrown; an exception of another type is not caught and fails the test.
template <typename Failure, typename T> bool raises(QCoro::Task<T> task)
{
    try {
        test::await(std::move(task));
    } catch (const Failure&) {
        return true;
    }
    return false;
}

const QString Program = QStringLiteral("/opt/Velvane/velvane");

} // namespace

class TestLoginItem : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test: Qt's standard locations then point to test folders and not
    // to the user's own configuration.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void unboundFailsEveryCall();
    void registerAndUnregister();
    void programPathsSurviveQuoting_data();
    void programPathsSurviveQuoting();
    void entriesOnDisk_data();
    void entriesOnDisk();
    void movedProgramIsNotRegistered();
    void fileFailuresAreRaised();
    void defaultEntryIsInTheAutostartFolder();

private:
    std::unique_ptr<QTemporaryDir> _dir;
    QString _autostart;
};

void TestLoginItem::init()
{
    // Replacing the pointer deletes the folder of the test before.
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    // Only the path is set. Neither config nor autostart exists yet, so registering has to create
    // both.
    _autostart = _dir->filePath(QStringLiteral("config/autostart"));
}

void TestLoginItem::unboundFailsEveryCall()
{
    XdgLoginItem item(_autostart);
    // Even the question is an error without a program to compare with; it must not be answered
    // with false.
    QVERIFY(raises<GeneralFailure>(item.isRegistered()));
    QVERIFY(raises<GeneralFailure>(item.registerAtLogin()));
    QVERIFY(raises<GeneralFailure>(item.unregisterAtLogin()));
    QVERIFY(!QFileInfo::exists(_autostart));
}

void TestLoginItem::registerAndUnregister()
{
    XdgLoginItem item(_autostart);
    item.bind(QStringLiteral("Velvane"), Program);
    // The bound name is put in lower case for the file: Velvane gives velvane.desktop.
    QCOMPARE(item.entryPath(), _autostart + QStringLiteral("/velvane.desktop"));

    // Unregistering when nothing is registered succeeds.
    test::await(item.unregisterAtLogin());
    QCOMPARE(test::await(item.isRegistered()), false);

    test::await(item.registerAtLogin());
    const QByteArray first = readFile(item.entryPath());
    // Registering again must leave the same bytes, neither a second Exec line nor a second file.
    test::await(item.registerAtLogin());
    QCOMPARE(readFile(item.entryPath()), first);
    // Hidden files are listed too, so a temporary file left under a dotted name would be noticed.
    QCOMPARE(QDir(_autostart).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("velvane.desktop")});
    QCOMPARE(test::await(item.isRegistered()), true);
    // The line ends on both sides make sure that this is the whole line, with no argument after
    // the path.
    QVERIFY(first.contains("\nExec=\"/opt/Velvane/velvane\"\n"));
    QVERIFY(first.startsWith("[Desktop Entry]\n"));

    test::await(item.unregisterAtLogin());
    QVERIFY(!QFileInfo::exists(item.entryPath()));
    QCOMPARE(test::await(item.isRegistered()), false);
}

void TestLoginItem::programPathsSurviveQuoting_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec"); // as written in the file; empty: not checked

    QTest::newRow("plain") << Program << "\"/opt/Velvane/velvane\"";
    QTest::newRow("space") << QStringLiteral("/opt/Velvane App/velvane") << "\"/opt/Velvane App/velvane\"";
    // Two layers of escaping add up. Quoting puts a backslash before the dollar sign and before
    // the backslash; the file format then doubles each backslash, so the dollar sign has two in
    // front and the single backslash becomes four. The percent sign is doubled because it would
    // otherwise start a field code.
    QTest::newRow("dollar, backslash, percent")
        << QStringLiteral("/a$b\\c%d") << QStringLiteral("\"/a\\\\$b\\\\\\\\c%%d\"");
    QTest::newRow("quotes and backtick") << QStringLiteral("/it's \"x\" `y`/v") << "";
    QTest::newRow("field code look-alike") << QStringLiteral("/opt/%f/%U") << "\"/opt/%%f/%%U\"";
    QTest::newRow("line break") << QStringLiteral("/opt/a\nb/v") << "\"/opt/a\\nb/v\"";
    QTest::newRow("non-ASCII") << QStringLiteral("/home/用户/壁纸 😀/velvane") << "";
}

void TestLoginItem::programPathsSurviveQuoting()
{
    QFETCH(QString, program);
    QFETCH(QString, exec);
    // Parsing must undo the quoting and give exactly one argument, so a path with a space is not
    // split.
    QCOMPARE(XdgLoginItem::parseExec(XdgLoginItem::execValue(program)),
             std::optional<QStringList>(QStringList{program}));
    if (!exec.isEmpty())
        QCOMPARE(XdgLoginItem::execValue(program), exec);

    XdgLoginItem item(_autostart);
    // The same path then goes through a real file, which also tests how the text is encoded and
    // how lines are split.
    item.bind(QStringLiteral("Velvane"), program);
    test::await(item.registerAtLogin());
    QCOMPARE(test::await(item.isRegistered()), true);
}

void TestLoginItem::entriesOnDisk_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("registered");

    // Ends with a line break so that rows can append further keys.
    const QByteArray exec = "Exec=\"/opt/Velvane/velvane\"\n";
    QTest::newRow("ours") << ("[Desktop Entry]\nType=Application\n" + exec) << true;
    QTest::newRow("unquoted, hand-written")
        << QByteArray("[Desktop Entry]\nExec = /opt/Velvane/velvane\n") << true;
    QTest::newRow("CRLF and comments")
        << QByteArray("# mine\r\n[Desktop Entry]\r\nExec=/opt/Velvane/velvane\r\n") << true;
    QTest::newRow("hidden") << ("[Desktop Entry]\n" + exec + "Hidden=true\n") << false;
    QTest::newRow("not hidden") << ("[Desktop Entry]\n" + exec + "Hidden=false\n") << true;
    QTest::newRow("switched off in GNOME")
        << ("[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=false\n") << false;
    QTest::newRow("switched on in GNOME")
        << ("[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=true\n") << true;
    // The command must be the bound program and nothing else, so an added argument or field code
    // makes it a different entry.
    QTest::newRow("with an argument")
        << QByteArray("[Desktop Entry]\nExec=\"/opt/Velvane/velvane\" --hidden\n") << false;
    QTest::newRow("with a field code")
        << QByteArray("[Desktop Entry]\nExec=/opt/Velvane/velvane %U\n") << false;
    QTest::newRow("prefix only") << QByteArray("[Desktop Entry]\nExec=/opt/Velvane/velvane-old\n") << false;
    QTest::newRow("open quote") << QByteArray("[Desktop Entry]\nExec=\"/opt/Velvane/velvane\n") << false;
    // Keys count only inside the Desktop Entry group. This holds for Exec here and for Hidden in
    // the next row.
    QTest::newRow("other group") << ("[Desktop Action x]\n" + exec) << false;
    QTest::newRow("Hidden in other group")
        << ("[Desktop Entry]\n" + exec + "[Desktop Action x]\nHidden=true\n") << true;
    QTest::newRow("no Exec") << QByteArray("[Desktop Entry]\nType=Application\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestLoginItem::entriesOnDisk()
{
    QFETCH(QByteArray, entry);
    QFETCH(bool, registered);
    // writeFile cannot create the folder, and entryPath is asked for only after bind, which
    // supplies the file name.
    QVERIFY(QDir().mkpath(_autostart));
    XdgLoginItem item(_autostart);
    item.bind(QStringLiteral("Velvane"), Program);
    writeFile(item.entryPath(), entry);
    QCOMPARE(test::await(item.isRegistered()), registered);

    // Registering replaces whatever was there with an entry that counts.
    test::await(item.registerAtLogin());
    // This includes the rows switched off by Hidden or the GNOME key, so registering must not
    // carry those lines over.
    QCOMPARE(test::await(item.isRegistered()), true);
}

void TestLoginItem::movedProgramIsNotRegistered()
{
    XdgLoginItem before(_autostart);
    before.bind(QStringLiteral("Velvane"), Program);
    test::await(before.registerAtLogin());

    XdgLoginItem after(_autostart);
    // The same name leads to the same file, whose command still points to the old path. The entry
    // exists but would start another program, so it does not count.
    after.bind(QStringLiteral("Velvane"), QStringLiteral("/home/u/Apps/velvane"));
    QCOMPARE(test::await(after.isRegistered()), false);
}

void TestLoginItem::fileFailuresAreRaised()
{
    // A file where the autostart folder must go.
    QVERIFY(QDir().mkpath(_dir->filePath(QStringLiteral("config"))));
    // The folder cannot be created where a file of that name stands.
    writeFile(_autostart, "not a folder");
    XdgLoginItem blocked(_autostart);
    blocked.bind(QStringLiteral("Velvane"), Program);
    QVERIFY(raises<FileSystemFailure>(blocked.registerAtLogin()));

    // A folder where the entry must be.
    const QString other = _dir->filePath(QStringLiteral("other/autostart"));
    QVERIFY(QDir().mkpath(other + QStringLiteral("/velvane.desktop")));
    XdgLoginItem unreadable(other);
    unreadable.bind(QStringLiteral("Velvane"), Program);
    // A missing entry means false, but one that exists and cannot be read raises a failure, so the
    // caller does not take it for unregistered.
    QVERIFY(raises<FileSystemFailure>(unreadable.isRegistered()));
    QVERIFY(raises<FileSystemFailure>(unreadable.registerAtLogin()));
}

void TestLoginItem::defaultEntryIsInTheAutostartFolder()
{
    XdgLoginItem item;
    item.bind(QStringLiteral("Velvane"), Program);
    // Only the path is compared and nothing is registered, so no entry is written outside the
    // temporary folder.
    QCOMPARE(item.entryPath(), QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                   QStringLiteral("/autostart/velvane.desktop"));
}

QTEST_GUILESS_MAIN(TestLoginItem)
#include "test_login_item.moc"
