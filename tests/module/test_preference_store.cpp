/*
 * Tests a preference store that keeps string values in one JSON file, using real files in
 * temporary directories. The tests open a store, wait for its asynchronous writes and then read
 * the file separately, so memory and disk are checked apart. They cover reopening, damaged or
 * blocked files, the order of overlapping writes, undoing failed ones, and closing while a write
 * is pending. Obstacles such as a directory in the file's place cause the failures, and the
 * default location is used under Qt's test mode.
 */
#include "data/preference_store.h"
#include "domain/app_failure.h"
#include "tests/support/await.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

using namespace velvane;
using velvane::test::await;

namespace {

std::shared_ptr<FilePreferenceStore> openStore(const QString& path)
{
    return await(FilePreferenceStore::open(path));
}

// A failed check marks the running test as failed but returns only from this helper, so the caller
// goes on. The file is closed, and its bytes flushed, when the object goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Reads the disk without going through the store. A missing file, broken JSON and a top-level
// array all give an empty object, so callers should check for values and not just for the absence
// of an error.
QJsonObject fileObject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class TestPreferenceStore : public QObject
{
    Q_OBJECT

private slots:
    // Must run before any test asks for a standard path: it moves those locations to test
    // directories. Without it, the default path test would delete the user's real configuration
    // directory.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void valuesLastAcrossOpens()
    {
        QTemporaryDir dir;
        // The folder doesn't exist yet, so the first write has to create it.
        const QString path = dir.filePath(QStringLiteral("nested/prefs.json"));
        // About a million characters followed by a quote, a backslash, a newline and non-ASCII
        // text, so both size and escaping have to survive the trip through JSON.
        const QString big = QString(1 << 20, QLatin1Char('x')) + QStringLiteral("\"\\\n壁纸");
        {
            auto store = openStore(path);
            QVERIFY(!store->getString(QStringLiteral("a")));
            QVERIFY(await(store->setString(QStringLiteral("a"), QStringLiteral("1"))));
            QVERIFY(await(store->setString(QStringLiteral("b"), big)));
            // Overwrites the first value with text that is itself JSON. It must come back as the
            // same string and not become a nested object.
            QVERIFY(await(store->setString(QStringLiteral("a"), QStringLiteral("{\"json\":[1]}"))));
            QCOMPARE(store->getString(QStringLiteral("a")),
                     std::optional<QString>(QStringLiteral("{\"json\":[1]}")));
        }
        // One JSON object of every value.
        const QJsonObject onDisk = fileObject(path);
        // Three writes but two keys: the second write to "a" replaces the first instead of adding
        // an entry.
        QCOMPARE(onDisk.size(), 2);
        QCOMPARE(onDisk.value(QStringLiteral("b")).toString(), big);

        auto reopened = openStore(path);
        QCOMPARE(reopened->getString(QStringLiteral("a")),
                 std::optional<QString>(QStringLiteral("{\"json\":[1]}")));
        QCOMPARE(reopened->getString(QStringLiteral("b")), std::optional<QString>(big));
        QVERIFY(!reopened->getString(QStringLiteral("c")));
    }

    // A damaged file is kept aside and the store opens with what it can read (see also
    // tests/hostile/test_damaged_preferences).
    void damagedFileOpensWithWhatCanBeRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("readsA");
        QTest::newRow("not json") << QByteArray("not json") << false;
        // Here the value itself has no closing quote, so nothing may be returned for "a". In the
        // next row the pair is complete before the cut, so it has to be rescued.
        QTest::newRow("cut short") << QByteArray("{\"a\":\"b") << false;
        QTest::newRow("cut after a value") << QByteArray("{\"a\":\"b\",\"c") << true;
        QTest::newRow("array") << QByteArray("[\"a\"]") << false;
        // Valid JSON, but values must be strings, so this also counts as damage and the number
        // isn't converted.
        QTest::newRow("number value") << QByteArray("{\"a\":1}") << false;
    }

