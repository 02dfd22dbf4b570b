/*
 * Runs a DesktopShell against the fake window and tray and checks window state, tray menu,
 * visibility reports and shutdown. Each test builds its own Fixture, whose callbacks read and
 * write the fixture's fields, so assigning a field changes a setting. Input goes in by raising
 * events on the fakes, and results are read back from their fields. Tests poll with the QTRY_
 * macros where the shell may finish its reaction on a later turn of the event loop, and compare
 * directly where the reaction must happen inside raise().
 */
#include "application/desktop_shell.h"
#include "tests/support/await.h"
#include "tests/support/fake_plugins.h"

#include <QTest>

using namespace velvane;
using namespace velvane::test;

namespace {

// The callbacks capture `this`, so a Fixture has to stay where it was built; a moved one would
// leave them pointing at the old object.
struct Fixture
{
    std::shared_ptr<FakeWindowManager> window = std::make_shared<FakeWindowManager>();
    std::shared_ptr<FakeTrayIcon> tray = std::make_shared<FakeTrayIcon>();
    bool closeToTray = true;
    bool rotation = false;
    int nexts = 0;
    // Keeps each report in order, so comparing the whole list also catches a repeated one.
    QList<bool> visibility;
    // Declared last so that it is destroyed first, while the fields its callbacks use still exist.
    std::unique_ptr<DesktopShell> shell;

    static QCoro::Task<> done() { co_return; }

    Fixture()
    {
        DesktopShell::Callbacks callbacks{
            .isCloseToTray = [this] { return closeToTray; },
            .isRotationEnabled = [this] { return rotation; },
            .onNext =
                [this] {
                    ++nexts;
                    return done();
                },
            .onToggleRotation =
                [this] {
                    rotation = !rotation;
                    return done();
                },
            .onVisibilityChanged = [this](bool v) { visibility << v; },
        };
        shell = std::make_unique<DesktopShell>(window, tray, callbacks, QStringLiteral("/data/app.png"));
    }
};

} // namespace

class TestDesktopShell : public QObject
{
    Q_OBJECT
private slots:
    void initializeSetsUpWindowAndTray()
    {
        Fixture f;
        await(f.shell->initialize());
        QVERIFY(f.window->options);
        QCOMPARE(f.window->options->size, QSize(1280, 840));
        QVERIFY(f.window->options->center);
        QCOMPARE(f.window->options->minimumSize, QSize(760, 580));
        QCOMPARE(f.window->options->title, QStringLiteral("Velvane"));
        QVERIFY(f.window->visible);
        QVERIFY(f.window->focused);
        // One entry exactly: the fake's show() and focus() raise no events, so this report comes
        // from the shell itself, and a second `true` would fail the comparison.
        QCOMPARE(f.visibility, QList<bool>{true});
        QCOMPARE(f.tray->iconPath, QStringLiteral("/data/app.png"));
        QCOMPARE(f.tray->toolTip, QStringLiteral("Velvane"));
        // Checked before the entries are indexed, since a failed QCOMPARE leaves the test
        // function.
        QCOMPARE(f.tray->menu.size(), 6);
        QCOMPARE(f.tray->menu[0].label, QStringLiteral("打开 Velvane"));
        QVERIFY(f.tray->menu[1].separator && !f.tray->menu[1].enabled);
        QCOMPARE(f.tray->menu[2].label, QStringLiteral("下一张壁纸"));
        QCOMPARE(f.tray->menu[3].label, QStringLiteral("开启轮换"));
        QCOMPARE(f.tray->menu[5].label, QStringLiteral("退出"));
        QVERIFY(f.shell->trayReady());
        QVERIFY(f.window->preventClose);
    }

    void closeHidesToTrayAndShowBringsItBack()
    {
        Fixture f;
        await(f.shell->initialize());
        // Drops the report made by initialize(), so the next comparison holds only what the close
        // button caused.
        f.visibility.clear();
        f.window->pressCloseButton();
        QTRY_VERIFY(!f.window->visible);
        QVERIFY(!f.window->closed);
        QCOMPARE(f.visibility, QList<bool>{false});
        QVERIFY(f.tray->shown);

        // Set by hand so that isMinimized() answers true; in the fake only restore() clears it
        // again.
        f.window->minimized = true;
        f.tray->raise(TrayEvent::menuItemClicked, QStringLiteral("show"));
        // hide() cleared the focus, so this waits for a new focus() call. The plain checks below
        // rely on show and restore having taken effect by then.
        QTRY_VERIFY(f.window->focused);
        QVERIFY(f.window->visible);
        QVERIFY(!f.window->minimized);
        QVERIFY(f.window->calls.contains(QStringLiteral("restore")));
        QCOMPARE(f.visibility.last(), true);

        f.window->pressCloseButton();
        QTRY_VERIFY(!f.window->visible);
        f.tray->raise(TrayEvent::leftButtonDown);
        QTRY_VERIFY(f.window->visible);
        f.tray->raise(TrayEvent::leftButtonUp);
    }

