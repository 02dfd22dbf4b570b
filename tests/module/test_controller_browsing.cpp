// The controller's start, online browsing, views, settings and persistence.

#include "tests/module/controller_harness.h"
#include "tests/support/await.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

using namespace velvane;
using namespace velvane::test;

namespace {

// Tests compare these texts whole with the message or error of a published state, so rewording
// them in the controller means changing them here too.
const QString nothingNew = QStringLiteral("暂时没有新图片，请稍后刷新。");
const QString noMore = QStringLiteral("没有更多壁纸了，请稍后刷新。");
const QString storeFailed = QStringLiteral("本地记录保存失败，请检查磁盘空间。");

// Keeps the order of the URLs, which matters because the tests compare lists position by position.
QList<Wallpaper> records(const QStringList& urls)
{
    QList<Wallpaper> result;
    for (const QString& url : urls)
        result.append(ControllerHarness::online(url));
    return result;
}

// Expected ids come from the same record building as the seeded lists, so a test can state its
// expectation in URLs and need not know how an id is formed.
QStringList idsOf(const QStringList& urls)
{
    return ids(records(urls));
}

// Takes its own copy, so the caller's list keeps its order and can still serve as the "before"
// side of a comparison.
QStringList reversed(QStringList list)
{
    std::reverse(list.begin(), list.end());
    return list;
}

// Holds the online service's answers until the test releases them, one per request.
struct HeldApi
{
    // Stands in order of arrival. A test that answers with takeFirst() also removes the entry, so
    // the size then counts the requests still open; answering by index leaves the entry in place.
    QList<TestResponder> pending;

    // The route keeps a pointer to this object, so it must neither move nor go away while requests
    // can still arrive.
    void install(TestHttpServer& server)
    {
        server.routeAsync(QStringLiteral("/api.php"), [this](const TestRequest&, TestResponder respond) {
            pending.append(std::move(respond));
        });
    }
    // Builds a successful reply with one object per URL; an empty list gives an empty data array,
    // not an error.
    static TestResponse answer(const QStringList& urls)
    {
        QJsonArray data;
        for (const QString& url : urls)
            data.append(QJsonObject{{QStringLiteral("url"), url}});
        return TestResponse::json(QJsonObject{{QStringLiteral("code"), 200}, {QStringLiteral("data"), data}});
    }
};

} // namespace

// Qt Test runs each private slot as a test of its own, and a slot ending in _data supplies the
// rows for the slot of the same name. Each test builds a fresh ControllerHarness. Many tests count
// the states handed out by takeStates(), which holds those published since the previous call, so a
// bare h.takeStates() drops the states of the preparation before the step under test.
class TestControllerBrowsing : public QObject
{
    Q_OBJECT

private slots:
    void buildStartsFromTheStoredLibrary()
    {
        ControllerHarness h;
        const QList<Wallpaper> cached = records(
            {QStringLiteral("https://img.example/c1.jpg"), QStringLiteral("https://img.example/c2.jpg")});
        const Wallpaper kept = h.localRecord(QStringLiteral("kept"), true, false, false);
        // Seeding comes before the first use of h.state(), because the test is about what the
        // controller starts with. The cached list must turn up as the discover items and the kept
        // record as the library, without mixing.
        h.seed({kept}, cached, AppSettings().copyWith({.dark = true}));

        const WallpaperState& s = h.state();
        QVERIFY(s.view() == LibraryView::discover);
        QCOMPARE(ids(s.items()), ids(cached));
        QCOMPARE(ids(s.library()), QStringList{kept.id()});
        QVERIFY(s.settings().dark());
        QCOMPARE(s.keyword(), QString());
        QCOMPARE(s.category(), QString());
        QVERIFY(!s.loading());
        QVERIFY(!s.busy());
        QCOMPARE(s.error(), std::nullopt);
        QCOMPARE(s.currentId(), std::nullopt);
        QCOMPARE(h.server.requestCount(), 0); // nothing is loaded by building
    }

    // Start-up shows the window before the library is read: the first state is empty, the library
    // comes in when it has been read (an unreadable one with its message), and an operation asked for
    // meanwhile waits for it instead of working on (and storing) the empty state.
    void libraryArrivesAfterTheFirstState_data()
    {
        QTest::addColumn<bool>("readable");
        QTest::newRow("readable") << true;
        QTest::newRow("unreadable") << false;
    }

