// Pictures per screen: where "设为桌面壁纸" puts a picture, what is stored, what comes back when a
// monitor returns, re-applying after the layout settles or the session resumes, rotation over screens.

#include "tests/module/screens_desk.h"
#include "tests/support/await.h"

#include <QTest>

using namespace velvane;
using namespace velvane::test;
using namespace std::chrono_literals;

namespace {

// The two rectangles sit side by side: left covers x from 0 to 1919 and right begins at 1920, so
// they touch without overlapping. Their heights differ, 1080 against 1440.
const QRect left(0, 0, 1920, 1080);
const QRect right(1920, 0, 2560, 1440);

} // namespace

// Each test builds its own ScreensDesk, so no assignment or recorded call leaks from one to the
// next. The usual pattern is to set a picture or change the screens, let the settling time pass
// where the keeper has to act, and compare the calls that reached the desktop, written as text
// such as "screens DP-1=a HDMI-1=b fill".
class TestControllerScreens : public QObject
{
    Q_OBJECT

private slots:
    // One desk goes through all screens, a single screen, a span and a missing screen in turn.
    // Every step builds on the assignment the step before it left, so the order of the blocks
    // matters.
    void choicesReachTheDesktopAndMarkThePictures()
    {
        ScreensDesk d;
        const Wallpaper a = d.h.localRecord(QStringLiteral("a"), false, false, false);
        const Wallpaper b = d.h.localRecord(QStringLiteral("b"), false, false, false);
        const Wallpaper c = d.h.localRecord(QStringLiteral("c"), false, false, false);

        // All screens is today's call.
        d.use(a);
        // takeCalls also empties the record, so each comparison sees just the calls made since the
        // previous one.
        QCOMPARE(d.takeCalls(), QStringList{QStringLiteral("all a fill")});
        QCOMPARE(d.controller().state().currentMarks(),
                 (QHash<QString, QString>{{a.id(), QStringLiteral("当前壁纸")}}));

        // One screen changes; the other keeps what it showed.
        d.use(b, ScreensDesk::on(QStringLiteral("HDMI-1")));
        // The choice names only HDMI-1, yet the call lists both screens: DP-1 is filled in with a,
        // which the earlier set on all screens left there.
        QCOMPARE(d.takeCalls(), QStringList{QStringLiteral("screens DP-1=a HDMI-1=b fill")});
        QCOMPARE(d.controller().state().currentMarks(),
                 (QHash<QString, QString>{{a.id(), QStringLiteral("当前壁纸 · DP-1")},
                                          {b.id(), QStringLiteral("当前壁纸 · HDMI-1")}}));
        QCOMPARE(d.controller().state().message(), QStringLiteral("已设置为桌面壁纸。"));
        // The current id follows the picture set last, even though a is still showing on DP-1.
        QCOMPARE(d.controller().state().currentId(), b.id());

        d.use(b, ScreensDesk::on(QStringLiteral("DP-1")));
        QCOMPARE(d.takeCalls(), QStringList{QStringLiteral("screens DP-1=b HDMI-1=b fill")});
        // With b on both screens the mark loses its connector name, although the call above still
        // went out per screen and not as "all".
        QCOMPARE(d.controller().state().currentMarks().value(b.id()), QStringLiteral("当前壁纸"));

        // A span replaces the per-screen choices: b was on both screens and loses its mark,
        // leaving c as the only marked picture.
        d.use(c, ScreensDesk::span());
        QCOMPARE(d.takeCalls(), QStringList{QStringLiteral("span c fill")});
        QCOMPARE(d.controller().state().currentMarks(),
                 (QHash<QString, QString>{{c.id(), QStringLiteral("当前壁纸")}}));

        // A screen that went away between the menu and the click.
        d.use(a, ScreensDesk::on(QStringLiteral("DVI-9")));
        // The request is refused before the desktop is asked, and the spanning picture c stays the
        // base of the assignment.
        QVERIFY(d.takeCalls().isEmpty());
        QCOMPARE(d.controller().state().error(), QStringLiteral("所选显示器已断开，请重新选择。"));
        QCOMPARE(d.controller().state().desktop().base()->id, c.id());
    }

