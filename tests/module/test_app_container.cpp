// The dependency container: its entries, their defaults and disposal.

#include "data/desktop_service.h"
#include "data/media_repository.h"
#include "data/qorv_api.h"
#include "tests/module/controller_harness.h"
#include "tests/support/await.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace velvane;
using namespace velvane::test;
using namespace std::chrono_literals;

// Each test makes its own engine or harness, so no entry built in one test can reach the next.
class TestAppContainer : public QObject
{
    Q_OBJECT

private slots:
    void storeMustBeSupplied()
    {
        Engine engine;
        AppContainer container(engine);
        // Asked twice because a failed build must leave nothing behind: the second call has to
        // throw as the first did, not hand out a half-made entry.
        for (int i = 0; i < 2; ++i) {
            try {
                container.storeProvider();
                QFAIL("storeProvider built a store");
            } catch (const GeneralFailure& failure) {
                QCOMPARE(failure.text(), QStringLiteral("LibraryStore must be initialized"));
            }
        }
        // The controller cannot be built without it either.
        QVERIFY_THROWS_EXCEPTION(GeneralFailure, container.wallpaperProvider());
    }

    void entriesAreBuiltOnceAndKept()
    {
        ControllerHarness h;
        // The one seeded record is looked for again at the end, which shows that the controller
        // kept by the container is the one working on the seeded store.
        h.seed({h.localRecord(QStringLiteral("a"), true, false, false)});
        WallpaperController& controller = h.controller();
        AppContainer& container = *h.container;
        // Addresses are compared, not contents: a second object with equal data would fail here.
        QCOMPARE(&container.wallpaperProvider(), &controller);
        QCOMPARE(&container.apiProvider(), &container.apiProvider());
        QCOMPARE(&container.mediaProvider(), &container.mediaProvider());
        QCOMPARE(&container.desktopProvider(), &container.desktopProvider());
        QCOMPARE(&container.storeProvider(), &container.storeProvider());
        QCOMPARE(controller.state().library().size(), 1);
    }

    void defaultEntriesUseTheEngine()
    {
        ControllerHarness h;
        // Only the store is overridden; the desktop, media, API and clock entries used below are
        // the container's defaults.
        AppContainer::Overrides overrides;
        // A preference file and library directory of their own keep this store apart from the
        // harness's files.
        auto store = std::make_shared<LibraryStore>(
            await(FilePreferenceStore::open(h.home() + QStringLiteral("/other.json"))),
            h.home() + QStringLiteral("/other-library"));
        overrides.store = [store] { return store; };
        AppContainer container(h.engine, std::move(overrides));

        // The desktop service talks over the engine's messenger, served by the host's channel.
        const QString picture = h.writePicture(QStringLiteral("p.png"));
        // The fit travels as text and must arrive as the matching position: "center" becomes
        // WallpaperPosition::Center.
        await(container.desktopProvider().setWallpaper(picture, QStringLiteral("center")));
        QCOMPARE(h.desktop->wallpapers.size(), 1);
        QVERIFY(h.desktop->wallpapers[0].position == WallpaperPosition::Center);

        // The media repository asks the engine's file selector.
        h.files->files = {picture};
        QCOMPARE(await(container.mediaProvider().selectImages()), QStringList{picture});
        QCOMPARE(h.files->calls, 1);

        QVERIFY(container.environment().clock == Clock::system());
        QVERIFY(!container.apiProvider().http().isClosed());
        // Disposal closes the HTTP client but the entry can still be asked for, which is how the
        // closed state is read here.
        container.dispose();
        QVERIFY(container.apiProvider().http().isClosed());
    }

    void disposalEndsPendingWorkSilently()
    {
        ControllerHarness h;
        QList<TestResponder> held;
        // The route keeps each responder and answers nothing, so the load stays pending until the
        // test chooses.
        h.server.routeAsync(QStringLiteral("/api.php"), [&held](const TestRequest&, TestResponder respond) {
            held.append(std::move(respond));
        });
        h.seed({h.localRecord(QStringLiteral("a"), true, false, false)}, {},
               AppSettings().copyWith({.rotationMinutes = 15, .rotationEnabled = true}));
        WallpaperController& c = h.controller();
        // The settings go in unchanged. Rotation has to be running before disposal, or the later
        // check that it stopped would prove nothing.
        await(c.updateSettings(h.state().settings()));
        QVERIFY(c.isRotationRunning());
        auto loading = c.load();
        // Once the request has reached the server, disposal is sure to hit a load in flight.
        QTRY_COMPARE(held.size(), 1);
        QVERIFY(h.state().loading());
        // Drops the states published so far; with the write count below, this marks the point from
        // which nothing more may happen.
        h.takeStates();
        const int writes = h.documentWrites();

        h.container->dispose();
        QVERIFY(h.container->isDisposed());
        QVERIFY(!c.isAttached());
        QVERIFY(!c.isRotationRunning());
        QVERIFY(h.container->apiProvider().http().isClosed());
        // The load must end although its request was never answered, or a caller awaiting it would
        // hang.
        QTRY_VERIFY(loading.isReady());

        // A late answer to a client that is already closed must change nothing.
        held.takeFirst()(TestResponse::json(
            QJsonObject{{QStringLiteral("code"), 200}, {QStringLiteral("data"), QJsonArray()}}));
        // One hour is four rotation periods of 15 minutes, so a timer that survived disposal would
        // have come due.
        h.clock->advance(1h);
        // Calls on a detached controller must still complete, so these awaits return, but they may
        // not publish, save or set anything.
        await(c.updateSettings(h.state().settings().copyWith({.dark = true})));
        await(c.nextWallpaper());
        c.changeView(LibraryView::favorites);
        // Queued events run first; otherwise the checks for "nothing happened" could pass too
        // early.
        drainEvents();
        QVERIFY(h.takeStates().isEmpty());
        QVERIFY(h.desktop->wallpapers.isEmpty());
        QCOMPARE(h.documentWrites(), writes);
        QVERIFY(h.state().loading()); // the last published state stays as it was
    }
};

QTEST_MAIN(TestAppContainer)
#include "test_app_container.moc"