    void libraryArrivesAfterTheFirstState()
    {
        QFETCH(bool, readable);
        ControllerHarness h;
        const QList<Wallpaper> cached = records({QStringLiteral("https://img.example/c1.jpg")});
        const Wallpaper a = h.localRecord(QStringLiteral("a"), false, false, true);
        const Wallpaper b = h.localRecord(QStringLiteral("b"), true, false, false);
        if (readable)
            h.seed({a, b}, cached, AppSettings().copyWith({.dark = true}));
        else
            h.seedText(QStringLiteral("{}"));

        // The read is started but not awaited, so the controller is built while the library is
        // still outstanding. Awaiting it here would hide the empty first state that the next
        // checks look for.
        QCoro::Task<> reading = h.store().preload();
        WallpaperController& c = h.controller();
        QVERIFY(h.state().library().isEmpty());
        QVERIFY(!h.state().settings().dark());
        // Record b is passed in from outside, as the state does not hold it yet. The task has to
        // stay pending here: the library is still empty on the next line.
        QCoro::Task<> toggling = c.toggleFavorite(b);
        QVERIFY(h.state().library().isEmpty());

        // The read is finished first and the toggle second, the same order in which the controller
        // has to apply them.
        await(std::move(reading));
        await(std::move(toggling));
        if (!readable) {
            // The read error is looked for in the first collected state, since the toggle that
            // follows publishes states of its own. With nothing readable, the toggle works on an
            // empty library and leaves b as its single record.
            QCOMPARE(h.takeStates().first().error(),
                     QStringLiteral("本地记录读取失败，原始记录已保留。请重启或检查本机存储。"));
            QCOMPARE(ids(h.state().library()), QStringList{b.id()});
            return;
        }
        QCOMPARE(ids(h.state().items()), ids(cached));
        QVERIFY(h.state().settings().dark());
        // Seeded as a, b with b a favourite. The toggle clears the mark and moves b to the front,
        // giving b, a.
        QCOMPARE(ids(h.state().library()), (QStringList{b.id(), a.id()}));
        QVERIFY(!h.state().library().first().favorite());
        // The stored document must still hold a and the dark setting. Both would be lost if the
        // toggle had written the empty first state.
        const LibrarySnapshot stored = h.stored();
        QCOMPARE(ids(stored.items()), (QStringList{b.id(), a.id()}));
        QVERIFY(!stored.items().first().favorite());
        QVERIFY(stored.settings().dark());
    }

    void buildShowsAnUnreadableLibraryOnce()
    {
        ControllerHarness h;
        h.seedText(QStringLiteral("{}"));
        QCOMPARE(h.state().error(),
                 QStringLiteral("本地记录读取失败，原始记录已保留。请重启或检查本机存储。"));
        QVERIFY(h.state().library().isEmpty());
        QCOMPARE(h.state().settings().resolution(), AppSettings().resolution());

        // A change of view clears the error, so the message about the unreadable library does not
        // follow the user around.
        h.controller().changeView(LibraryView::favorites);
        QCOMPARE(h.state().error(), std::nullopt);
    }

    void refreshPublishesTheReceivedOrder()
    {
        ControllerHarness h;
        QStringList urls;
        // Ten pictures are cached as p0 to p9 and the service answers with the same ten as p9 to
        // p0. No id is new, so the "nothing new" message is due, yet the received order must
        // replace the old one.
        for (int i = 0; i < 10; ++i)
            urls.append(QStringLiteral("https://img.example/p%1.jpg").arg(i));
        h.seed({}, records(urls));
        h.answerApi(reversed(urls));

        WallpaperController& c = h.controller();
        await(c.load());
        const QList<WallpaperState> states = h.takeStates();
        // One state for the start of the load and one for its result; an extra publication in
        // between would fail here.
        QCOMPARE(states.size(), 2);
        QVERIFY(states[0].loading());
        QCOMPARE(ids(states[0].items()), idsOf(urls)); // a refresh keeps the list while loading
        QCOMPARE(states[0].message(), std::nullopt);
        QVERIFY(!states[1].loading());
        QCOMPARE(ids(states[1].items()), idsOf(reversed(urls)));
        QCOMPARE(states[1].message(), nothingNew);
        // The new order is stored as well, so the next start shows the list as it was last
        // received.
        QCOMPARE(ids(h.stored().cached()), idsOf(reversed(urls)));

        // An empty answer empties the list without a message.
        h.answerApi({});
        await(c.load());
        QVERIFY(h.state().items().isEmpty());
        QCOMPARE(h.state().message(), std::nullopt);
        QVERIFY(!h.state().loading());
    }

