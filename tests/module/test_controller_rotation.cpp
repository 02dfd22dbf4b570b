// Automatic rotation: candidates, order, the empty case and the timer's period.

#include "tests/module/controller_harness.h"
#include "tests/support/await.h"
#include "tests/support/fake_plugins.h"

#include "data/library_store.h"

#include <QFile>
#include <QTest>

using namespace velvane;
using namespace velvane::test;
using namespace std::chrono_literals;

namespace {

const QString noCandidate = QStringLiteral("没有可轮换的本地图片，请先下载或导入壁纸。");

AppSettings rotation(bool enabled, bool random, int minutes = 15)
{
    return AppSettings().copyWith(
        {.rotationMinutes = minutes, .rotationEnabled = enabled, .rotationRandom = random});
}

} // namespace

class TestControllerRotation : public QObject
{
    Q_OBJECT

private:
    // The id of the wallpaper the desktop was last asked to show.
    static QString lastSet(ControllerHarness& h, const QList<Wallpaper>& candidates)
    {
        if (h.desktop->wallpapers.isEmpty())
            return {};
        for (const Wallpaper& w : candidates)
            if (w.localPath() == h.desktop->wallpapers.last().path)
                return w.id();
        return QStringLiteral("?");
    }

    // Two favourites with files, rotation on every hour in library order, switched on now.
    static WallpaperController& rotatingHourly(ControllerHarness& h)
    {
        const QList<Wallpaper> all{h.localRecord(QStringLiteral("A"), true, false, false),
                                   h.localRecord(QStringLiteral("B"), true, false, false)};
        h.seed(all, {}, AppSettings().copyWith({.downloadDirectory = h.downloadDirectory()}));
        WallpaperController& c = h.controller();
        await(c.updateSettings(rotation(true, false, 60)));
        return c;
    }

    // Moves the clocks on and lets the rotation's check that comes due run (it runs from the event loop).
    static void wakeAfter(ControllerHarness& h, Clock::Duration by)
    {
        h.clock->advance(by);
        QCoreApplication::processEvents();
    }

private slots:
    void onlyKeptPicturesWithAFileAreCandidates()
    {
        ControllerHarness h;
        Wallpaper setOnly = h.localRecord(QStringLiteral("set-only"), false, false, false);
        const Wallpaper noFile = ControllerHarness::online(QStringLiteral("https://img.example/f.jpg"))
                                     .copyWith({.favorite = true});
        const Wallpaper deleted = h.localRecord(QStringLiteral("deleted"), true, false, false);
        QFile::remove(*deleted.localPath());
        const Wallpaper saved = h.localRecord(QStringLiteral("saved"), false, false, true);
        const Wallpaper imported = h.localRecord(QStringLiteral("imported"), false, true, false);
        const QList<Wallpaper> all{setOnly, noFile, deleted, saved, imported};
        h.seed(all, {}, rotation(false, false));
        WallpaperController& c = h.controller();

        await(c.nextWallpaper());
        QCOMPARE(lastSet(h, all), saved.id());
        await(c.nextWallpaper());
        QCOMPARE(lastSet(h, all), imported.id());
        await(c.nextWallpaper());
        QCOMPARE(lastSet(h, all), saved.id());
        QCOMPARE(h.state().library().size(), all.size()); // skipped records stay
        QVERIFY(!h.state().settings().rotationEnabled());
    }

    void sequentialOrderFollowsTheLibrary()
    {
        ControllerHarness h;
        const Wallpaper a = h.localRecord(QStringLiteral("A"), true, false, false);
        const Wallpaper b = h.localRecord(QStringLiteral("B"), false, true, false);
        const Wallpaper c3 = h.localRecord(QStringLiteral("C"), false, false, true);
        const QList<Wallpaper> all{a, b, c3};
        h.seed(all, {}, rotation(false, false));
        WallpaperController& c = h.controller();

        await(c.nextWallpaper());
        QCOMPARE(lastSet(h, all), a.id());
        QCOMPARE(h.state().currentId(), a.id());
        await(c.nextWallpaper());
        QCOMPARE(lastSet(h, all), b.id());
        QCOMPARE(ids(h.state().library()), (QStringList{b.id(), a.id(), c3.id()}));
        await(c.nextWallpaper());
        QCOMPARE(lastSet(h, all), a.id());
        QCOMPARE(h.state().message(), QStringLiteral("已设置为桌面壁纸。"));
    }

    void randomOrderNeverRepeatsTheCurrentOne_data()
    {
        QTest::addColumn<int>("drawn");
        QTest::addColumn<int>("expected"); // index into [A, B, C]
        QTest::newRow("first other") << 0 << 1;
        QTest::newRow("second other") << 1 << 2;
        QTest::newRow("out of range is clamped") << 7 << 2;
    }

