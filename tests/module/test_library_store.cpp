#include "data/library_store.h"
#include "data/preference_store.h"
#include "domain/app_failure.h"
#include "tests/support/await.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <coroutine>
#include <functional>
#include <vector>

using namespace velvane;
using velvane::test::await;

namespace {

const QString kUnreadable = QStringLiteral("本地记录读取失败，原始记录已保留。请重启或检查本机存储。");
const QString kBackupFailed = QStringLiteral("无法备份损坏的记录，已停止保存以保护原数据。");
const QString kSaveFailed = QStringLiteral("本地记录保存失败，请检查磁盘空间。");

// Test JSON is written with single quotes (moc cannot read raw string literals).
QString json(const char* text)
{
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// A write the test lets finish when it wants to.
class Hold
{
public:
    void release()
    {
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

    std::optional<QString> getString(const QString& key) const override
    {
        if (auto it = values.constFind(key); it != values.constEnd())
            return *it;
        return std::nullopt;
    }

    QCoro::Task<bool> setString(QString key, QString value) override
    {
        started.append(key);
        const Outcome outcome = decide ? decide(key, started.size()) : Outcome::Store;
        if (holdWrites) {
            auto hold = std::make_shared<Hold>();
            holds.push_back(hold);
            co_await hold->wait();
        }
        if (outcome == Outcome::Throw)
            throw FileSystemFailure(QStringLiteral("write"), QStringLiteral("/prefs"));
        if (outcome == Outcome::Fail)
            co_return false;
        values.insert(key, value);
        stored.append({key, value});
        co_return true;
    }

    QStringList recoveryKeys() const
    {
        QStringList keys;
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            if (it.key().startsWith(LibraryStore::recoveryPrefix))
                keys.append(it.key());
        return keys;
    }

    QHash<QString, QString> values;
    // Keys in the order writes were asked for, and (key, value) in the order they were stored.
    QStringList started;
    QList<QPair<QString, QString>> stored;
    // Called with the key and the 1-based number of the write.
    std::function<Outcome(const QString&, qsizetype)> decide;
    bool holdWrites = false;
    std::vector<std::shared_ptr<Hold>> holds;
};

Wallpaper record(int n, bool favorite = false)
{
    const QString url = QStringLiteral("https://img.example/") + QString::number(n) + QStringLiteral(".jpg");
    return Wallpaper(Wallpaper::idFor(url), url, QStringLiteral("壁纸 ") + QString::number(n),
                     QStringLiteral("QORV"), 1920, 1080,
                     QStringLiteral("/media/") + QString::number(n) + QStringLiteral(".png"), std::nullopt,
                     favorite, false);
}

LibrarySnapshot snapshot(int items, int cached = 0, AppSettings settings = {})
{
    QList<Wallpaper> a, b;
    for (int i = 0; i < items; ++i)
        a.append(record(i, i % 2 == 0));
    for (int i = 0; i < cached; ++i)
        b.append(record(1000 + i));
    return LibrarySnapshot(a, b, settings);
}

QString text(const QList<Wallpaper>& records)
{
    QJsonArray array;
    for (const Wallpaper& w : records)
        array.append(w.toJson());
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void compareSnapshots(const LibrarySnapshot& actual, const LibrarySnapshot& expected)
{
    QCOMPARE(text(actual.items()), text(expected.items()));
    QCOMPARE(text(actual.cached()), text(expected.cached()));
    QCOMPARE(actual.settings().toJson(), expected.settings().toJson());
    QCOMPARE(actual.readError(), expected.readError());
}

void verifyUnreadable(const LibrarySnapshot& s)
{
    QVERIFY(s.items().isEmpty());
    QVERIFY(s.cached().isEmpty());
    QCOMPARE(s.settings().toJson(), AppSettings().toJson());
    QCOMPARE(s.readError(), std::optional<QString>(kUnreadable));
}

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
        auto prefs = std::make_shared<FakePreferences>();
        LibraryStore store(prefs);
        compareSnapshots(store.read(), LibrarySnapshot::empty());
        QVERIFY(!store.read().readError());

        await(store.save(snapshot(1)));
        QCOMPARE(prefs->started, QStringList{LibraryStore::documentKey});
        QVERIFY(prefs->recoveryKeys().isEmpty());
    }

    void documentText()
    {
        auto prefs = std::make_shared<FakePreferences>();
        LibraryStore store(prefs);
        const Wallpaper w(QStringLiteral("id1"), QStringLiteral("https://a.example/1.jpg"),
                          QStringLiteral("t"), QStringLiteral("QORV"), 10, 20, std::nullopt, std::nullopt,
                          false, false);
        await(store.save(LibrarySnapshot({w}, {}, AppSettings().copyWith({.dark = true}))));
        QCOMPARE(*prefs->getString(LibraryStore::documentKey),
                 json("{'items':[{'id':'id1','url':'https://a.example/1.jpg','title':'t','source':'QORV',"
                      "'width':10,'height':20,'localPath':null,'exportPath':null,'favorite':false,"
                      "'imported':false}],'cached':[],'settings':{'resolution':'1920x1080','fit':'fill',"
                      "'dark':true,'closeToTray':true,'rotationMinutes':60,'rotationEnabled':false,"
                      "'rotationRandom':true,'downloadDirectory':'','downloadDirectoryBookmark':''}}"));
    }

    void roundTrip()
    {
        auto prefs = std::make_shared<FakePreferences>();
        LibraryStore store(prefs);
        const LibrarySnapshot written =
            snapshot(5, 3, AppSettings().copyWith({.fit = QStringLiteral("center"), .rotationMinutes = 15}));
        await(store.save(written));
        compareSnapshots(LibraryStore(prefs).read(), written);

        // readError is never stored.
        await(store.save(LibrarySnapshot({record(1)}, {}, AppSettings(), QStringLiteral("old message"))));
        QVERIFY(!store.read().readError());
    }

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

    void unreadableDocument()
    {
        QFETCH(QString, stored);
        auto prefs = std::make_shared<FakePreferences>();
        prefs->values.insert(LibraryStore::documentKey, stored);
        LibraryStore store(prefs);
        verifyUnreadable(store.read());
        QCOMPARE(*prefs->getString(LibraryStore::documentKey), stored);
        QVERIFY(prefs->started.isEmpty());
    }

    void lenientSettings()
    {
        auto prefs = std::make_shared<FakePreferences>();
        prefs->values.insert(LibraryStore::documentKey,
                             json("{'items':[{'id':'a','width':'640'}],'cached':[],'settings':{'fit':'tile',"
                                  "'dark':true},'extra':1}"));
        const LibrarySnapshot s = LibraryStore(prefs).read();
        QVERIFY(!s.readError());
        QCOMPARE(s.items().size(), 1);
        QCOMPARE(s.items().first().width(), 640);
        QCOMPARE(s.settings().fit(), QStringLiteral("fill"));
        QCOMPARE(s.settings().dark(), true);
    }

    void recoveryCopyBeforeOverwrite()
    {
        auto prefs = std::make_shared<FakePreferences>();
        const QString damaged = json("{'items':[{'id':'a'}],'cached':[{'title':'x'}],'settings':{}}");
        prefs->values.insert(LibraryStore::documentKey, damaged);
        LibraryStore store(prefs);
        verifyUnreadable(store.read());

        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        await(store.save(snapshot(2)));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        const QStringList copies = prefs->recoveryKeys();
        QCOMPARE(copies.size(), 1);
        QCOMPARE(prefs->values.value(copies.first()), damaged);
        const QString millis = copies.first().mid(LibraryStore::recoveryPrefix.size());
        QVERIFY(!millis.startsWith(QLatin1Char('0')));
        bool ok = false;
        const qint64 at = millis.toLongLong(&ok);
        QVERIFY(ok && QString::number(at) == millis);
        QVERIFY(at >= before && at <= after);
        // The copy is stored before the document is replaced.
        QCOMPARE(prefs->started, (QStringList{copies.first(), LibraryStore::documentKey}));
        compareSnapshots(store.read(), snapshot(2));

        // Once a save succeeded the document is readable again: no further copies.
        await(store.save(snapshot(3)));
        await(LibraryStore(prefs).save(snapshot(4)));
        QCOMPARE(prefs->recoveryKeys().size(), 1);
    }

    void failedRecoveryCopyKeepsDocument()
    {
        auto prefs = std::make_shared<FakePreferences>();
        prefs->values.insert(LibraryStore::documentKey, json("{}"));
        bool failCopies = true;
        prefs->decide = [&](const QString& key, qsizetype) {
            return failCopies && key.startsWith(LibraryStore::recoveryPrefix)
                       ? FakePreferences::Outcome::Fail
                       : FakePreferences::Outcome::Store;
        };
        LibraryStore store(prefs);

        QCOMPARE(failureOf(store.save(snapshot(1))), kBackupFailed);
        QCOMPARE(*prefs->getString(LibraryStore::documentKey), json("{}"));
        QVERIFY(!prefs->started.contains(LibraryStore::documentKey));

        // Every later save tries the copy again before it writes.
        QCOMPARE(failureOf(store.save(snapshot(1))), kBackupFailed);
        failCopies = false;
        await(store.save(snapshot(1)));
        QCOMPARE(prefs->started.size(), 4);
        QCOMPARE(prefs->recoveryKeys().size(), 1);
        QCOMPARE(prefs->values.value(prefs->recoveryKeys().first()), json("{}"));
        compareSnapshots(store.read(), snapshot(1));
    }

    void storeFailures_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("message");
        QTest::newRow("reported") << int(FakePreferences::Outcome::Fail) << kSaveFailed;
        // A failure of the store itself reaches the caller unchanged.
        QTest::newRow("thrown") << int(FakePreferences::Outcome::Throw)
                                << QStringLiteral("文件无法读写，请检查文件是否存在以及目录权限。");
    }

    // The first of two queued saves fails; the second still runs and its caller sees success.
    void storeFailures()
    {
        QFETCH(int, outcome);
        QFETCH(QString, message);
        auto prefs = std::make_shared<FakePreferences>();
        prefs->decide = [&](const QString&, qsizetype n) {
            return n == 1 ? FakePreferences::Outcome(outcome) : FakePreferences::Outcome::Store;
        };
        LibraryStore store(prefs);
        QCoro::Task<> first = store.save(snapshot(1));
        QCoro::Task<> second = store.save(snapshot(2));
        QCOMPARE(failureOf(std::move(first)), message);
        QCOMPARE(failureOf(std::move(second)), QString());
        compareSnapshots(store.read(), snapshot(2));
    }

    void preloadServesTheNextRead()
    {
        auto prefs = std::make_shared<FakePreferences>();
        LibraryStore writer(prefs);
        await(writer.save(snapshot(3, 2)));

        LibraryStore store(prefs);
        await(store.preload());
        compareSnapshots(store.read(), snapshot(3, 2));
        compareSnapshots(store.read(), snapshot(3, 2));

        // A preloaded result is never served for a text stored after it.
        await(store.preload());
        await(writer.save(snapshot(1)));
        compareSnapshots(store.read(), snapshot(1));
        await(store.preload());
        prefs->values.insert(LibraryStore::documentKey, json("{}"));
        verifyUnreadable(store.read());
    }

    void savesLandInCallOrder()
    {
        auto prefs = std::make_shared<FakePreferences>();
        prefs->holdWrites = true;
        LibraryStore store(prefs);
        bool firstDone = false, secondDone = false;
        auto run = [](QCoro::Task<> task, bool& done) -> QCoro::Task<> {
            co_await std::move(task);
            done = true;
        };
        QCoro::Task<> first = run(store.save(snapshot(1)), firstDone);
        QCoro::Task<> second = run(store.save(snapshot(2)), secondDone);

        // The second write has not started while the first is still on its way.
        QCOMPARE(prefs->holds.size(), size_t(1));
        QCoreApplication::processEvents();
        QCOMPARE(prefs->holds.size(), size_t(1));

        prefs->holds[0]->release();
        QTRY_VERIFY(firstDone);
        QTRY_COMPARE(prefs->holds.size(), size_t(2));
        QVERIFY(!secondDone);
        prefs->holds[1]->release();
        QTRY_VERIFY(secondDone);

        await(std::move(first));
        await(std::move(second));
        QCOMPARE(prefs->stored.size(), 2);
        compareSnapshots(store.read(), snapshot(2));
        QVERIFY(prefs->stored[0].second.size() < prefs->stored[1].second.size());
    }

    void savesInOrderOnRealFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        {
            auto prefs = await(FilePreferenceStore::open(path));
            LibraryStore store(prefs);
            // A large first document takes longer to write than the small ones after it.
            std::vector<QCoro::Task<>> saves;
            saves.push_back(store.save(snapshot(3000)));
            for (int i = 1; i <= 5; ++i)
                saves.push_back(store.save(snapshot(i, 1)));
            for (auto& save : saves)
                await(std::move(save));
            compareSnapshots(store.read(), snapshot(5, 1));
        }
        auto reopened = await(FilePreferenceStore::open(path));
        compareSnapshots(LibraryStore(reopened).read(), snapshot(5, 1));
    }
};

QTEST_GUILESS_MAIN(TestLibraryStore)
#include "test_library_store.moc"