    void searchEmptiesTheListAndKeepsTheDiscoverCache()
    {
        ControllerHarness h;
        const QStringList cachedUrls{QStringLiteral("https://img.example/a.jpg"),
                                     QStringLiteral("https://img.example/b.jpg")};
        h.seed({}, records(cachedUrls));
        const QStringList found{QStringLiteral("https://img.example/sea.jpg")};
        h.answerApi(found);

        WallpaperController& c = h.controller();
        // A keyword makes this a new query and not a refresh, so the first state drops a.jpg and
        // b.jpg at once instead of showing them under the wrong keyword.
        await(c.load({.keyword = QStringLiteral("sea"), .category = QString()}));
        const QList<WallpaperState> states = h.takeStates();
        QCOMPARE(states.size(), 2);
        QVERIFY(states[0].items().isEmpty());
        QCOMPARE(states[0].keyword(), QStringLiteral("sea"));
        QVERIFY(states[0].loading());
        QCOMPARE(ids(states[1].items()), idsOf(found));
        QCOMPARE(states[1].message(), std::nullopt);
        QCOMPARE(h.server.requests().last().queryValue(QStringLiteral("content")), QStringLiteral("sea"));
        // The search result must not be stored as the discover list: the cache still holds a and
        // b, not sea.jpg.
        QCOMPARE(ids(h.stored().cached()), idsOf(cachedUrls));

        // Reopening discover shows the list without the search at once.
        HeldApi held;
        // Holding the answer keeps the reload open, so the cached list can be seen before the
        // reply replaces it.
        held.install(h.server);
        // The detour over favorites is needed because changing to the view that is already open
        // does nothing.
        c.changeView(LibraryView::favorites);
        h.takeStates();
        c.changeView(LibraryView::discover);
        QCOMPARE(ids(h.state().items()), idsOf(cachedUrls));
        QCOMPARE(h.state().keyword(), QString());
        QVERIFY(h.state().loading());
        QTRY_COMPARE(held.pending.size(), 1);
        held.pending.takeFirst()(HeldApi::answer(cachedUrls));
        QTRY_VERIFY(!h.state().loading());
        // The reply holds a and b, both in the cache, hence the message. Measured against the
        // search result, sea.jpg, both would have counted as new.
        QCOMPARE(h.state().message(), nothingNew); // compared against the cached list
    }

    void newerLoadSupersedesAnOlderOne()
    {
        ControllerHarness h;
        HeldApi held;
        held.install(h.server);
        const QStringList first{QStringLiteral("https://img.example/first.jpg")};
        const QStringList second{QStringLiteral("https://img.example/second.jpg")};
        WallpaperController& c = h.controller();

        auto older = c.load();
        // Waiting for the first request before starting the second load fixes the positions:
        // pending[0] belongs to the older load and pending[1] to the newer one.
        QTRY_COMPARE(held.pending.size(), 1);
        auto newer = c.load({.keyword = QStringLiteral("cat")});
        QTRY_COMPARE(held.pending.size(), 2);

        // The older answer comes last of all: it must change nothing.
        held.pending[1](HeldApi::answer(second));
        QTRY_VERIFY(newer.isReady());
        held.pending[0](HeldApi::answer(first));
        // The older task must still finish after its late answer; a superseded load that never
        // completed would leave its caller waiting.
        QTRY_VERIFY(older.isReady());

        const QList<WallpaperState> states = h.takeStates();
        // The three states are the start of the older load, the start of the newer one and the
        // newer result. The older load adds none, neither on being superseded nor on its answer.
        QCOMPARE(states.size(), 3);
        QVERIFY(states[0].loading());
        QVERIFY(states[1].loading()); // the older load ended meanwhile without touching `loading`
        QVERIFY(states[1].items().isEmpty());
        QVERIFY(!states[2].loading());
        QCOMPARE(ids(states[2].items()), idsOf(second));
        // Being superseded is not a failure for the user, so no state may carry an error for it.
        for (const WallpaperState& s : states)
            QCOMPARE(s.error(), std::nullopt);
        QCOMPARE(ids(h.state().items()), idsOf(second));
    }

