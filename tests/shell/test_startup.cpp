/*
 * Runs module::main() with fake plugins and a preference file in a temporary directory, then
 * checks which root widget the engine holds: the failure screen or the WallpaperApp. The Fixture
 * hands the window and tray to the engine before main() runs, and options() supplies the store
 * opener, the paths and the API. Tests then click the restart button or raise window and tray
 * events and follow the effect into the container, the image cache or the tray label. The
 * container is reached through a free function rather than the Fixture, so cleanup() shuts the
 * module down after each test.
 */
#include "module/module.h"
#include "module/startup.h"

#include "application/wallpaper_controller.h"
#include "data/preference_store.h"
#include "data/qorv_api.h"
#include "engine/engine.h"
#include "tests/support/await.h"
#include "tests/support/fake_plugins.h"
#include "ui/image_cache.h"
#include "ui/wallpaper_app.h"
#include "ui/window_activity.h"

#include <QImage>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace velvane;
using namespace velvane::test;

namespace {

struct Fixture
{
    // Declared before the engine so that the directory is removed only after the engine has been
    // destroyed.
    QTemporaryDir dir;
    Engine engine;
    std::shared_ptr<FakeWindowManager> window = std::make_shared<FakeWindowManager>();
    std::shared_ptr<FakeTrayIcon> tray = std::make_shared<FakeTrayIcon>();
    // Counts attempts, not successes: open() raises it before it may throw.
    int opens = 0;
    bool storeAvailable = true;

    Fixture()
    {
        engine.setWindowManager(window);
        engine.setTrayIcon(tray);
    }

    // Takes the fixture as a parameter because a coroutine copies its parameters into its own
    // frame. It therefore does not depend on the lambda that started it still existing when it
    // resumes.
    static QCoro::Task<std::shared_ptr<PreferenceStore>> open(Fixture* f)
    {
        ++f->opens;
        // Thrown inside a coroutine, so the error is stored in the task and appears when the
        // caller awaits it, not at the call.
        if (!f->storeAvailable)
            throw std::runtime_error("preference store unavailable");
        co_return co_await FilePreferenceStore::open(f->dir.filePath(QStringLiteral("preferences.json")));
    }

    module::StartupOptions options()
    {
        module::StartupOptions o;
        // Captures the fixture, which must outlive the options and whatever run uses them.
        o.openPreferences = [this] { return open(this); };
        o.trayIconPath = dir.filePath(QStringLiteral("app.png"));
        o.libraryDirectory = dir.filePath(QStringLiteral("library"));
        // Nothing listens there: the first load fails at once instead of reaching outside.
        o.overrides.api = [] {
            return std::make_unique<QorvApi>(QUrl(QStringLiteral("http://127.0.0.1:9/api.php")));
        };
        return o;
    }
};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    // Redirects the standard locations to test directories, so a run leaves the user's own
    // settings and caches alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs whether the test passed or failed, and after its local Fixture has been destroyed.
    void cleanup() { module::shutdown(); }

    void unavailableStoreShowsFailureScreenAndRestartRecovers()
    {
        Fixture f;
        f.storeAvailable = false;
        QTest::ignoreMessage(QtDebugMsg, "Startup failed: preference store unavailable");
        // Returns normally although start-up failed: main() handles the error and shows a screen,
        // otherwise await() would rethrow it here.
        await(module::main(f.engine, f.options()));
        QWidget* root = f.engine.rootWidget();
        QVERIFY(root);
        QCOMPARE(root->objectName(), QStringLiteral("startupFailure"));
        auto* restart = root->findChild<QPushButton*>(QStringLiteral("restartButton"));
        QVERIFY(restart);
        QCOMPARE(restart->text(), QStringLiteral("重新启动"));

        f.storeAvailable = true;
        restart->click();
        QTRY_VERIFY(qobject_cast<WallpaperApp*>(f.engine.rootWidget()));
        QTRY_VERIFY(f.window->visible);
        // One failed attempt plus the one made by the restart.
        QCOMPARE(f.opens, 2);
        QVERIFY(module::currentContainer());
    }

    void shellFailureAfterTheInterfaceReplacesIt()
    {
        Fixture f;
        // The store opens normally in this case; the error comes later, from ensureInitialized().
        f.window->failInitialize = true;
        QTest::ignoreMessage(QtDebugMsg, "Startup failed: window set-up failed");
        await(module::main(f.engine, f.options()));
        QCOMPARE(f.engine.rootWidget()->objectName(), QStringLiteral("startupFailure"));
    }