    void aFailedSetChangesNoAssignment()
    {
        ScreensDesk d;
        const Wallpaper a = d.h.localRecord(QStringLiteral("a"), false, false, false);
        const Wallpaper b = d.h.localRecord(QStringLiteral("b"), false, false, false);
        d.use(a);
        // The failure is switched on after a has been set, so there is a good assignment that the
        // failing set of b could spoil.
        d.channel.failWith = QStringLiteral("wallpaper_failed");
        d.use(b, ScreensDesk::on(QStringLiteral("DP-1")));
        QCOMPARE(d.controller().state().error(), QStringLiteral("The wallpaper could not be set."));
        // The expected value is built from scratch: a on all screens with its file path, and no
        // entry for DP-1. The stored copy has to agree, so a failed set may not be written ahead
        // of the desktop's answer.
        QCOMPARE(d.controller().state().desktop(), DesktopAssignment().onAll({a.id(), *a.localPath()}));
        QCOMPARE(d.h.stored().desktop(), d.controller().state().desktop());
    }

    void assignmentSurvivesARestartAndTheMonitorGetsItsPictureBack()
    {
        // The third argument tells this monitor from another on the same connector. The visitor
        // further down has the same name and geometry and differs only there.
        const ScreenDescription home =
            FakeScreenInfo::screen(QStringLiteral("DP-1"), left, QStringLiteral("home"));
        const ScreenDescription hdmi = FakeScreenInfo::screen(QStringLiteral("HDMI-1"), right);
        ScreensDesk d({home, hdmi});
        const Wallpaper a = d.h.localRecord(QStringLiteral("a"), false, false, false);
        const Wallpaper b = d.h.localRecord(QStringLiteral("b"), false, false, false);
        d.use(a);
        d.use(b, ScreensDesk::on(QStringLiteral("DP-1")));
        // Drops the calls of the two sets, so the later check for no calls speaks for the
        // restarted run alone.
        d.takeCalls();

        // The next run reads it back; what it says is taken to be on the desktop, so nothing is set.
        d.h.container->dispose();
        d.h.container.reset();
        // Fetched only after the container is gone, so the marks below come from the stored
        // assignment and not from the run that made the sets.
        const WallpaperState& state = d.controller().state();
        QCOMPARE(state.currentMarks(),
                 (QHash<QString, QString>{{a.id(), QStringLiteral("当前壁纸 · HDMI-1")},
                                          {b.id(), QStringLiteral("当前壁纸 · DP-1")}}));
        // The picture set last is kept with the library too (the command line's --get reads it).
        QCOMPARE(state.currentId(), b.id());
        QVERIFY(d.takeCalls().isEmpty());

        // The monitor goes; another one takes its connector; the first one comes back.
        d.screens->setScreens({hdmi});
        d.settle();
        // With the home monitor away, b has no screen to go to. HDMI-1 keeps a, and the entry for
        // b is held back rather than dropped, as the last step shows.
        QCOMPARE(d.takeCalls(), QStringList{QStringLiteral("screens HDMI-1=a fill")});
        d.screens->setScreens(
            {FakeScreenInfo::screen(QStringLiteral("DP-1"), left, QStringLiteral("visitor")), hdmi});
        d.settle();
        // The visitor on DP-1 gets the base picture a. Matching by connector name alone would have
        // given it b.
        QCOMPARE(d.takeCalls(), QStringList{QStringLiteral("screens DP-1=a HDMI-1=a fill")});
        d.screens->setScreens({home, hdmi});
        d.settle();
        QCOMPARE(d.takeCalls(), QStringList{QStringLiteral("screens DP-1=b HDMI-1=a fill")});
    }

