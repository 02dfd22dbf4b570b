/*
 * Runs the window, tray, file dialog and screen plugins against real Qt objects on the offscreen
 * platform, with two screens of known size. The main function writes the screen layout and selects
 * the platform before it creates the application, because Qt reads both at that moment. Most
 * plugin calls are coroutines that a test runs to their end with await. The file dialogs are
 * instead tracked in the background, so that the test can operate the dialog while the call is
 * still pending. User actions are imitated by closing the native window, triggering menu actions
 * or emitting Qt's own signals.
 */
#include "plugins/qt_file_selector.h"
#include "plugins/qt_screen_info.h"
#include "plugins/qt_tray_icon.h"
#include "plugins/qt_window_manager.h"
#include "tests/support/await.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace velvane;
using namespace velvane::test;

namespace {

// Two offscreen screens: the primary "left" at the origin and "right" beside it.
const char screenConfig[] = R"({"screens": [
  {"name": "left", "x": 0, "y": 0, "width": 1000, "height": 700, "logicalDpi": 96, "dpr": 1},
  {"name": "right", "x": 1000, "y": 0, "width": 800, "height": 600, "logicalDpi": 96, "dpr": 1}
]})";

// Runs `task` to its end in the background and says when it has ended.
template <typename T> struct Pending
{
    // Set after result, so once it is true the result is filled in. If the task throws, it stays
    // false and the waiting test times out.
    bool done = false;
    std::optional<T> result;
};

// Both parameters are taken by value and so live in the coroutine itself. A test that fails and
// returns early leaves the pending record alive for a task that ends later. The task starts at
// once and runs on when the returned handle is dropped.
template <typename T> QCoro::Task<> track(QCoro::Task<T> task, std::shared_ptr<Pending<T>> pending)
{
    pending->result = co_await std::move(task);
    pending->done = true;
}

// QTRY_VERIFY contains a plain return, which would not compile in a function returning a pointer,
// hence the lambda. Asking for visibility as well as the name keeps an already closed dialog of
// the same name from being taken for the new one.
QFileDialog* openDialog(QWidget* parent, const QString& name)
{
    QFileDialog* dialog = nullptr;
    [&] { QTRY_VERIFY((dialog = parent->findChild<QFileDialog*>(name)) && dialog->isVisible()); }();
    return dialog;
}

} // namespace

