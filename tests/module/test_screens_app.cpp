/*
 * Runs the real application window on a fixture and follows two signals through it: the dark
 * setting, which ends up in the theme, the palette and a cross-fade, and the window's visibility,
 * which pauses or stops animations. Settings are changed through the controller and awaited, so
 * the checks after them see the finished update. Where a fixture is used, API answers and stored
 * data are put in place before the window is first asked for, because startup already reads them.
 * The last two tests need no application and build their widgets directly.
 */
#include "tests/module/screens_fixture.h"
#include "tests/support/await.h"
#include "ui/app_theme.h"
#include "ui/wallpaper_app.h"
#include "ui/wallpaper_page.h"
#include "ui/widgets/linear_progress.h"
#include "ui/widgets/switch_button.h"
#include "ui/window_activity.h"

#include <QApplication>
#include <QDialog>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

using namespace velvane;
using namespace velvane::test;

namespace {

// Applies one edit on top of the settings in force and finishes when the controller has taken
// them. The function is taken by value so that the coroutine owns it; the controller is a
// reference and must outlive the wait.
QCoro::Task<> change(WallpaperController& controller, std::function<void(AppSettings::Patch&)> edit)
{
    AppSettings::Patch patch;
    edit(patch);
    // Starting from the current settings lets edits add up: after dark = true, an edit of
    // closeToTray leaves dark on.
    const AppSettings next = controller.state().settings().copyWith(patch);
    co_await controller.updateSettings(next);
}

} // namespace

class TestScreensApp : public QObject
{
    Q_OBJECT
private slots:
    void themeFollowsDarkAndNothingElse();
    void startsInTheStoredTheme();
    void crossFadePausesWhileHidden();
    void dialogsSeeTheWindowActivity();
    void progressSweepStopsWhileHidden();
    void switchAsksInsteadOfFlipping();
};

void TestScreensApp::themeFollowsDarkAndNothingElse()
{
    ScreensFixture f;
    f.answerApi({QStringLiteral("a")});
    WallpaperApp& app = f.app();
    QCOMPARE(app.windowTitle(), QStringLiteral("Velvane"));
    // Lets the startup load end first, so that its changes of state are over before counting
    // begins.
    QTRY_VERIFY(!f.state().loading() && f.apiRequests() == 1);
    // Counts from here on, which leaves out any theme applied during startup.
    QSignalSpy applied(&app, &WallpaperApp::themeApplied);
    QVERIFY(!app.dark());
    QVERIFY(!AppTheme::current().dark());

    // Other settings and other state do not touch the theme.
    await(change(f.controller(), [](auto& p) { p.fit = QStringLiteral("center"); }));
    await(change(f.controller(), [](auto& p) { p.rotationEnabled = true; }));
    f.controller().changeView(LibraryView::favorites);
    await(f.controller().load());
    QCOMPARE(applied.count(), 0);

    await(change(f.controller(), [](auto& p) { p.dark = true; }));
    QCOMPARE(applied.count(), 1);
    QVERIFY(app.dark());
    QVERIFY(AppTheme::current().dark());
    // The colour reads as alpha, red, green, blue: FF is opaque, followed by the dark window
    // colour 18 1B 1B.
    QCOMPARE(QApplication::palette().color(QPalette::Window).rgba(), 0xFF181B1Bu);
    await(change(f.controller(), [](auto& p) { p.closeToTray = false; }));
    // Dark was already on, so an unrelated edit must leave the count at 1 and not apply the same
    // theme again.
    QCOMPARE(applied.count(), 1);

    await(change(f.controller(), [](auto& p) { p.dark = false; }));
    QCOMPARE(applied.count(), 2);
    QVERIFY(!app.dark());
    QCOMPARE(QApplication::palette().color(QPalette::Window).rgba(), 0xFFF5F7F7u);
}

void TestScreensApp::startsInTheStoredTheme()
{
    ScreensFixture f;
    AppSettings::Patch patch;
    patch.dark = true;
    // Must come before f.app(), otherwise the window would start from the default settings.
    f.seed({}, {}, AppSettings().copyWith(patch));
    f.answerApi({QStringLiteral("a")});
    WallpaperApp& app = f.app();
    QVERIFY(app.dark());
    QVERIFY(AppTheme::current().dark());
    QVERIFY(!app.isFading());
}