    void loadMoreAppendsOnlyUnseenWallpapers()
    {
        ControllerHarness h;
        const QStringList shown{QStringLiteral("https://img.example/a.jpg"),
                                QStringLiteral("https://img.example/b.jpg")};
        h.seed({}, records(shown));
        WallpaperController& c = h.controller();

        // The answer holds the two shown pictures in the other order. Unlike a refresh, loading
        // more must leave a, b as they stand and report that there is nothing further.
        h.answerApi(reversed(shown));
        await(c.loadMore());
        QList<WallpaperState> states = h.takeStates();
        QCOMPARE(states.size(), 2);
        QVERIFY(states[0].loading());
        QVERIFY(!states[1].loading());
        QCOMPARE(states[1].message(), noMore);
        QCOMPARE(ids(states[1].items()), idsOf(shown));
        QCOMPARE(h.documentWrites(), 0); // nothing stored

        const QString fresh = QStringLiteral("https://img.example/c.jpg");
        // b is already shown and c is not, so the list becomes a, b, c with b kept once in its old
        // place.
        h.answerApi({shown[1], fresh});
        await(c.loadMore());
        QCOMPARE(ids(h.state().items()), idsOf(shown + QStringList{fresh}));
        QCOMPARE(h.state().message(), std::nullopt);
        // The count runs from the start of the test. It was 0 after the fruitless attempt, so this
        // single write belongs to the list that grew.
        QCOMPARE(h.documentWrites(), 1);
        QCOMPARE(ids(h.stored().cached()), idsOf(shown + QStringList{fresh}));
    }

    // However long "load more" made the discover list, the next start shows its first pages only.
    void storedDiscoverListIsBounded()
    {
        ControllerHarness h;
        QStringList first, second;
        // Two pages of 100 distinct pictures give 200 on screen. The stored list stops at 120: all
        // of the first page and b0 to b19 of the second.
        for (int i = 0; i < 100; ++i) {
            first.append(QStringLiteral("https://img.example/a") + QString::number(i) +
                         QStringLiteral(".jpg"));
            second.append(QStringLiteral("https://img.example/b") + QString::number(i) +
                          QStringLiteral(".jpg"));
        }
        h.answerApi(first);
        WallpaperController& c = h.controller();
        await(c.load());
        h.answerApi(second);
        await(c.loadMore());
        QCOMPARE(h.state().items().size(), 200);
        QCOMPARE(ids(h.stored().cached()), idsOf(first + second.mid(0, 20)));
    }

    void loadMoreDoesNothingWhenItMustNot()
    {
        {
            // With no items on screen there is no list to continue, so neither a state nor a
            // request may result.
            ControllerHarness empty;
            await(empty.controller().loadMore());
            QVERIFY(empty.takeStates().isEmpty());
            QCOMPARE(empty.server.requestCount(), 0);
        }

        ControllerHarness h;
        h.seed({}, records({QStringLiteral("https://img.example/a.jpg")}));
        WallpaperController& c = h.controller();

        // The cached picture exists, but favorites is not an online list, so loading more is
        // ignored there.
        c.changeView(LibraryView::favorites);
        h.takeStates();
        await(c.loadMore());
        QVERIFY(h.takeStates().isEmpty());

        HeldApi held;
        // The held answer keeps the load begun by the view change running while loadMore() is
        // called.
        held.install(h.server);
        c.changeView(LibraryView::discover);
        QTRY_COMPARE(held.pending.size(), 1);
        h.takeStates();
        await(c.loadMore()); // while loading
        QVERIFY(h.takeStates().isEmpty());
        // The one request is that of the view change; loadMore() has added none.
        QCOMPARE(h.server.requestCount(), 1);
    }