    void restartAfterAShellFailureReusesTheOpenStore()
    {
        Fixture f;
        f.window->failInitialize = true;
        QTest::ignoreMessage(QtDebugMsg, "Startup failed: window set-up failed");
        await(module::main(f.engine, f.options()));
        auto* restart = f.engine.rootWidget()->findChild<QPushButton*>(QStringLiteral("restartButton"));
        QVERIFY(restart);
        f.window->failInitialize = false;
        // The run replaces the screen whose button was clicked.
        QPointer<QWidget> failureScreen = f.engine.rootWidget();
        restart->click();
        QTRY_VERIFY(qobject_cast<WallpaperApp*>(f.engine.rootWidget()));
        QTRY_VERIFY(f.tray->shown);
        // A QPointer turns null when its widget is deleted, so this shows that the old screen was
        // destroyed and not merely detached.
        QVERIFY(!failureScreen);
        // The first run had already opened the store, so the restart must not open it again.
        // Compare the count of 2 when the store itself had failed.
        QCOMPARE(f.opens, 1);
    }

    void hidingTheWindowReleasesDecodedPictures()
    {
        Fixture f;
        await(module::main(f.engine, f.options()));
        WindowActivity* windowVisible = WindowActivity::of(f.engine.rootWidget());
        QVERIFY(windowVisible);
        QVERIFY(windowVisible->visible());

        const QString picture = f.dir.filePath(QStringLiteral("picture.png"));
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QVERIFY(image.save(picture));
        ImageCache& cache = ImageCache::shared();
        // The ticket lives until the decoded picture shows in the count and is dropped on return,
        // so the later checks depend on the cache itself holding the picture.
        auto decode = [&] {
            auto ticket = cache.loadFile(picture, 64, [](QImage) {});
            QTRY_VERIFY(cache.decodedCount() > 0);
        };

        decode();
        f.window->raise(WindowEvent::minimized);
        QVERIFY(!windowVisible->visible());
        // Compared without waiting: the pictures have to be released inside raise().
        QCOMPARE(cache.decodedCount(), 0);

        // Fills the cache again while the window is hidden, to show that neither restoring nor
        // focusing empties it.
        decode();
        f.window->raise(WindowEvent::restored);
        QVERIFY(windowVisible->visible());
        f.window->raise(WindowEvent::focusGained);
        QVERIFY(windowVisible->visible());
        QVERIFY(cache.decodedCount() > 0);
    }

    void hidingTheWindowTrimsOnceOffTheUiThread()
    {
        Fixture f;
        module::StartupOptions options = f.options();
        // Atomic because onPool writes them from a pool thread. uiRuns is a plain int because the
        // function onPool returns is expected to run on the UI thread, where the test reads it.
        std::atomic<int> poolRuns = 0;
        std::atomic<bool> poolOnUiThread = false;
        int uiRuns = 0;
        options.hiddenTrim = {
            .after = std::chrono::milliseconds(0), .onPool = [&]() -> std::function<void()> {
                // Once true it stays true, so a single run on the UI thread fails the final check.
                poolOnUiThread = poolOnUiThread || QThread::currentThread() == qApp->thread();
                ++poolRuns;
                return [&] { ++uiRuns; };
            }};
        await(module::main(f.engine, std::move(options)));
        QCOMPARE(poolRuns.load(), 0);

        f.window->raise(WindowEvent::minimized);
        // Waits for the last step of a trim, so the first one is complete before the window is
        // restored and hidden again.
        QTRY_COMPARE(uiRuns, 1);
        f.window->raise(WindowEvent::restored);
        f.window->raise(WindowEvent::minimized);
        QTRY_COMPARE(uiRuns, 2);
        // Two hides give two pool runs and two UI runs; start-up and the restore in between add
        // none.
        QCOMPARE(poolRuns.load(), 2);
        QVERIFY(!poolOnUiThread);
    }

    void callbacksReachTheController()
    {
        Fixture f;
        await(module::main(f.engine, f.options()));
        AppContainer* container = module::currentContainer();
        QVERIFY(container);
        QVERIFY(f.tray->shown);
        QCOMPARE(f.tray->label(QStringLiteral("rotation")), QStringLiteral("开启轮换"));
        f.tray->raise(TrayEvent::menuItemClicked, QStringLiteral("rotation"));
        // The setting is checked in the controller's state first; the tray label may follow on a
        // later turn.
        QTRY_VERIFY(container->wallpaperProvider().state().settings().rotationEnabled());
        QTRY_COMPARE(f.tray->label(QStringLiteral("rotation")), QStringLiteral("暂停轮换"));
    }
};

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