    void randomOrderNeverRepeatsTheCurrentOne()
    {
        QFETCH(int, drawn);
        QFETCH(int, expected);
        ControllerHarness h;
        QList<int> bounds;
        h.random = [&bounds, drawn](int bound) {
            bounds.append(bound);
            return drawn;
        };
        const QList<Wallpaper> all{h.localRecord(QStringLiteral("A"), true, false, false),
                                   h.localRecord(QStringLiteral("B"), true, false, false),
                                   h.localRecord(QStringLiteral("C"), true, false, false)};
        h.seed(all, {}, rotation(false, true));
        WallpaperController& c = h.controller();
        await(c.useWallpaper(all[0]));

        await(c.nextWallpaper());
        QCOMPARE(lastSet(h, all), all[expected].id());
        QCOMPARE(bounds, QList<int>{2});
    }

    void aSingleCandidateIsSetAgain_data()
    {
        QTest::addColumn<bool>("random");
        QTest::newRow("sequential") << false;
        QTest::newRow("random") << true;
    }

    void aSingleCandidateIsSetAgain()
    {
        QFETCH(bool, random);
        ControllerHarness h;
        const Wallpaper only = h.localRecord(QStringLiteral("only"), true, false, false);
        h.seed({only}, {}, rotation(false, random));
        WallpaperController& c = h.controller();
        await(c.useWallpaper(only));
        await(c.nextWallpaper());
        QCOMPARE(h.desktop->wallpapers.size(), 2);
        QCOMPARE(h.desktop->wallpapers.last().path, *only.localPath());
    }