    void libraryViewAbandonsARunningLoad()
    {
        ControllerHarness h;
        const QStringList cached{QStringLiteral("https://img.example/a.jpg")};
        h.seed({}, records(cached));
        HeldApi held;
        held.install(h.server);
        WallpaperController& c = h.controller();

        // The task is kept in a variable so that the test can later check that the abandoned load
        // still runs to its end.
        auto running = c.load();
        QTRY_COMPARE(held.pending.size(), 1);
        h.takeStates();
        c.changeView(LibraryView::favorites);
        QList<WallpaperState> states = h.takeStates();
        // The view changes first and the loading mark is cleared in a second state. Without that
        // second state the mark would stay set, because the abandoned load publishes nothing more.
        QCOMPARE(states.size(), 2);
        QVERIFY(states[0].view() == LibraryView::favorites);
        QVERIFY(!states[1].loading());

        held.pending.takeFirst()(HeldApi::answer({QStringLiteral("https://img.example/late.jpg")}));
        QTRY_VERIFY(running.isReady());
        // The late answer, though valid, must not reach the favorites view.
        QVERIFY(h.takeStates().isEmpty());

        // Back to discover: the cached list at once, and a new load.
        c.changeView(LibraryView::discover);
        states = h.takeStates();
        // The order is the new view, then the cached items, then the loading mark, so the old
        // pictures are visible while the request runs. late.jpg is not among them.
        QCOMPARE(states.size(), 3);
        QVERIFY(states[0].view() == LibraryView::discover);
        QCOMPARE(ids(states[1].items()), idsOf(cached));
        QVERIFY(states[2].loading());
        // The abandoned request was already taken out of the list, so a size of 1 means a new one
        // has arrived.
        QTRY_COMPARE(held.pending.size(), 1);
        held.pending.takeFirst()(HeldApi::answer(cached));
        QTRY_VERIFY(!h.state().loading());
    }

    void categoriesReopenOnTheLastCategory()
    {
        ControllerHarness h;
        h.answerApi({QStringLiteral("https://img.example/n.jpg")});
        WallpaperController& c = h.controller();

        c.changeView(LibraryView::categories);
        // Checked right after the call, before the event loop can deliver the reply: the view
        // opens empty and on "nature" when no category was loaded before.
        QVERIFY(h.state().items().isEmpty());
        QCOMPARE(h.state().category(), QStringLiteral("nature"));
        QTRY_VERIFY(!h.state().loading());
        QCOMPARE(h.server.requests().last().queryValue(QStringLiteral("category")), QStringLiteral("nature"));

        await(c.load({.keyword = QString(), .category = QStringLiteral("anime")}));
        QCOMPARE(h.server.requests().last().queryValue(QStringLiteral("category")), QStringLiteral("anime"));
        // "All categories" can be loaded there but is not remembered.
        await(c.load({.keyword = QString(), .category = QString()}));
        QVERIFY(!h.server.requests().last().query.hasQueryItem(QStringLiteral("category")));

        // Passing through settings makes the next change a real reopening. The latest load was the
        // one without a category, yet "anime" has to come back.
        c.changeView(LibraryView::settings);
        c.changeView(LibraryView::categories);
        QCOMPARE(h.state().category(), QStringLiteral("anime"));
        QTRY_VERIFY(!h.state().loading());
        QCOMPARE(h.server.requests().last().queryValue(QStringLiteral("category")), QStringLiteral("anime"));
        // The categories list never becomes the discover cache.
        QVERIFY(h.stored().cached().isEmpty());
    }

    void changingToTheOpenViewDoesNothing()
    {
        ControllerHarness h;
        WallpaperController& c = h.controller();
        c.changeView(LibraryView::discover);
        QVERIFY(h.takeStates().isEmpty());
        // A request begun by mistake could show up only once the event loop runs, so the checks
        // are repeated after the pending events are handled.
        drainEvents();
        QVERIFY(h.takeStates().isEmpty());
        QCOMPARE(h.server.requestCount(), 0);
    }