    void damagedFileOpensWithWhatCanBeRead()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readsA);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        writeFile(path, bytes);
        auto store = openStore(path);
        QVERIFY(!store->damagedCopy().isEmpty());
        QCOMPARE(store->getString(QStringLiteral("a")).has_value(), readsA);
        // Damage alone must not block writing; read-only is for a path that can't be read, as in
        // the next test.
        QVERIFY(!store->isReadOnly());
    }

    void unreadableFileOpensReadOnly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        // A directory in the file's place makes reading fail even for root, whom file permissions
        // wouldn't stop.
        QVERIFY(QDir().mkpath(path));
        auto store = openStore(path);
        QVERIFY(store->isReadOnly());
        QVERIFY(!await(store->setString(QStringLiteral("a"), QStringLiteral("b"))));
    }

    // A large first value takes longest to write; the later small ones must still land after it.
    void writesLandInCallOrder()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        auto store = openStore(path);
        // Holds the tasks without waiting, so 81 writes can overlap: the large one and two for
        // each of the 40 rounds. Awaiting each in turn would put them in order and prove nothing.
        std::vector<QCoro::Task<bool>> writes;
        writes.push_back(store->setString(QStringLiteral("k"), QString(4 << 20, QLatin1Char('L'))));
        for (int i = 0; i < 40; ++i) {
            writes.push_back(store->setString(QStringLiteral("k"), QString::number(i)));
            writes.push_back(store->setString(QStringLiteral("other"), QString::number(i)));
        }
        // Reads see the newest value at once.
        QCOMPARE(store->getString(QStringLiteral("k")), std::optional<QString>(QStringLiteral("39")));
        for (auto& write : writes)
            QVERIFY(await(std::move(write)));
        QCOMPARE(store->getString(QStringLiteral("k")), std::optional<QString>(QStringLiteral("39")));
        const QJsonObject onDisk = fileObject(path);
        // If the 4 MiB value landed last, this would find a long run of L instead of 39. The
        // second key shows that writes to different keys don't undo each other.
        QCOMPARE(onDisk.value(QStringLiteral("k")).toString(), QStringLiteral("39"));
        QCOMPARE(onDisk.value(QStringLiteral("other")).toString(), QStringLiteral("39"));
    }

    void failedWriteIsTakenBack_data()
    {
        QTest::addColumn<bool>("parentIsFile");
        QTest::newRow("directory where the file goes") << false;
        QTest::newRow("file where the directory goes") << true;
    }

    void failedWriteIsTakenBack()
    {
        QFETCH(bool, parentIsFile);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("config"));
        const QString path = folder + QStringLiteral("/prefs.json");
        auto store = openStore(path);
        // Creates the folder and the file, and leaves "1" as the last value known to be saved. The
        // failing writes must fall back to it.
        QVERIFY(await(store->setString(QStringLiteral("a"), QStringLiteral("1"))));

        // Root ignores permissions, so the write is blocked by what stands in the way.
        if (parentIsFile) {
            QVERIFY(QDir(folder).removeRecursively());
            writeFile(folder, "not a directory");
        } else {
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir().mkpath(path));
        }
        // Two failures overlap on purpose. Key "b" had no earlier value and must vanish, while "a"
        // must return to "1" and not stay at "9".
        QCoro::Task<bool> failingNew = store->setString(QStringLiteral("b"), QStringLiteral("2"));
        QCoro::Task<bool> failingOld = store->setString(QStringLiteral("a"), QStringLiteral("9"));
        // No read in between: a write that fails before setString returns is already taken back.
        QVERIFY(!await(std::move(failingNew)));
        QVERIFY(!await(std::move(failingOld)));
        QVERIFY(!store->getString(QStringLiteral("b")));
        QCOMPARE(store->getString(QStringLiteral("a")), std::optional<QString>(QStringLiteral("1")));

        // Clears the obstacle so that the same store object can write again, without being
        // reopened.
        if (parentIsFile)
            QVERIFY(QFile::remove(folder));
        else
            QVERIFY(QDir(path).removeRecursively());
        QVERIFY(await(store->setString(QStringLiteral("c"), QStringLiteral("3"))));
        // The failed values do not ride along with a later successful write.
        const QJsonObject onDisk = fileObject(path);
        // The old file was removed above, so finding "a" here shows that a write saves all current
        // values and not just the changed key. The exact comparison also rules out a leftover "b".
        QCOMPARE(onDisk, (QJsonObject{{QStringLiteral("a"), QStringLiteral("1")},
                                      {QStringLiteral("c"), QStringLiteral("3")}}));
    }

    void lastWriteSurvivesClosing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        auto store = openStore(path);
        QCoro::Task<bool> write = store->setString(QStringLiteral("a"), QString(2 << 20, QLatin1Char('z')));
        store.reset();
        // Read before the write is awaited, so dropping the store must itself leave the complete
        // 2097152-character value on disk. Awaiting first would hide a close that returns too
        // early.
        QCOMPARE(fileObject(path).value(QStringLiteral("a")).toString().size(), 2 << 20);
        // The task outlives the test's reference to the store and must still report success.
        QVERIFY(await(std::move(write)));
    }

    void openRemovesWhatACrashLeft()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        writeFile(path, "{\"a\":\"1\"}");
        // Names that look like leftovers but must stay: one belongs to another file, and the
        // others have five or three characters after the last dot where the removed ones have six.
        // The list is in name order because entryList sorts that way, and the comparison below
        // depends on it.
        const QStringList kept{QStringLiteral("other.json.AbC123"), QStringLiteral("prefs.json"),
                               QStringLiteral("prefs.json.AbC12"), QStringLiteral("prefs.json.bak")};
        // The real file is skipped, so its good content isn't replaced by the cut-off text given
        // to the others.
        for (const QString& name :
             kept + QStringList{QStringLiteral("prefs.json.AbC123"), QStringLiteral("prefs.json.zz9ZZ9")})
            if (name != QStringLiteral("prefs.json"))
                writeFile(dir.filePath(name), "{\"a\":");
        auto store = openStore(path);
        QCOMPARE(store->getString(QStringLiteral("a")), std::optional<QString>(QStringLiteral("1")));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), kept);
    }

    void defaultPathIsInConfigDirectory()
    {
        const QString path = FilePreferenceStore::defaultPath();
        const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        QVERIFY(!config.isEmpty());
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(config).absoluteFilePath());
        // Removes what an earlier run may have left, so the write below has to create the
        // directory itself. The same call at the end leaves nothing for the next run.
        QDir(config).removeRecursively();
        auto store = openStore(path);
        QVERIFY(await(store->setString(QStringLiteral("a"), QStringLiteral("1"))));
        QVERIFY(QFileInfo::exists(path));
        QDir(config).removeRecursively();
    }
};

// Starts a core application without a GUI, which is enough for files and an event loop.
QTEST_GUILESS_MAIN(TestPreferenceStore)
#include "test_preference_store.moc"