    void noCandidateSwitchesRotationOff_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("rotation on") << true;
        QTest::newRow("manual step with rotation off") << false;
    }

    void noCandidateSwitchesRotationOff()
    {
        QFETCH(bool, enabled);
        ControllerHarness h;
        const Wallpaper setOnly = h.localRecord(QStringLiteral("set-only"), false, false, false);
        const Wallpaper deleted = h.localRecord(QStringLiteral("deleted"), true, false, false);
        QFile::remove(*deleted.localPath());
        h.seed({setOnly, deleted}, {}, rotation(enabled, true));
        WallpaperController& c = h.controller();
        await(c.updateSettings(h.state().settings()));
        QCOMPARE(c.isRotationRunning(), enabled);

        await(c.nextWallpaper());
        QVERIFY(h.desktop->wallpapers.isEmpty());
        QVERIFY(!h.state().settings().rotationEnabled());
        QVERIFY(!h.stored().settings().rotationEnabled());
        QVERIFY(!c.isRotationRunning());
        QCOMPARE(h.state().error(), noCandidate);
    }

    void thePeriodRestartsOnSwitchingOnAndSets()
    {
        ControllerHarness h;
        const QList<Wallpaper> all{h.localRecord(QStringLiteral("A"), true, false, false),
                                   h.localRecord(QStringLiteral("B"), true, false, false)};
        h.seed(all, {}, AppSettings().copyWith({.downloadDirectory = h.downloadDirectory()}));
        WallpaperController& c = h.controller();

        await(c.updateSettings(rotation(true, false)));
        const QDateTime due = h.state().nextChange();
        h.clock->advance(14min + 59s);
        // The schedule has woken and looked: had the change come, it would have moved on a period.
        drainEvents();
        QCOMPARE(h.state().nextChange(), due);
        QVERIFY(h.desktop->wallpapers.isEmpty()); // not at once, not early
        h.clock->advance(1s);
        QTRY_VERIFY(h.desktop->wallpapers.size() == 1 && !h.state().busy());

        // The set restarted the period at 15:00; a theme change at 25:00 leaves it where it is.
        h.clock->advance(10min);
        await(c.updateSettings(h.state().settings().copyWith({.dark = true})));
        QCOMPARE(h.state().nextChange(), h.clock->wallNow().addSecs(5 * 60));
        h.clock->advance(5min);
        QTRY_VERIFY(h.desktop->wallpapers.size() == 2 && !h.state().busy());

        // Saving to the download directory does not restart it; a set by hand does.
        h.clock->advance(10min);
        await(c.useWallpaper(all[0], {.export_ = true}));
        h.clock->advance(5min);
        QTRY_VERIFY(h.desktop->wallpapers.size() == 3 && !h.state().busy());
        h.clock->advance(5min);
        await(c.useWallpaper(all[1]));
        QCOMPARE(h.desktop->wallpapers.size(), 4);
        const QDateTime dueAfterTheSet = h.state().nextChange();
        h.clock->advance(14min);
        drainEvents();
        QCOMPARE(h.state().nextChange(), dueAfterTheSet);
        QCOMPARE(h.desktop->wallpapers.size(), 4);
        h.clock->advance(1min);
        QTRY_VERIFY(h.desktop->wallpapers.size() == 5 && !h.state().busy());

        // Switching rotation off stops the timer.
        await(c.updateSettings(h.state().settings().copyWith({.rotationEnabled = false})));
        QVERIFY(!c.isRotationRunning());
        h.clock->advance(2h);
        drainEvents();
        QVERIFY(!h.state().nextChange().isValid());
        QCOMPARE(h.desktop->wallpapers.size(), 5);
    }

    // A restart a day and an hour after the last start, with "每天": the change that came due while
    // the program was closed happens once, at start, and the next one a day later.
    void aChangeMissedWhileClosedHappensOnceAtStart()
    {
        ControllerHarness h;
        const QList<Wallpaper> all{h.localRecord(QStringLiteral("A"), true, false, false),
                                   h.localRecord(QStringLiteral("B"), true, false, false)};
        const QDateTime dueAnHourAgo = h.clock->wallNow().addSecs(-3600);
        h.seed(LibrarySnapshot(all, {}, rotation(true, false, 1440)).withCurrent(all[0].id(), dueAnHourAgo));
        WallpaperController& c = h.controller();
        QCOMPARE(h.state().currentId(), all[0].id());
        c.initialize();
        QTRY_VERIFY(h.desktop->wallpapers.size() == 1 && !h.state().busy());
        QCOMPARE(lastSet(h, all), all[1].id());
        QCOMPARE(h.state().nextChange(), h.clock->wallNow().addDays(1));
        QCOMPARE(h.stored().nextChange(), h.clock->wallNow().addDays(1));
        // The next checks find nothing due.
        for (int check = 0; check < 3; ++check)
            wakeAfter(h, 1min);
        QCOMPARE(h.state().nextChange(), h.clock->wallNow().addDays(1).addSecs(-3 * 60));
        QCOMPARE(h.desktop->wallpapers.size(), 1);
    }

    // The monotonic clock stands still while the machine sleeps; the wall clock does not.
    void sleepOfThreePeriodsChangesOnceAtResume()
    {
        ControllerHarness h;
        WallpaperController& c = rotatingHourly(h);
        h.clock->advance(20min);
        h.clock->jumpWall(3h);
        // The check after waking up: one change, then a full period.
        h.clock->advance(1min);
        QTRY_VERIFY(h.desktop->wallpapers.size() == 1 && !h.state().busy());
        QCOMPARE(h.state().nextChange(), h.clock->wallNow().addSecs(3600));
        wakeAfter(h, 1min);
        QCOMPARE(h.state().nextChange(), h.clock->wallNow().addSecs(59 * 60));
        QCOMPARE(h.desktop->wallpapers.size(), 1);
        // A resume signal looks at once, without waiting for the minute.
        h.clock->jumpWall(2h);
        c.checkRotation();
        QTRY_VERIFY(h.desktop->wallpapers.size() == 2 && !h.state().busy());
    }

    // The system says its clock was set: a due time it passed counts at once, not at the next check.
    void aClockSetForwardChangesAtOnce()
    {
        ControllerHarness h;
        const auto session = std::make_shared<FakeSessionEvents>();
        h.engine.setSessionEvents(session);
        rotatingHourly(h);
        h.clock->advance(10min);
        h.clock->jumpWall(2h);
        session->raise(SessionEvent::clockChanged);
        QTRY_VERIFY(h.desktop->wallpapers.size() == 1 && !h.state().busy());
        QCOMPARE(h.state().nextChange(), h.clock->wallNow().addSecs(3600));
    }

    void aNewPeriodMovesTheDueTime()
    {
        ControllerHarness h;
        WallpaperController& c = rotatingHourly(h);
        QCOMPARE(h.state().nextChange(), h.clock->wallNow().addSecs(3600));
        h.clock->advance(30min);
        await(c.updateSettings(rotation(true, false, 15)));
        QCOMPARE(h.state().nextChange(), h.clock->wallNow().addSecs(15 * 60));
        QCOMPARE(h.stored().nextChange(), h.clock->wallNow().addSecs(15 * 60));
        h.clock->advance(15min);
        QTRY_VERIFY(h.desktop->wallpapers.size() == 1 && !h.state().busy());
        // Off: no due time, none stored.
        await(c.updateSettings(rotation(false, false, 15)));
        QVERIFY(!h.state().nextChange().isValid());
        QVERIFY(!h.stored().nextChange());
    }

    // The user sets the clock back a day: the change still comes within the period.
    void aClockSetBackDoesNotStallRotation()
    {
        ControllerHarness h;
        rotatingHourly(h);
        h.clock->advance(10min);
        h.clock->jumpWall(-24h);
        wakeAfter(h, 1min);
        // The due time follows the clock back instead of lying a day ahead.
        QCOMPARE(h.state().nextChange(), h.clock->wallNow().addSecs(49 * 60));
        h.clock->advance(49min);
        QTRY_VERIFY(h.desktop->wallpapers.size() == 1 && !h.state().busy());
    }

    void aManualStepLeavesRotationOff()
    {
        ControllerHarness h;
        const QList<Wallpaper> all{h.localRecord(QStringLiteral("A"), true, false, false)};
        h.seed(all, {}, rotation(false, true));
        WallpaperController& c = h.controller();
        await(c.nextWallpaper());
        QCOMPARE(h.desktop->wallpapers.size(), 1);
        QVERIFY(!h.state().settings().rotationEnabled());
        QVERIFY(!c.isRotationRunning());
    }
};

QTEST_MAIN(TestControllerRotation)
#include "test_controller_rotation.moc"