    void failedLoadShowsItsMessage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("503") << 503 << QByteArray() << QStringLiteral("壁纸来源暂时不可用，请稍后重试。");
        QTest::newRow("500") << 500 << QByteArray() << QStringLiteral("网络连接失败，请检查网络后重试。");
        // The HTTP status is 200 here and the failure stands in the body, so the code field has to
        // be examined even when the transfer succeeded.
        QTest::newRow("code 429") << 200 << QByteArray(R"({"code":429})")
                                  << QStringLiteral("请求过于频繁，请一分钟后重试。");
        QTest::newRow("not json") << 200 << QByteArray("{oops")
                                  << QStringLiteral("返回的图片数据格式不正确，请稍后重试。");
    }

    void failedLoadShowsItsMessage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        ControllerHarness h;
        const QStringList cached{QStringLiteral("https://img.example/a.jpg")};
        h.seed({}, records(cached));
        // The body goes out as raw bytes, which lets a row send text that is not valid JSON.
        h.server.route(QStringLiteral("/api.php"), TestResponse::json(body, status));

        await(h.controller().load());
        QVERIFY(!h.state().loading());
        QCOMPARE(h.state().error(), message);
        QCOMPARE(ids(h.state().items()), idsOf(cached)); // a refresh keeps what it had
    }

    void tooLongKeywordFailsBeforeAnyRequest()
    {
        ControllerHarness h;
        // 101 characters is one above the limit of 100 named in the message.
        await(h.controller().load({.keyword = QString(101, QChar(u'海'))}));
        QCOMPARE(h.state().error(), QStringLiteral("关键词不能超过 100 个字符。"));
        QVERIFY(h.state().items().isEmpty()); // a new query empties the list
        QCOMPARE(h.server.requestCount(), 0);
    }

    void storeFailureAfterALoadKeepsTheItems()
    {
        ControllerHarness h;
        const QStringList urls{QStringLiteral("https://img.example/a.jpg")};
        h.answerApi(urls);
        WallpaperController& c = h.controller();
        // The store is broken before the load, so the request succeeds and only the write after it
        // fails.
        h.breakStore();
        await(c.load());
        const QList<WallpaperState> states = h.takeStates();
        // Loading, then the items without an error, then the same items with the store error. The
        // pictures are shown before the write is tried, so a full disk does not hide them.
        QCOMPARE(states.size(), 3);
        QCOMPARE(ids(states[1].items()), idsOf(urls));
        QCOMPARE(states[1].error(), std::nullopt);
        QCOMPARE(ids(states[2].items()), idsOf(urls));
        QCOMPARE(states[2].error(), storeFailed);
    }

    void updateSettingsPublishesAndStores()
    {
        ControllerHarness h;
        WallpaperController& c = h.controller();
        await(c.updateSettings(h.state().settings().copyWith({.fit = QStringLiteral("center")})));
        QCOMPARE(h.state().settings().fit(), QStringLiteral("center"));
        QCOMPARE(h.stored().settings().fit(), QStringLiteral("center"));

        h.breakStore();
        await(c.updateSettings(h.state().settings().copyWith({.dark = true})));
        QVERIFY(h.state().settings().dark()); // kept although it could not be stored
        QCOMPARE(h.state().error(), storeFailed);
        // The document still holds the earlier settings, so the running state and the stored one
        // differ until a later write succeeds.
        QVERIFY(!h.stored().settings().dark());
    }

    void initializePreparesDownloadsStartsRotationAndLoads()
    {
        ControllerHarness h;
        h.seed({}, {}, AppSettings().copyWith({.rotationEnabled = true}));
        h.answerApi({QStringLiteral("https://img.example/a.jpg")});
        WallpaperController& c = h.controller();
        // Building the controller does not start the rotation even though the stored settings
        // enable it; that is left to initialize().
        QVERIFY(!c.isRotationRunning());

        await(c.initialize());
        const QString directory = h.state().settings().downloadDirectory();
        QVERIFY(!directory.isEmpty());
        QVERIFY(QFileInfo(directory).isDir());
        // The seeded settings named no directory. The chosen one is written back, so later starts
        // find the same place.
        QCOMPARE(h.stored().settings().downloadDirectory(), directory);
        QVERIFY(c.isRotationRunning());
        QCOMPARE(h.server.requestCount(QStringLiteral("/api.php")), 1);
        QCOMPARE(h.state().items().size(), 1);
        QCOMPARE(h.state().error(), std::nullopt);
    }

    void initializeStopsAtItsFirstFailure()
    {
        ControllerHarness h;
        h.seed({}, {}, AppSettings().copyWith({.rotationEnabled = true}));
        // A file where the default download directory must be created.
        const QString downloads = h.downloadsParent();
        QVERIFY(QDir().mkpath(downloads));
        // The file takes the name the directory needs, so creating the directory fails whatever
        // the permissions are.
        QFile blocker(downloads + QStringLiteral("/Wallpapers"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        WallpaperController& c = h.controller();
        await(c.initialize());
        QCOMPARE(h.state().error(), QStringLiteral("文件无法读写，请检查文件是否存在以及目录权限。"));
        // Rotation is enabled in the seed and would run after a complete start. Neither it nor the
        // first load may happen once the directory has failed, and the setting stays empty instead
        // of naming an unusable path.
        QVERIFY(!c.isRotationRunning());
        QCOMPARE(h.server.requestCount(), 0);
        QCOMPARE(h.state().settings().downloadDirectory(), QString());
    }
};

QTEST_MAIN(TestControllerBrowsing)
#include "test_controller_browsing.moc"