class TestPlugins : public QObject
{
    Q_OBJECT
private slots:
    void windowIsCentredOnTheScreenUnderThePointer_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QString>("screen");
        // The left screen covers x from 0 to 999 and the right one from 1000 to 1799, so 1500 lies
        // on the right. The point 5000, 5000 is on neither and must fall back to the primary
        // screen.
        QTest::newRow("pointer on the second screen") << QPoint(1500, 300) << QStringLiteral("right");
        QTest::newRow("pointer on the primary screen") << QPoint(100, 100) << QStringLiteral("left");
        QTest::newRow("pointer on no screen") << QPoint(5000, 5000) << QStringLiteral("left");
    }
    void windowIsCentredOnTheScreenUnderThePointer()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QString, screen);
        QWidget window;
        // Starting maximised shows that the manager returns the window to its normal state;
        // otherwise the requested size and position would not take effect.
        window.setWindowState(Qt::WindowMaximized);
        QtWindowManager manager(&window);
        // The pointer has to be in place before the window is prepared, since its position selects
        // the screen.
        QCursor::setPos(pointer);
        await(manager.ensureInitialized());
        await(manager.waitUntilReadyToShow({.size = QSize(400, 300),
                                            .center = true,
                                            .minimumSize = QSize(200, 150),
                                            .title = QStringLiteral("T")}));
        QCOMPARE(window.windowState(), Qt::WindowNoState);
        QCOMPARE(window.size(), QSize(400, 300));
        QCOMPARE(window.minimumSize(), QSize(200, 150));
        QCOMPARE(window.windowTitle(), QStringLiteral("T"));
        QScreen* expected = nullptr;
        for (QScreen* s : QGuiApplication::screens())
            if (s->name() == screen)
                expected = s;
        QVERIFY(expected);
        // Measures the frame, title bar included, against the area free for windows. The tolerance
        // is the sum of both directions, so being off by one pixel each way still passes; integer
        // centres can cause such rounding.
        const QPoint offset = window.frameGeometry().center() - expected->availableGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 2,
                 qPrintable(QStringLiteral("off by %1,%2").arg(offset.x()).arg(offset.y())));
    }

    void closeButtonIsInterceptedOnlyWhileAsked()
    {
        QWidget window;
        QtWindowManager manager(&window);
        QList<WindowEvent> events;
        const int id = manager.addListener([&](WindowEvent e) { events << e; });
        // The native window handle used below does not exist until the widget has been shown.
        await(manager.show());
        QVERIFY(window.isVisible());

        await(manager.setPreventClose(true));
        window.windowHandle()->close(); // what the title bar's close button does
        QVERIFY(window.isVisible());
        // The refused close is still reported, exactly once, so that the listener can decide what
        // to do instead.
        QCOMPARE(events.count(WindowEvent::closeRequested), 1);

        // The program's own close goes through once interception is off.
        await(manager.setPreventClose(false));
        await(manager.close());
        QVERIFY(!window.isVisible());
        QCOMPARE(events.count(WindowEvent::closeRequested), 1);

        // Interception does not depend on a listener: with none left the close is still refused,
        // and the count stays at 1.
        manager.removeListener(id);
        await(manager.show());
        await(manager.setPreventClose(true));
        window.windowHandle()->close();
        QCOMPARE(events.count(WindowEvent::closeRequested), 1);
        QVERIFY(window.isVisible());
    }

    void closingFromTheCloseRequestGoesThrough()
    {
        // What quitting on the close button does: the listener stops intercepting and closes the
        // window while the close request is still being handled.
        auto* window = new QWidget;
        // Makes an accepted close delete the widget, which is why it is created on the heap. The
        // QPointer turns null on deletion and so shows that the close went through.
        window->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<QWidget> alive(window);
        QtWindowManager manager(window);
        manager.addListener([&](WindowEvent e) {
            // Showing the window may report other events, such as a gain of focus, and those must
            // not close it.
            if (e != WindowEvent::closeRequested)
                return;
            await(manager.setPreventClose(false));
            await(manager.close());
        });
        await(manager.show());
        await(manager.setPreventClose(true));
        window->windowHandle()->close(); // what the title bar's close button does
        // Qt deletes such a window later from the event loop, so the test has to wait for it.
        QTRY_VERIFY(!alive);
    }

    void windowEventsAndStates()
    {
        QWidget window;
        QtWindowManager manager(&window);
        QList<WindowEvent> events;
        manager.addListener([&](WindowEvent e) { events << e; });
        await(manager.show());
        await(manager.focus());
        // Activation can arrive through the event loop after focus has returned, hence the wait.
        QTRY_VERIFY(events.contains(WindowEvent::focusGained));

        // Emptied so that the comparison below sees only what minimising causes, which must be one
        // single event.
        events.clear();
        window.showMinimized();
        QVERIFY(await(manager.isMinimized()));
        QCOMPARE(events, QList<WindowEvent>{WindowEvent::minimized});
        await(manager.restore());
        QVERIFY(!await(manager.isMinimized()));
        QVERIFY(events.contains(WindowEvent::restored));

        // Hidden in the tray while minimised: showing brings it back restored.
        window.showMinimized();
        // Hiding must not lose track of the minimised state, because the next show has to undo
        // both and report restored.
        await(manager.hide());
        QVERIFY(!window.isVisible());
        events.clear();
        await(manager.show());
        QVERIFY(window.isVisible());
        QVERIFY(!await(manager.isMinimized()));
        QVERIFY(events.contains(WindowEvent::restored));
        // Maximising and un-maximising are not reported.
        events.clear();
        window.showMaximized();
        window.showNormal();
        // Changing the window state may activate the window again, so focus events are ignored. A
        // restored event would still fail the test: leaving the maximised state must not be
        // mistaken for coming back from minimised.
        events.removeAll(WindowEvent::focusGained);
        QCOMPARE(events, QList<WindowEvent>{});
    }

    void trayFailsWithoutANotificationArea()
    {
        // The function passed in answers whether there is a notification area. The icon file is a
        // valid picture, so the exceptions can only come from that answer.
        QtTrayIcon tray([] { return false; });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(tray.setIcon(iconFile())));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(tray.setToolTip(QStringLiteral("Velvane"))));
        QVERIFY(!tray.isShown());
    }

    void trayIconFromAFile()
    {
        QtTrayIcon tray([] { return true; });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 await(tray.setIcon(_dir.filePath(QStringLiteral("missing.png")))));
        // This file exists but cannot be decoded, which is a different failure from a missing one.
        // Both must throw and leave no icon showing.
        QFile junk(_dir.filePath(QStringLiteral("junk.png")));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a picture");
        junk.close();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(tray.setIcon(junk.fileName())));
        QVERIFY(!tray.isShown());

        // The same object works after the two failures, so a failed setIcon leaves nothing behind
        // that blocks a later one.
        await(tray.setIcon(iconFile()));
        await(tray.setToolTip(QStringLiteral("Velvane")));
        QVERIFY(tray.isShown());
        QVERIFY(!tray.systemTrayIcon()->icon().isNull());
        QCOMPARE(tray.systemTrayIcon()->toolTip(), QStringLiteral("Velvane"));
        await(tray.destroy());
        QVERIFY(!tray.isShown());
    }

    void trayMenuAndEvents()
    {
        QtTrayIcon tray([] { return true; });
        QList<QPair<TrayEvent, QString>> events;
        const int id = tray.addListener([&](TrayEvent e, QString key) { events.append({e, key}); });
        await(tray.setIcon(iconFile()));
        QList<TrayMenuItem> items;
        items.append({.key = QStringLiteral("show"), .label = QStringLiteral("打开 Velvane")});
        // A separator has neither key nor label but still takes a place, which keeps the action
        // indexes below equal to the item indexes.
        items.append({.separator = true, .enabled = false});
        items.append({.key = QStringLiteral("off"), .label = QStringLiteral("Off"), .enabled = false});
        items.append({.key = QStringLiteral("exit"), .label = QStringLiteral("退出")});
        await(tray.setContextMenu(items));
        QMenu* menu = tray.menu();
        QVERIFY(menu);
        const QList<QAction*> actions = menu->actions();
        QCOMPARE(actions.size(), 4);
        QCOMPARE(actions[0]->text(), QStringLiteral("打开 Velvane"));
        QVERIFY(actions[1]->isSeparator());
        QVERIFY(!actions[2]->isEnabled());
        // The key travels with the action as its object name.
        QCOMPARE(actions[3]->objectName(), QStringLiteral("exit"));

        // Four actions lead to three events: the menu entry, the left click and the right click.
        // The double click adds nothing, as the expected list shows.
        actions[3]->trigger();
        emit tray.systemTrayIcon()->activated(QSystemTrayIcon::Trigger);
        emit tray.systemTrayIcon()->activated(QSystemTrayIcon::Context);
        emit tray.systemTrayIcon()->activated(QSystemTrayIcon::DoubleClick);
        const QList<QPair<TrayEvent, QString>> expected{{TrayEvent::menuItemClicked, QStringLiteral("exit")},
                                                        {TrayEvent::leftButtonDown, QString()},
                                                        {TrayEvent::rightButtonDown, QString()}};
        QCOMPARE(events, expected);

        // The await returns while the menu is still open, so popping it up must not wait for the
        // user's choice.
        await(tray.popUpContextMenu());
        QTRY_VERIFY(menu->isVisible());

        // An entry's handler may rebuild the menu or remove the icon while the menu is emitting.
        QPointer<QMenu> old = menu;
        tray.removeListener(id);
        tray.addListener([&](TrayEvent, QString key) {
            if (key == QLatin1String("show"))
                await(tray.setContextMenu(items));
            else
                await(tray.destroy());
        });
        // The handler replaces the menu while the old one is still in the middle of its triggered
        // signal, so the old one must not be destroyed on the spot. Its deletion is awaited at the
        // end of the test.
        actions[0]->trigger();
        QVERIFY(tray.menu() != old);
        // The last entry of the rebuilt menu is exit, so this click takes the other branch and
        // removes the icon from inside its own menu's signal.
        tray.menu()->actions().constLast()->trigger();
        QVERIFY(!tray.isShown());
        QTRY_VERIFY(!old);
    }

    void fileDialogsOpenWithoutANestedLoop()
    {
        QWidget window;
        window.show();
        QtFileSelector qtSelector(&window);
        FileSelector& selector = qtSelector;
        const QString picture = iconFile();
        // A home of the test's own, with a picture folder (Windows keeps its known folder, which the
        // dialog only opens).
        const QByteArray home = qgetenv("HOME");
        // A failing check returns from the function at once; the guard puts the variable back even
        // then, so later tests see the real home.
        const auto restoreHome = qScopeGuard([home] { qputenv("HOME", home); });
        qputenv("HOME", QFile::encodeName(_dir.path()));
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
#ifdef Q_OS_UNIX
        // Confirms that the changed home is in effect before a folder is created, so that nothing
        // is made in the user's real one.
        QVERIFY(pictures.startsWith(_dir.path()));
#endif
        QVERIFY(QDir().mkpath(pictures));

        auto files = std::make_shared<Pending<QStringList>>();
        QList<FileTypeGroup> groups{
            {QStringLiteral("Images"), {QStringLiteral("jpg"), QStringLiteral("png")}, {}}};
        track(selector.openFiles(groups, true, QStringLiteral("导入")), files);
        // The call has come back while its dialog still waits for an answer, which a nested event
        // loop would not allow.
        QVERIFY(!files->done);
        QFileDialog* dialog = openDialog(&window, QStringLiteral("openFilesDialog"));
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
        // Plain extensions are turned into patterns, so jpg becomes *.jpg, and the group's label
        // goes in front.
        QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("Images (*.jpg *.png)")});
        QCOMPARE(dialog->labelText(QFileDialog::Accept), QStringLiteral("导入"));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        // It starts in the user's picture folder, not in the working directory.
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(pictures).canonicalPath());
        dialog->setDirectory(_dir.path());
        dialog->selectFile(picture);
        // QFileDialog makes accept protected, while QDialog has it public. The call is virtual, so
        // the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
        QTRY_VERIFY(files->done);
        QCOMPARE(*files->result, QStringList{picture});

        auto cancelled = std::make_shared<Pending<QStringList>>();
        track(selector.openFiles(groups, false), cancelled);
        dialog = openDialog(&window, QStringLiteral("openFilesDialog"));
        // With the second argument false only one file can be chosen; the first call passed true
        // and got ExistingFiles.
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        dialog->reject();
        QTRY_VERIFY(cancelled->done);
        // Cancelling is an ordinary end, not an error: the task completes with an empty list.
        QVERIFY(cancelled->result->isEmpty());

        auto folder = std::make_shared<Pending<std::optional<QString>>>();
        track(selector.getDirectoryPath(QStringLiteral("选择下载目录")), folder);
        dialog = openDialog(&window, QStringLiteral("directoryDialog"));
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        QCOMPARE(dialog->labelText(QFileDialog::Accept), QStringLiteral("选择下载目录"));
        dialog->setDirectory(_dir.path());
        dialog->selectFile(_dir.path());
        static_cast<QDialog*>(dialog)->accept();
        QTRY_VERIFY(folder->done);
        // Falling back to an empty string makes a missing result fail the comparison instead of
        // throwing.
        QCOMPARE(folder->result->value_or(QString()), _dir.path());

        auto noFolder = std::make_shared<Pending<std::optional<QString>>>();
        track(selector.getDirectoryPath(), noFolder);
        openDialog(&window, QStringLiteral("directoryDialog"))->reject();
        QTRY_VERIFY(noFolder->done);
        // A cancelled folder choice gives no value at all, unlike the empty list of a cancelled
        // file choice.
        QVERIFY(!noFolder->result->has_value());
    }

    void screens()
    {
        QtScreenInfo info;
        const QList<ScreenDescription> all = info.screens();
        QCOMPARE(all.size(), 2);
        QVERIFY(all[0].primary);
        QVERIFY(!all[1].primary);
        QCOMPARE(info.screenAt(QPoint(1200, 100))->geometry, QRect(1000, 0, 800, 600));
        // A point outside both screens gives no screen; there is no fallback to the primary one as
        // in placing a window.
        QVERIFY(!info.screenAt(QPoint(-50, -50)));
        QCOMPARE(all[0].name, QStringLiteral("left"));
        QCOMPARE(info.screenAt(QPoint(1200, 100))->name, QStringLiteral("right"));
    }

    void screenChangesReachTheListenersUntilRemoved()
    {
        QtScreenInfo info;
        int first = 0;
        int second = 0;
        const int id = info.addListener([&first] { ++first; });
        info.addListener([&second] { ++second; });
        QScreen* right = QGuiApplication::screens().at(1);
        // The signals are emitted by hand and the screen itself stays as it is. Each signal must
        // lead to one call, so two of them bring the first counter to 2.
        emit right->geometryChanged(QRect(1000, 0, 1024, 768));
        emit right->logicalDotsPerInchChanged(192);
        QCOMPARE(first, 2);
        info.removeListener(id);
        emit right->geometryChanged(QRect(1000, 0, 800, 600));
        QCOMPARE(first, 2);
        // The second listener heard all three signals, so removing the first did not disturb it.
        QCOMPARE(second, 3);
    }

private:
    // Draws the picture on the first call and returns the same file afterwards. The fill is needed
    // because a new QImage has undefined content, and the format is taken from the .png suffix.
    QString iconFile()
    {
        QString path = _dir.filePath(QStringLiteral("icon.png"));
        if (!QFile::exists(path)) {
            QImage image(32, 32, QImage::Format_ARGB32);
            image.fill(Qt::darkCyan);
            image.save(path);
        }
        return path;
    }

    // Shared by all tests of the run and deleted with the test object, so files made in one test
    // are still there in the next.
    QTemporaryDir _dir;
};

// Replaces Qt Test's ready-made main, which would create the application before the platform could
// be chosen.
int main(int argc, char** argv)
{
    QTemporaryDir config;
    QFile file(config.filePath(QStringLiteral("screens.json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(screenConfig) < 0)
        return 1;
    // Writes out buffered data, so the layout is complete on disk when the application reads it.
    file.close();
    // The platform's options are separated by ':', which a Windows path has after its drive letter:
    // the file is named relative to the working directory there.
    QDir::setCurrent(config.path());
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screens.json");
    QApplication app(argc, argv);
    TestPlugins test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_plugins.moc"