void TestScreensApp::crossFadePausesWhileHidden()
{
    ScreensFixture f;
    f.answerApi({QStringLiteral("a")});
    WallpaperApp& app = f.app();
    QTRY_VERIFY(!f.state().loading() && f.apiRequests() == 1);
    auto* fade = app.findChild<QVariantAnimation*>(QStringLiteral("themeFadeAnimation"));
    QWidget* overlay = app.findChild<QWidget*>(QStringLiteral("themeFade"));
    QCOMPARE(fade->duration(), 200);

    // The await ends with the settings update, not with the 200 ms fade, which is therefore still
    // running in the checks below.
    await(change(f.controller(), [](auto& p) { p.dark = true; }));
    QVERIFY(app.isFading());
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->geometry(), app.rect());
    f.windowVisible.setVisible(false);
    QCOMPARE(fade->state(), QAbstractAnimation::Paused);
    // The position is kept and compared after events have been processed: a fade that only claimed
    // to be paused would have moved on.
    const int at = fade->currentTime();
    drainEvents();
    QCOMPARE(fade->currentTime(), at);
    f.windowVisible.setVisible(true);
    QCOMPARE(fade->state(), QAbstractAnimation::Running);
    QTRY_VERIFY(!app.isFading());
    QVERIFY(!overlay->isVisible());

    // Changed while hidden: the new look at once, no fade to wait for.
    f.windowVisible.setVisible(false);
    await(change(f.controller(), [](auto& p) { p.dark = false; }));
    QVERIFY(!app.dark());
    QVERIFY(!app.isFading());
    f.windowVisible.setVisible(true);
}

void TestScreensApp::dialogsSeeTheWindowActivity()
{
    ScreensFixture f;
    f.answerApi({QStringLiteral("a")});
    WallpaperApp& app = f.app();
    QDialog dialog(app.page());
    // The dialog is a window of its own with the page as parent. Addresses are compared, so it has
    // to reach the very same activity object, not an equal one.
    QCOMPARE(WindowActivity::of(&dialog), &f.windowVisible);
    QCOMPARE(WindowActivity::of(app.page()), &f.windowVisible);
    QVERIFY(WindowActivity::isVisible(&dialog));
    f.windowVisible.setVisible(false);
    QVERIFY(!WindowActivity::isVisible(&dialog));
    QVERIFY(!WindowActivity::isVisible(app.page()));
    f.windowVisible.setVisible(true);
    QVERIFY(WindowActivity::isVisible(&dialog));
}

void TestScreensApp::progressSweepStopsWhileHidden()
{
    QWidget root;
    WindowActivity activity;
    activity.attachTo(&root);
    auto* bar = new LinearProgress(3, &root);
    root.show();
    // The sweep runs only while the bar can be seen, so the window must be on screen before the
    // first check.
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    QVERIFY(bar->isAnimating());
    activity.setVisible(false);
    QVERIFY(!bar->isAnimating());
    activity.setVisible(true);
    QVERIFY(bar->isAnimating());
    // A known value shows a fixed bar and ends the sweep; nullopt means the progress is unknown
    // and starts it again.
    bar->setValue(0.4);
    QVERIFY(!bar->isAnimating());
    QCOMPARE(bar->value(), std::optional<double>(0.4));
    bar->setValue(std::nullopt);
    QVERIFY(bar->isAnimating());
    bar->hide();
    QVERIFY(!bar->isAnimating());
}

void TestScreensApp::switchAsksInsteadOfFlipping()
{
    SwitchButton button;
    QSignalSpy requested(&button, &SwitchButton::requested);
    // A click emits the wanted state, the opposite of the present one, and leaves the button as it
    // is: true from off, false from on. Only setChecked moves it.
    button.click();
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.last().first().toBool(), true);
    QVERIFY(!button.isChecked());
    button.setChecked(true);
    button.click();
    QCOMPARE(requested.last().first().toBool(), false);
    QVERIFY(button.isChecked());
}

QTEST_MAIN(TestScreensApp)
#include "test_screens_app.moc"