    void closeEndsTheProgram_data()
    {
        // The two rows reach the same end by different routes. With the setting off the tray still
        // works, so the close is intercepted and the shell has to end the program itself. Without
        // a tray nothing is intercepted and the fake window closes directly.
        QTest::addColumn<bool>("trayAvailable");
        QTest::addColumn<bool>("closeToTray");
        QTest::newRow("close-to-tray off") << true << false;
        QTest::newRow("tray set-up failed") << false << true;
    }
    void closeEndsTheProgram()
    {
        QFETCH(bool, trayAvailable);
        QFETCH(bool, closeToTray);
        Fixture f;
        f.tray->available = trayAvailable;
        f.closeToTray = closeToTray;
        // Has to be registered before initialize() logs it. The part after the colon is the text
        // thrown by FakeTrayIcon::setIcon().
        if (!trayAvailable)
            QTest::ignoreMessage(QtDebugMsg, "Tray initialization failed: no system tray is available");
        await(f.shell->initialize());
        QCOMPARE(f.shell->trayReady(), trayAvailable);
        // Interception follows the tray, not the setting: the "close-to-tray off" row expects true
        // here although closeToTray is false.
        QCOMPARE(f.window->preventClose, trayAvailable);
        f.window->pressCloseButton();
        QTRY_VERIFY(f.window->closed);
        QVERIFY(!f.tray->shown);
    }

    void exitRunsOnce()
    {
        Fixture f;
        await(f.shell->initialize());
        f.tray->raise(TrayEvent::menuItemClicked, QStringLiteral("exit"));
        QTRY_VERIFY(f.window->closed);
        // Taken after the first exit has closed the window; any further command to the window
        // would raise the count.
        const qsizetype calls = f.window->calls.size();
        f.tray->raise(TrayEvent::menuItemClicked, QStringLiteral("exit"));
        // Raised directly because pressCloseButton() sends a request only while preventClose is
        // set, and the fake's close() has succeeded only with it cleared.
        f.window->raise(WindowEvent::closeRequested);
        await(f.shell->exitApp());
        // Gives work queued by the repeated exits a chance to run before the count is compared.
        QCoreApplication::processEvents();
        QCOMPARE(f.window->calls.size(), calls);
        QVERIFY(f.shell->exiting());
    }

    void rotationEntryFlipsTheSettingAndTheLabel()
    {
        Fixture f;
        f.rotation = true;
        await(f.shell->initialize());
        QCOMPARE(f.tray->label(QStringLiteral("rotation")), QStringLiteral("暂停轮换"));
        f.tray->raise(TrayEvent::menuItemClicked, QStringLiteral("rotation"));
        QTRY_COMPARE(f.tray->label(QStringLiteral("rotation")), QStringLiteral("开启轮换"));
        QVERIFY(!f.rotation);

        // A change made elsewhere shows the next time the menu is opened with the right button.
        f.rotation = true;
        f.tray->raise(TrayEvent::rightButtonDown);
        QTRY_COMPARE(f.tray->popUps, 1);
        // Read as soon as the pop-up has been counted, so the menu has to be refreshed by the time
        // it opens.
        QCOMPARE(f.tray->label(QStringLiteral("rotation")), QStringLiteral("暂停轮换"));

        f.tray->raise(TrayEvent::menuItemClicked, QStringLiteral("next"));
        QTRY_COMPARE(f.nexts, 1);
        f.tray->raise(TrayEvent::menuItemClicked, QStringLiteral("unknown"));
    }

    void windowEventsReportVisibility_data()
    {
        // The event travels as an int and is cast back in the test, so the enum need not be known
        // to the meta-type system.
        QTest::addColumn<int>("event");
        QTest::addColumn<bool>("visible");
        QTest::newRow("minimised") << int(WindowEvent::minimized) << false;
        QTest::newRow("restored") << int(WindowEvent::restored) << true;
        QTest::newRow("focus gained") << int(WindowEvent::focusGained) << true;
    }
    void windowEventsReportVisibility()
    {
        QFETCH(int, event);
        QFETCH(bool, visible);
        Fixture f;
        await(f.shell->initialize());
        f.visibility.clear();
        f.window->raise(WindowEvent(event));
        // No turn of the event loop lies between raise() and this line, so the report has to be
        // made synchronously.
        QCOMPARE(f.visibility, QList<bool>{visible});
    }

    void windowSetUpFailurePassesOn()
    {
        Fixture f;
        f.window->failInitialize = true;
        // Unlike a missing tray, which is only logged, a window failure has to leave initialize()
        // as an exception; await() rethrows it here.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(f.shell->initialize()));
    }
};

QTEST_MAIN(TestDesktopShell)
#include "test_desktop_shell.moc"
