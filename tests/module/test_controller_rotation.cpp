// Automatic rotation: candidates, order, the empty case and the timer's period.

#include "tests/module/controller_harness.h"
#include "tests/support/await.h"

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

    void thePeriodRestartsOnSettingsAndSets()
    {
        ControllerHarness h;
        const QList<Wallpaper> all{h.localRecord(QStringLiteral("A"), true, false, false),
                                   h.localRecord(QStringLiteral("B"), true, false, false)};
        h.seed(all, {}, AppSettings().copyWith({.downloadDirectory = h.downloadDirectory()}));
        WallpaperController& c = h.controller();

        await(c.updateSettings(rotation(true, false)));
        h.clock->advance(14min + 59s);
        QTest::qWait(20);
        QVERIFY(h.desktop->wallpapers.isEmpty()); // not at once, not early
        h.clock->advance(1s);
        QTRY_VERIFY(h.desktop->wallpapers.size() == 1 && !h.state().busy());

        // The set restarted the period at 15:00; a theme change at 25:00 restarts it again.
        h.clock->advance(10min);
        await(c.updateSettings(h.state().settings().copyWith({.dark = true})));
        h.clock->advance(14min);
        QTest::qWait(20);
        QCOMPARE(h.desktop->wallpapers.size(), 1);
        h.clock->advance(1min);
        QTRY_VERIFY(h.desktop->wallpapers.size() == 2 && !h.state().busy());

        // Saving to the download directory does not restart it; a set by hand does.
        h.clock->advance(10min);
        await(c.useWallpaper(all[0], {.export_ = true}));
        h.clock->advance(5min);
        QTRY_VERIFY(h.desktop->wallpapers.size() == 3 && !h.state().busy());
        h.clock->advance(5min);
        await(c.useWallpaper(all[1]));
        QCOMPARE(h.desktop->wallpapers.size(), 4);
        h.clock->advance(14min);
        QTest::qWait(20);
        QCOMPARE(h.desktop->wallpapers.size(), 4);
        h.clock->advance(1min);
        QTRY_VERIFY(h.desktop->wallpapers.size() == 5 && !h.state().busy());

        // Switching rotation off stops the timer.
        await(c.updateSettings(h.state().settings().copyWith({.rotationEnabled = false})));
        QVERIFY(!c.isRotationRunning());
        h.clock->advance(2h);
        QTest::qWait(20);
        QCOMPARE(h.desktop->wallpapers.size(), 5);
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
