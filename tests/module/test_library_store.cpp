/*
 * Checks how LibraryStore keeps a library on disk: a JSON document, a journal of later changes
 * beside it, and an older layout under one preference key. A typical test builds a Fixture, saves
 * snapshots through one store and reads them back through a new one, so what is compared has come
 * from storage and not from memory. Preferences are faked in memory, with a log of writes and
 * removals, except in the last test, which uses the real file store. Damage is made by hand, and
 * the tests expect an unreadable result, an untouched original and a copy before the next save.
 */
#include "data/library_store.h"
#include "data/preference_store.h"
#include "domain/app_failure.h"
#include "tests/support/await.h"
#include "tests/support/files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <coroutine>
#include <functional>
#include <vector>

using namespace velvane;
using velvane::test::await;
using velvane::test::readFile;

namespace {

// These repeat the store's messages word for word: the first is expected in readError, the other
// two come out of failureMessage when a save throws. A change of wording in the store has to be
// made here as well.
const QString kUnreadable = QStringLiteral("本地记录读取失败，原始记录已保留。请重启或检查本机存储。");
const QString kBackupFailed = QStringLiteral("无法备份损坏的记录，已停止保存以保护原数据。");
const QString kSaveFailed = QStringLiteral("本地记录保存失败，请检查磁盘空间。");

// Test JSON is written with single quotes (moc cannot read raw string literals).
QString json(const char* text)
{
    // Each apostrophe becomes a double quote, so the text cannot hold an apostrophe of its own
    // inside a value.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// A write the test lets finish when it wants to.
class Hold
{
public:
    void release()
    {
        // The flag is set first, so a wait that starts later does not suspend. The handle is taken
        // out before it is resumed because resume runs the coroutine inside this call; a second
        // release then finds nothing to resume.
        _released = true;
        if (auto waiter = std::exchange(_waiter, {}))
            waiter.resume();
    }

    // The awaiter only points at the hold: co_await on a plain awaitable object awaits a copy of it
    // (QCoro 0.8 with GCC 12).
    auto wait()
    {
        struct Awaiter
        {
            Hold* hold;
            bool await_ready() const noexcept { return hold->_released; }
            // There is room for one waiter and a second would replace the first, so setString
            // makes a new Hold for each held write.
            void await_suspend(std::coroutine_handle<> waiter) { hold->_waiter = waiter; }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
    bool _released = false;
    std::coroutine_handle<> _waiter;
};

// A preference store in memory whose writes can be held, failed or made to throw.
class FakePreferences final : public PreferenceStore
{
public:
    enum class Outcome { Store, Fail, Throw };

    // An absent key gives nullopt, while a key stored with empty text gives an optional that holds
    // a value. The "empty text" row of unreadableDocument needs that difference: the first is a
    // new library, the second a damaged one.
    std::optional<QString> getString(const QString& key) const override
    {
        if (auto it = values.constFind(key); it != values.constEnd())
            return *it;
        return std::nullopt;
    }

    // Key and value are taken by value because the coroutine may suspend, and references to a
    // caller's temporaries could be gone when it resumes.
    QCoro::Task<bool> setString(QString key, QString value) override
    {
        // The attempt is logged before its outcome is known, so started also counts writes that
        // fail or throw, and its size is the number handed to decide.
        started.append(key);
        // The outcome is settled before any hold, so changing decide while a write is held does
        // not alter that write.
        const Outcome outcome = decide ? decide(key, started.size()) : Outcome::Store;
        if (holdWrites) {
            // The list and the coroutine frame share ownership, so the hold outlives the
            // suspension even if the list is cleared meanwhile.
            auto hold = std::make_shared<Hold>();
            holds.push_back(hold);
            co_await hold->wait();
        }
        // Both failures leave before the insert, so the old value under the key survives them. The
        // exception reaches whoever awaits the task.
        if (outcome == Outcome::Throw)
            throw FileSystemFailure(QStringLiteral("write"), QStringLiteral("/prefs"));
        if (outcome == Outcome::Fail)
            co_return false;
        values.insert(key, value);
        stored.append({key, value});
        co_return true;
    }

    QCoro::Task<bool> remove(QString key) override
    {
        values.remove(key);
        // Logged whether or not the key existed, so comparing the log with a one-element list also
        // proves that no second removal was asked for.
        removed.append(key);
        co_return true;
    }

    QStringList recoveryKeys() const
    {
        QStringList keys;
        // QHash has no fixed iteration order, so tests check that there is exactly one recovery
        // key before they take the first.
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            if (it.key().startsWith(LibraryStore::recoveryPrefix))
                keys.append(it.key());
        return keys;
    }

    QHash<QString, QString> values;
    // Keys in the order writes were asked for, and (key, value) in the order they were stored.
    QStringList started;
    QList<QPair<QString, QString>> stored;
    QStringList removed;
    // Called with the key and the 1-based number of the write.
    std::function<Outcome(const QString&, qsizetype)> decide;
    bool holdWrites = false;
    std::vector<std::shared_ptr<Hold>> holds;
};

// The url follows from n and the id from the url, so the same n stands for the same picture in
// different snapshots, also after a test has moved or changed it.
Wallpaper record(int n, bool favorite = false)
{
    const QString url = QStringLiteral("https://img.example/") + QString::number(n) + QStringLiteral(".jpg");
    return Wallpaper(Wallpaper::idFor(url), url, QStringLiteral("壁纸 ") + QString::number(n),
                     QStringLiteral("QORV"), 1920, 1080,
                     QStringLiteral("/media/") + QString::number(n) + QStringLiteral(".png"), std::nullopt,
                     favorite, false);
}

// Items are numbered from 0 with the even ones as favourites, and cached records from 1000. For
// example, snapshot(5, 3) has items 0 to 4, of which 0, 2 and 4 are favourites, and cached records
// 1000 to 1002. The two lists share no record as long as there are at most 1000 items.
LibrarySnapshot snapshot(int items, int cached = 0, AppSettings settings = {})
{
    QList<Wallpaper> a, b;
    for (int i = 0; i < items; ++i)
        a.append(record(i, i % 2 == 0));
    for (int i = 0; i < cached; ++i)
        b.append(record(1000 + i));
    return LibrarySnapshot(a, b, settings);
}

// Comparing JSON text covers each field that toJson writes as well as the order of the records,
// and a mismatch is printed in readable form.
QString text(const QList<Wallpaper>& records)
{
    QJsonArray array;
    for (const Wallpaper& w : records)
        array.append(w.toJson());
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// The desktop assignment is not compared here; desktopAssignmentComesAndGoes checks it separately.
// A QCOMPARE that fails in a helper returns from the helper only, so the calling test is marked as
// failed but runs on.
void compareSnapshots(const LibrarySnapshot& actual, const LibrarySnapshot& expected)
{
    QCOMPARE(text(actual.items()), text(expected.items()));
    QCOMPARE(text(actual.cached()), text(expected.cached()));
    QCOMPARE(actual.settings().toJson(), expected.settings().toJson());
    QCOMPARE(actual.readError(), expected.readError());
}

// Damage is reported through the snapshot and not by an exception: both lists are empty, the
// settings are the defaults, and readError holds the message.
void verifyUnreadable(const LibrarySnapshot& s)
{
    QVERIFY(s.items().isEmpty());
    QVERIFY(s.cached().isEmpty());
    QCOMPARE(s.settings().toJson(), AppSettings().toJson());
    QCOMPARE(s.readError(), std::optional<QString>(kUnreadable));
}

// The library as the layout before kept it: one JSON text under a preference key.
QString legacyDocument(const LibrarySnapshot& s)
{
    // The lists pass through text() and back because a QJsonArray is needed here. The root has
    // neither a generation nor a readError.
    const QJsonObject root{
        {QStringLiteral("items"), QJsonDocument::fromJson(text(s.items()).toUtf8()).array()},
        {QStringLiteral("cached"), QJsonDocument::fromJson(text(s.cached()).toUtf8()).array()},
        {QStringLiteral("settings"), s.settings().toJson()}};
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

void writeBytes(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    // The folder must already exist, since QFile does not create it. With the default mode the
    // former content of the file is dropped.
    QVERIFY(file.open(mode));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A library directory in a temporary folder, with a store over it and fake preferences.
struct Fixture
{
    // Must stay ahead of directory, whose initialiser calls it: members are initialised in the
    // order of their declaration. The folder is deleted together with the fixture.
    QTemporaryDir dir;
    std::shared_ptr<FakePreferences> prefs = std::make_shared<FakePreferences>();
    QString directory = dir.filePath(QStringLiteral("library"));

    // Each call makes a new store over the same preferences and directory, which acts as a restart
    // of the program: nothing an earlier store kept in memory can help it.
    LibraryStore store() const { return LibraryStore(prefs, directory); }
    QString document() const { return directory + QStringLiteral("/library.json"); }
    QString journal() const { return directory + QStringLiteral("/library.journal"); }
    QStringList files() const { return QDir(directory).entryList(QDir::Files, QDir::Name); }
    // Counts line ends, so a last line that was cut short is not included.
    int journalLines() const { return int(readFile(journal()).count('\n')); }
};

// An empty result means that the task succeeded. The task has to be moved in, and an exception of
// whatever type is turned into the text that failureMessage gives for it.
QString failureOf(QCoro::Task<> task)
{
    try {
        await(std::move(task));
    } catch (...) {
        return failureMessage(std::current_exception());
    }
    return {};
}

} // namespace

class TestLibraryStore : public QObject
{
    Q_OBJECT

private slots:
    void nothingStored()
    {
        Fixture f;
        LibraryStore store = f.store();
        // Reading an empty place is no error and creates nothing, not even the directory's files.
        compareSnapshots(store.read(), LibrarySnapshot::empty());
        QVERIFY(f.files().isEmpty());

        await(store.save(snapshot(1)));
        // The first save already writes both files, because the journal needs its header line. The
        // names are sorted, so library.journal comes before library.json.
        QCOMPARE(f.files(), (QStringList{LibraryStore::journalName, LibraryStore::documentName}));
        QVERIFY(f.prefs->started.isEmpty());
        QVERIFY(f.prefs->removed.isEmpty());
    }

    void documentText()
    {
        Fixture f;
        const Wallpaper w(QStringLiteral("id1"), QStringLiteral("https://a.example/1.jpg"),
                          QStringLiteral("t"), QStringLiteral("QORV"), 10, 20, std::nullopt, std::nullopt,
                          false, false);
        await(f.store().save(LibrarySnapshot({w}, {}, AppSettings().copyWith({.dark = true}))));
        // Pins the exact bytes, key order included: items stand before cached and id before url. A
        // QJsonObject sorts its keys, so building the document from a single one would fail here.
        QCOMPARE(QString::fromUtf8(readFile(f.document())),
                 json("{'items':[{'id':'id1','url':'https://a.example/1.jpg','title':'t','source':'QORV',"
                      "'width':10,'height':20,'localPath':null,'exportPath':null,'favorite':false,"
                      "'imported':false}],'cached':[],'currentId':null,'generation':1,'nextChange':null,"
                      "'settings':{'closeToTray':true,"
                      "'dark':true,'downloadDirectory':'','downloadDirectoryBookmark':'','fit':'fill',"
                      "'resolution':'1920x1080','rotationEnabled':false,'rotationMinutes':60,'"
                      "rotationPerScreen':false,"
                      "'rotationRandom':true}}"));
        // The header repeats the document's generation, which is how a reader can tell that the
        // journal belongs to this document.
        QCOMPARE(readFile(f.journal()), QByteArray("{\"generation\":1}\n"));
    }

    void roundTrip()
    {
        Fixture f;
        LibraryStore store = f.store();
        const LibrarySnapshot written =
            snapshot(5, 3, AppSettings().copyWith({.fit = QStringLiteral("center"), .rotationMinutes = 15}));
        await(store.save(written));
        compareSnapshots(f.store().read(), written);

        // readError is never stored.
        await(store.save(LibrarySnapshot({record(1)}, {}, AppSettings(), QStringLiteral("old message"))));
        // The message describes one read, so saving a snapshot that carries it must not make the
        // next read look damaged.
        QVERIFY(!f.store().read().readError());
    }

    // Each change after the first save is one journal line; the document stays as it was written, and a
    // fresh store reads the change back. A change of order that lines do not express writes the
    // document anew.
    void changesGoToTheJournal_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("journaled");
        QTest::newRow("favourite moved to the front") << 0 << true;
        QTest::newRow("imports at the front") << 1 << true;
        QTest::newRow("records removed") << 2 << true;
        QTest::newRow("record changed in place") << 3 << true;
        QTest::newRow("settings and discover cache") << 4 << true;
        QTest::newRow("order reversed") << 5 << false;
        QTest::newRow("everything removed") << 6 << true;
    }

    void changesGoToTheJournal()
    {
        QFETCH(int, change);
        QFETCH(bool, journaled);
        Fixture f;
        LibraryStore store = f.store();
        const LibrarySnapshot first = snapshot(40, 2);
        await(store.save(first));
        const QByteArray document = readFile(f.document());

        QList<Wallpaper> items = first.items();
        QList<Wallpaper> cached = first.cached();
        AppSettings settings = first.settings();
        switch (change) {
        case 0:
            // Record 17 is odd and so no favourite; it becomes one and moves to the front in a
            // single save, which must fit on one line.
            items.move(17, 0);
            items[0] = items[0].copyWith({.favorite = !items[0].favorite()});
            break;
        case 1:
            // The front becomes 500, 501, 0, 1 and so on. Index 30 then holds record 28, and
            // moving it to index 1 gives 500, 28, 501, 0: a known record between two new ones.
            items.prepend(record(501));
            items.prepend(record(500));
            items.move(30, 1);
            break;
        case 2:
            // Removed from the back so that the earlier indexes do not shift: records 39, 20 and 0
            // go.
            items.removeAt(39);
            items.removeAt(20);
            items.removeAt(0);
            break;
        case 3:
            // The position stays the same here, so the line must be able to replace a record
            // without moving it to the front.
            items[12] = items[12].copyWith({.exportPath = QStringLiteral("/saved/12.png")});
            break;
        case 4:
            settings = settings.copyWith({.dark = true});
            cached = {record(900)};
            break;
        case 5:
            std::reverse(items.begin(), items.end());
            break;
        case 6:
            items.clear();
            break;
        }
        const LibrarySnapshot second(items, cached, settings);
        await(store.save(second));
        compareSnapshots(f.store().read(), second);
        // A journaled change leaves the document byte for byte as it was and the journal with two
        // lines, the header and the change. After a rewrite the journal holds a new header only.
        QCOMPARE(readFile(f.document()) == document, journaled);
        QCOMPARE(f.journalLines(), journaled ? 2 : 1);

        // A store that read the journal goes on from it.
        LibraryStore next = f.store();
        items.prepend(record(700));
        await(next.save(LibrarySnapshot(items, cached, settings)));
        compareSnapshots(f.store().read(), LibrarySnapshot(items, cached, settings));
    }

    // The screens' pictures go with the library; once none is assigned, none comes back.
    void desktopAssignmentComesAndGoes()
    {
        Fixture f;
        LibraryStore store = f.store();
        await(store.save(snapshot(3)));
        const DesktopAssignment assigned = DesktopAssignment().onAll(
            AssignedPicture{.id = QStringLiteral("a"), .path = QStringLiteral("/a.png")});
        await(store.save(snapshot(3).withDesktop(assigned)));
        QVERIFY(f.store().read().desktop() == assigned);
        await(store.save(snapshot(3)));
        // Asked for directly, because the comparison below would not notice an assignment left
        // over from the save before.
        QVERIFY(f.store().read().desktop().isEmpty());
        compareSnapshots(f.store().read(), snapshot(3));
    }

    // A journal that has grown to half the document is folded into it: the document is written anew
    // and the journal starts over.
    void journalIsCompacted()
    {
        Fixture f;
        LibraryStore store = f.store();
        LibrarySnapshot current = snapshot(1200);
        await(store.save(current));
        const qint64 document = QFileInfo(f.document()).size();
        int saves = 0;
        // The first document carries generation 1, and a rewrite raises it, which ends the loop.
        // The comma keeps numbers such as 10 from matching.
        while (readFile(f.document()).contains("\"generation\":1,")) {
            QList<Wallpaper> items = current.items();
            // The last record goes to the front with its favourite flag turned, a change that fits
            // on a journal line, so the journal grows with each save.
            items.move(items.size() - 1, 0);
            items[0] = items[0].copyWith({.favorite = !items[0].favorite()});
            current = LibrarySnapshot(items, {}, AppSettings());
            await(store.save(current));
            QVERIFY2(++saves < 5000, "the journal was never folded into the document");
            // The limit is the larger of 262144 bytes and half the first document, so a small
            // library is not rewritten for a journal that is still short. It must hold after each
            // save, including the one that folds.
            QVERIFY(QFileInfo(f.journal()).size() <= std::max<qint64>(1 << 18, document / 2));
        }
        // A store that rewrote the document on nearly each save would also leave the loop, but far
        // too early; this rules it out.
        QVERIFY2(saves > 100, qPrintable(QString::number(saves)));
        QCOMPARE(f.journalLines(), 1);
        compareSnapshots(f.store().read(), current);
    }

    // A library in the layout before reads back whole from the preference key, moves into the directory
    // at once (keeping document keys this program does not know), and the key is removed.
    void legacyLayoutIsMigrated()
    {
        Fixture f;
        const LibrarySnapshot old = snapshot(30, 4, AppSettings().copyWith({.dark = true}));
        QString text = legacyDocument(old);
        // Inserted just before the closing brace, which makes it one more key of the root object.
        text.insert(text.size() - 1, json(",'later':{'a':1}"));
        f.prefs->values.insert(LibraryStore::documentKey, text);
        compareSnapshots(f.store().read(), old);

        LibraryStore store = f.store();
        await(store.preload());
        compareSnapshots(store.read(), old);
        // The key may go after preload has returned, so this runs the event loop and tries again
        // until the removal shows up or the time runs out.
        QTRY_COMPARE(f.prefs->removed, QStringList{LibraryStore::documentKey});
        QVERIFY(!f.prefs->getString(LibraryStore::documentKey));
        QVERIFY(f.prefs->recoveryKeys().isEmpty());
        compareSnapshots(f.store().read(), old);
        QVERIFY(readFile(f.document()).contains(json("'later':{'a':1}").toUtf8()));

        // Once moved, the directory is what counts, even when a stale key is found again.
        f.prefs->values.insert(LibraryStore::documentKey, json("{}"));
        compareSnapshots(f.store().read(), old);
    }

    // Each row spoils one thing, and a single bad record or setting makes the whole library
    // unreadable. The record with only an id is a valid one: in the cached row the fault is the
    // second record, which has a url but no id.
    void unreadableDocument_data()
    {
        QTest::addColumn<QString>("stored");
        const char* settings = "'settings':{}";
        const auto row = [](const char* name, const QString& stored) { QTest::newRow(name) << stored; };
        row("empty object", json("{}"));
        row("empty text", QString());
        row("not json", json("{'items':["));
        row("array", json("[]"));
        row("no settings", json("{'items':[],'cached':[]}"));
        row("no cached", json("{'items':[],") + json(settings) + QLatin1Char('}'));
        row("items not array", json("{'items':{},'cached':[],") + json(settings) + QLatin1Char('}'));
        row("item not object", json("{'items':[1],'cached':[],") + json(settings) + QLatin1Char('}'));
        row("settings not object", json("{'items':[],'cached':[],'settings':[]}"));
        row("cached record without id",
            json("{'items':[{'id':'a'}],'cached':[{'id':'b'},{'url':'https://x.example/c.jpg'}],") +
                json(settings) + QLatin1Char('}'));
        row("item with number title",
            json("{'items':[{'id':'a','title':3}],'cached':[],") + json(settings) + QLatin1Char('}'));
        row("non-string directory", json("{'items':[],'cached':[],'settings':{'downloadDirectory':1}}"));
    }

    // In either layout: reading leaves the damaged text alone.
    void unreadableDocument()
    {
        QFETCH(QString, stored);
        Fixture f;
        f.prefs->values.insert(LibraryStore::documentKey, stored);
        verifyUnreadable(f.store().read());
        // The read neither moves the damaged value into the directory nor copies it; a recovery
        // copy is left to the next save.
        QCOMPARE(*f.prefs->getString(LibraryStore::documentKey), stored);
        QVERIFY(f.prefs->started.isEmpty());
        QVERIFY(f.files().isEmpty());

        // No save has run, so the directory does not exist yet. The damaged key is still in place,
        // and now the same text also stands in the document.
        QVERIFY(QDir().mkpath(f.directory));
        writeBytes(f.document(), stored.toUtf8());
        verifyUnreadable(f.store().read());
        QCOMPARE(readFile(f.document()), stored.toUtf8());
    }

    // Not each odd value is damage: a width given as text is converted, an unknown fit falls back
    // to fill, and an unknown root key is ignored. The other settings keep their stored values.
    void lenientSettings()
    {
        Fixture f;
        f.prefs->values.insert(
            LibraryStore::documentKey,
            json("{'items':[{'id':'a','width':'640'}],'cached':[],'settings':{'fit':'tile',"
                 "'dark':true},'extra':1}"));
        const LibrarySnapshot s = f.store().read();
        QVERIFY(!s.readError());
        QCOMPARE(s.items().size(), 1);
        QCOMPARE(s.items().first().width(), 640);
        QCOMPARE(s.settings().fit(), QStringLiteral("fill"));
        QCOMPARE(s.settings().dark(), true);
    }

    // A damaged preference value is copied to a recovery key before the library moves on; a second
    // save makes no further copy.
    void legacyRecoveryCopyBeforeOverwrite()
    {
        Fixture f;
        // The cached record has no id, which condemns the text although its item is valid.
        const QString damaged = json("{'items':[{'id':'a'}],'cached':[{'title':'x'}],'settings':{}}");
        f.prefs->values.insert(LibraryStore::documentKey, damaged);
        LibraryStore store = f.store();
        verifyUnreadable(store.read());

        // The two times enclose the save, so the number at the end of the recovery key must lie
        // between them.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        await(store.save(snapshot(2)));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        const QStringList copies = f.prefs->recoveryKeys();
        QCOMPARE(copies.size(), 1);
        QCOMPARE(f.prefs->values.value(copies.first()), damaged);
        const QString millis = copies.first().mid(LibraryStore::recoveryPrefix.size());
        QVERIFY(!millis.startsWith(QLatin1Char('0')));
        bool ok = false;
        const qint64 at = millis.toLongLong(&ok);
        // Writing the number back must give the same text, which rejects a plus sign or blanks
        // that toLongLong would accept.
        QVERIFY(ok && QString::number(at) == millis);
        QVERIFY(at >= before && at <= after);
        QCOMPARE(f.prefs->removed, QStringList{LibraryStore::documentKey});
        compareSnapshots(store.read(), snapshot(2));

        await(store.save(snapshot(3)));
        // A new store does not remember that a copy was made; it makes no other because the
        // damaged key is gone and the directory is readable.
        await(f.store().save(snapshot(4)));
        QCOMPARE(f.prefs->recoveryKeys().size(), 1);
        compareSnapshots(f.store().read(), snapshot(4));
    }

    // When the copy cannot be stored, the save fails and the damaged value stays; every later save tries
    // the copy again, and a failed save never blocks the next one.
    void failedRecoveryCopyKeepsDocument()
    {
        Fixture f;
        f.prefs->values.insert(LibraryStore::documentKey, json("{}"));
        bool failCopies = true;
        // failCopies is captured by reference, so switching it off below takes effect in the store
        // already in use.
        f.prefs->decide = [&](const QString& key, qsizetype) {
            return failCopies && key.startsWith(LibraryStore::recoveryPrefix)
                       ? FakePreferences::Outcome::Fail
                       : FakePreferences::Outcome::Store;
        };
        LibraryStore store = f.store();

        // Both saves are requested before either is awaited. The second must make its own attempt
        // at the copy and report its own failure.
        QCoro::Task<> first = store.save(snapshot(1));
        QCoro::Task<> second = store.save(snapshot(2));
        QCOMPARE(failureOf(std::move(first)), kBackupFailed);
        QCOMPARE(failureOf(std::move(second)), kBackupFailed);
        QCOMPARE(*f.prefs->getString(LibraryStore::documentKey), json("{}"));
        QVERIFY(f.files().isEmpty());

        failCopies = false;
        await(store.save(snapshot(1)));
        // Two failed copies and one that was stored. The library itself goes to the directory, so
        // it adds no preference write.
        QCOMPARE(f.prefs->started.size(), 3);
        QCOMPARE(f.prefs->recoveryKeys().size(), 1);
        QCOMPARE(f.prefs->values.value(f.prefs->recoveryKeys().first()), json("{}"));
        compareSnapshots(store.read(), snapshot(1));
    }

    // Damaged files read as unreadable and are copied aside, byte for byte, before the next save
    // replaces them. A partial last journal line (an append cut short) is not damage: it is ignored
    // and cut off by the next append.
    void damagedFiles_data()
    {
        QTest::addColumn<QByteArray>("journal");
        QTest::addColumn<bool>("damaged");
        // The document under test has generation 1. The line is valid JSON, but its record has no
        // id.
        QTest::newRow("bad line") << QByteArray("{\"generation\":1}\n{\"front\":[{\"title\":\"x\"}]}\n")
                                  << true;
        QTest::newRow("line not json") << QByteArray("{\"generation\":1}\nxyz\n{}\n") << true;
        // A journal ahead of its document is damage, since the document it builds on is not there.
        // One that is behind, as in the last row, is skipped whole, so its invalid remove entry
        // does no harm.
        QTest::newRow("newer generation") << QByteArray("{\"generation\":2}\n") << true;
        // The line end makes this a finished line with nothing in it, unlike the partial header
        // below, which has no line end.
        QTest::newRow("empty first line") << QByteArray("\n") << true;
        QTest::newRow("partial last line") << QByteArray("{\"generation\":1}\n{\"remove\":[\"") << false;
        QTest::newRow("partial header") << QByteArray("{\"gener") << false;
        QTest::newRow("older generation") << QByteArray("{\"generation\":0}\n{\"remove\":[1]}\n") << false;
    }

    void damagedFiles()
    {
        QFETCH(QByteArray, journal);
        QFETCH(bool, damaged);
        Fixture f;
        await(f.store().save(snapshot(3)));
        writeBytes(f.journal(), journal);
        const QByteArray document = readFile(f.document());

        const LibrarySnapshot read = f.store().read();
        if (!damaged) {
            compareSnapshots(read, snapshot(3));
            LibraryStore store = f.store();
            // If the partial line were not cut off, the next line would be joined to it and the
            // two would read as one broken line.
            await(store.save(snapshot(4)));
            compareSnapshots(f.store().read(), snapshot(4));
            QCOMPARE(f.files().size(), 2);
            return;
        }
        verifyUnreadable(read);
        QCOMPARE(readFile(f.journal()), journal);

        LibraryStore store = f.store();
        await(store.save(snapshot(5)));
        compareSnapshots(f.store().read(), snapshot(5));
        const QStringList copies = QDir(f.directory).entryList({QStringLiteral("library.recovery.*")});
        // Both files are copied although only the journal is damaged, because the save replaces
        // both. Sorted by name, the journal's copy comes first.
        QCOMPARE(copies.size(), 2);
        QVERIFY(copies[0].endsWith(QStringLiteral(".journal")) &&
                copies[1].endsWith(QStringLiteral(".json")));
        QCOMPARE(readFile(f.directory + QLatin1Char('/') + copies[0]), journal);
        QCOMPARE(readFile(f.directory + QLatin1Char('/') + copies[1]), document);

        await(store.save(snapshot(6)));
        QCOMPARE(QDir(f.directory).entryList({QStringLiteral("library.recovery.*")}).size(), 2);
    }

    // A journal without its document is damage too, and so is a document that does not parse.
    void damagedDocument()
    {
        Fixture f;
        await(f.store().save(snapshot(3)));
        // Only the journal is left, and its changes have no document to apply to, so this must not
        // pass for a new library.
        QVERIFY(QFile::remove(f.document()));
        verifyUnreadable(f.store().read());
        writeBytes(f.document(), "{\"items\":[");
        verifyUnreadable(f.store().read());

        await(f.store().save(snapshot(2)));
        compareSnapshots(f.store().read(), snapshot(2));
        QCOMPARE(QDir(f.directory).entryList({QStringLiteral("library.recovery.*")}).size(), 2);
    }

    // A directory where a file must go makes the save fail with the store's message; the next save
    // after the way is clear succeeds.
    void writeFailures()
    {
        Fixture f;
        LibraryStore store = f.store();
        await(store.save(snapshot(1)));
        // Both paths are blocked, so the save can succeed neither by appending a line nor by
        // writing the document anew.
        QVERIFY(QFile::remove(f.journal()));
        QVERIFY(QDir().mkpath(f.journal()));
        QVERIFY(QFile::remove(f.document()));
        QVERIFY(QDir().mkpath(f.document()));
        QCOMPARE(failureOf(store.save(snapshot(2))), kSaveFailed);

        QVERIFY(QDir(f.journal()).removeRecursively());
        QVERIFY(QDir(f.document()).removeRecursively());
        // An empty text means success, and a failure would show its message. Both files are gone
        // by now, so this save has to write the whole library although the store had saved before.
        QCOMPARE(failureOf(store.save(snapshot(3))), QString());
        compareSnapshots(f.store().read(), snapshot(3));
    }

    void preloadServesTheNextRead()
    {
        Fixture f;
        await(f.store().save(snapshot(3, 2)));

        LibraryStore store = f.store();
        await(store.preload());
        compareSnapshots(store.read(), snapshot(3, 2));
        // The second read must give the same result, whether or not the first has used up what
        // preload fetched.
        compareSnapshots(store.read(), snapshot(3, 2));

        // A preloaded result is never served after a save.
        await(store.preload());
        await(store.save(snapshot(1)));
        compareSnapshots(store.read(), snapshot(1));
    }

    void savesInOrderOnRealFiles()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        const QString library = dir.filePath(QStringLiteral("library"));
        {
            auto prefs = await(FilePreferenceStore::open(path));
            LibraryStore store(prefs, library);
            // A large first document takes longer to write than the small changes after it.
            std::vector<QCoro::Task<>> saves;
            saves.push_back(store.save(snapshot(3000)));
            for (int i = 1; i <= 5; ++i)
                saves.push_back(store.save(snapshot(i, 1)));
            for (auto& save : saves)
                await(std::move(save));
            compareSnapshots(store.read(), snapshot(5, 1));
        }
        // The first store and its preferences were destroyed with the block, so this result can
        // come only from the files.
        auto reopened = await(FilePreferenceStore::open(path));
        compareSnapshots(LibraryStore(reopened, library).read(), snapshot(5, 1));
    }
};

QTEST_GUILESS_MAIN(TestLibraryStore)
#include "test_library_store.moc"