    // Each non-empty fragment starts with a comma because the test splices it in behind the
    // settings object. The last row has the right outer shape, but its base id is a number and
    // neither entry has a path.
    void damagedOrMissingAssignmentLeavesTheLibraryReadable_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::newRow("absent (older document)") << QString();
        QTest::newRow("not an object") << QStringLiteral(R"(,"desktop":[1,2])");
        QTest::newRow("entries without paths") << QStringLiteral(
            R"(,"desktop":{"mode":"screens","base":{"id":7},"screens":[{"name":"DP-1","id":"x"}]})");
    }
    void damagedOrMissingAssignmentLeavesTheLibraryReadable()
    {
        QFETCH(QString, desktop);
        ScreensDesk d;
        // For the "not an object" row the finished text ends in "settings":{},"desktop":[1,2]},
        // which is valid JSON, so only the assignment is damaged. It is put in place before the
        // controller is first asked for.
        d.h.seedText(QStringLiteral(R"({"items":[{"id":"kept"}],"cached":[],"settings":{})") + desktop +
                     QStringLiteral("}"));
        const WallpaperState& state = d.controller().state();
        QVERIFY(!state.error());
        QCOMPARE(ids(state.library()), QStringList{QStringLiteral("kept")});
        QVERIFY(state.desktop().isEmpty());
        // A settled layout change would normally re-apply the assignment; with an empty one there
        // is nothing to send.
        d.screens->setScreens({FakeScreenInfo::screen(QStringLiteral("DP-1"), left)});
        d.settle();
        QVERIFY(d.takeCalls().isEmpty());
    }

    void reappliesOnceTheLayoutHasSettledAndOnlyWhenItMatters()
    {
        ScreensDesk d;
        const Wallpaper a = d.h.localRecord(QStringLiteral("a"), false, false, false);
        d.use(a);
        d.takeCalls();
        // A copy, because setScreens changes what is attached and the full layout is needed again
        // later.
        const QList<ScreenDescription> both = d.screens->attached;

        // A burst of changes: nothing until the layout has stayed put for the whole period.
        d.screens->setScreens({both.first()});
        d.h.clock->advance(DesktopKeeper::defaultSettling - 1ms);
        d.screens->setScreens(both);
        d.screens->setScreens({both.first()});
        // Almost two whole periods have now passed since the first change, yet the keeper still
        // waits: the later changes started the period over.
        d.h.clock->advance(DesktopKeeper::defaultSettling - 1ms);
        // Gives anything already due the chance to run, so the empty record means the keeper is
        // waiting and not that its event was still queued.
        QCoreApplication::processEvents();
        QVERIFY(d.keeperWaiting());
        QVERIFY(d.takeCalls().isEmpty());
        d.settle();
        QCOMPARE(d.takeCalls(), QStringList{QStringLiteral("all a fill")});

        // Back and forth within one period: the desktop ends as it was shown, so nothing is sent.
        d.screens->setScreens(both);
        d.settle();
        QCOMPARE(d.takeCalls(), QStringList{QStringLiteral("all a fill")});
        QList<ScreenDescription> moved = both;
        // Shifts the second screen down by 100 pixels. Going back to the old layout before the
        // period ends leaves nothing different from what was last applied.
        moved[1].geometry.translate(0, 100);
        d.screens->setScreens(moved);
        d.screens->setScreens(both);
        d.settle();
        QVERIFY(d.takeCalls().isEmpty());

        // A notification without a change sends nothing; a resume always re-applies, once.
        d.screens->changed();
        d.settle();
        QVERIFY(d.takeCalls().isEmpty());
        // Resume, a screen notification and unlock fall into one settling period and have to end
        // in a single call, though the layout is unchanged.
        d.session->raise(SessionEvent::resumed);
        d.screens->changed();
        d.session->raise(SessionEvent::unlocked);
        d.settle();
        QCOMPARE(d.takeCalls(), QStringList{QStringLiteral("all a fill")});
    }

    void reapplyWaitsForARunningSet()
    {
        ScreensDesk d;
        const Wallpaper a = d.h.localRecord(QStringLiteral("a"), false, false, false);
        const Wallpaper b = d.h.localRecord(QStringLiteral("b"), false, false, false);
        d.use(a);
        d.takeCalls();

        // The set waits for the desktop's answer while the session resumes and the layout settles.
        d.channel.hold = true;
        // The task is kept and not awaited here, since it cannot finish while the channel holds
        // the answer.
        auto running = d.controller().useWallpaper(b, {.target = ScreensDesk::on(QStringLiteral("DP-1"))});
        // Waits until the request really sits in the channel; raising the resume earlier would not
        // test a set that is under way.
        QTRY_COMPARE(d.channel.held.size(), 1);
        d.session->raise(SessionEvent::resumed);
        d.settle();
        d.channel.barrier();
        // Reads the record directly instead of taking it, so this call is still there for the
        // final comparison.
        QCOMPARE(d.channel.calls, QStringList{QStringLiteral("screens DP-1=b HDMI-1=a fill")});

        // Once it has ended, what it left is shown again, once.
        d.channel.hold = false;
        d.channel.held.takeFirst().success();
        await(std::move(running));
        // The first entry is the set itself, the second the delayed re-apply. The second already
        // has b on DP-1, so it uses the assignment the set produced and not the one in force when
        // the session resumed.
        QCOMPARE(d.takeCalls(), (QStringList{QStringLiteral("screens DP-1=b HDMI-1=a fill"),
                                             QStringLiteral("screens DP-1=b HDMI-1=a fill")}));
    }

    void rotationChangesEveryScreen_data()
    {
        QTest::addColumn<bool>("perScreen");
        QTest::addColumn<bool>("random");
        QTest::addColumn<int>("screens");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("one picture for all")
            << false << false << 2 << QStringList{QStringLiteral("all p fill"), QStringLiteral("all q fill")};
        // In order, the second step moves q from HDMI-1 to DP-1 and brings in r, so the two steps
        // overlap by one picture.
        QTest::newRow("a picture per screen, in order")
            << true << false << 2
            << QStringList{QStringLiteral("screens DP-1=p HDMI-1=q fill"),
                           QStringLiteral("screens DP-1=q HDMI-1=r fill")};
        // With the last one drawn each time, the first step gives r to DP-1 and then q, the last
        // of p and q, to HDMI-1. No picture appears twice in one layout.
        QTest::newRow("a picture per screen, at random")
            << true << true << 2
            << QStringList{QStringLiteral("screens DP-1=r HDMI-1=q fill"),
                           QStringLiteral("screens DP-1=p HDMI-1=q fill")};
        // With a single screen attached the per-screen setting makes no difference: the call is
        // the plain "all" form.
        QTest::newRow("per screen with one screen")
            << true << false << 1 << QStringList{QStringLiteral("all p fill"), QStringLiteral("all q fill")};
    }
    void rotationChangesEveryScreen()
    {
        QFETCH(bool, perScreen);
        QFETCH(bool, random);
        QFETCH(int, screens);
        QFETCH(QStringList, calls);
        ScreensDesk d;
        // Cuts the desk's two screens down to the row's count, before the controller is first
        // used.
        d.screens->attached.resize(screens);
        // The random draws: always the last of what is offered.
        d.h.random = [](int bound) { return bound - 1; };
        const Wallpaper p = d.h.localRecord(QStringLiteral("p"), true, false, false);
        const Wallpaper q = d.h.localRecord(QStringLiteral("q"), true, false, false);
        const Wallpaper r = d.h.localRecord(QStringLiteral("r"), true, false, false);
        d.h.seed({p, q, r}, {},
                 AppSettings().copyWith({.rotationRandom = random, .rotationPerScreen = perScreen}));
        await(d.controller().nextWallpaper());
        await(d.controller().nextWallpaper());
        QCOMPARE(d.takeCalls(), calls);
        QCOMPARE(d.controller().state().message(), QStringLiteral("已设置为桌面壁纸。"));
    }

    // The rotation has to take over the layout of the picture it replaces: p was spanned, so q,
    // next in order, is sent as a span and not as "all".
    void rotationKeepsASpanningPictureSpanning()
    {
        ScreensDesk d;
        const Wallpaper p = d.h.localRecord(QStringLiteral("p"), true, false, false);
        const Wallpaper q = d.h.localRecord(QStringLiteral("q"), true, false, false);
        d.h.seed({p, q}, {}, AppSettings().copyWith({.rotationRandom = false}));
        d.use(p, ScreensDesk::span());
        await(d.controller().nextWallpaper());
        QCOMPARE(d.takeCalls(), (QStringList{QStringLiteral("span p fill"), QStringLiteral("span q fill")}));
    }
};

QTEST_MAIN(TestControllerScreens)
#include "test_controller_screens.moc"
