/*
 * Runs the real interface on top of ControllerHarness, with login item, file dialog and online
 * answers that a test can script or hold back. It borrows the harness's server, engine, clocks and
 * home but keeps its own preference file, store and container. These are built on demand: page()
 * asks app(), which asks container(), so seeding belongs before the first of them. Gates suspend a
 * scripted call midway, and online requests queue in `_held` until releaseApi() answers them.
 */
#include "tests/module/screens_fixture.h"

#include "data/desktop_service.h"
#include "data/library_store.h"
#include "data/preference_store.h"
#include "data/qorv_api.h"
#include "tests/support/await.h"
#include "ui/wallpaper_page.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <qcorosignal.h>

namespace velvane::test {

QCoro::Task<> Gate::pass()
{
    // A loop, not a single check: the gate may have been closed again by the time the waiter
    // resumes. An open gate lets the caller through without suspending.
    while (closed)
        co_await qCoro(this, &Gate::opened);
}

QCoro::Task<bool> ScriptedLoginItem::isRegistered()
{
    // Counted before the gate, so a test can see a query that is still waiting.
    ++queries;
    co_await queryGate.pass();
    // Read after the gate, so a test can still change the answer while the query is held. No value
    // stands for a platform without login items.
    if (!registered)
        throw PlatformFailure(QStringLiteral("startup_unavailable"), QStringLiteral("No login items here"));
    co_return *registered;
}

QCoro::Task<> ScriptedLoginItem::registerAtLogin()
{
    // Records the request itself, whether or not it later fails or is ignored.
    changes.append(true);
    co_await changeGate.pass();
    if (changeFailure)
        throw AppFailure(*changeFailure);
    // With `ignoreChanges` set the call succeeds but the state stays as it was, so only a new
    // isRegistered() query reveals it.
    if (!ignoreChanges)
        registered = true;
}

QCoro::Task<> ScriptedLoginItem::unregisterAtLogin()
{
    changes.append(false);
    co_await changeGate.pass();
    if (changeFailure)
        throw AppFailure(*changeFailure);
    if (!ignoreChanges)
        registered = false;
}

QCoro::Task<QStringList> ScriptedFileSelector::openFiles(QList<FileTypeGroup>, bool, QString)
{
    // Returns no files, the same as a cancelled dialog, once the gate is open.
    co_await filesGate.pass();
    co_return QStringList();
}

QCoro::Task<std::optional<QString>> ScriptedFileSelector::getDirectoryPath(QString confirmButtonText)
{
    confirmTexts.append(confirmButtonText);
    co_return chosen;
}

ScreensFixture::ScreensFixture()
{
    _preferencePath = harness.home() + QStringLiteral("/screens/preferences.json");
    _preferences = await(FilePreferenceStore::open(_preferencePath));
    _libraryDirectory = harness.home() + QStringLiteral("/screens/library");
    _store = std::make_shared<LibraryStore>(_preferences, _libraryDirectory);
    harness.engine.setFileSelector(files);
    // Takes over the path for which the harness installed a fixed answer, so replies can be
    // delayed.
    harness.server.routeAsync(
        QStringLiteral("/api.php"),
        [this](const TestRequest& request, TestResponder respond) { _respond(request, std::move(respond)); });
}

ScreensFixture::~ScreensFixture()
{
    // The interface was built on the container's controller, so it must go before the container is
    // disposed.
    _app.reset();
    if (_container)
        _container->dispose();
    // The container runs on the harness's clock; this jump ends its remaining sleeps, and the
    // event pass below lets them finish before it is destroyed.
    harness.clock->advance(std::chrono::hours(24 * 30));
    QCoreApplication::processEvents();
    _container.reset();
    QCoreApplication::processEvents();
}

void ScreensFixture::seed(const QList<Wallpaper>& library, const QList<Wallpaper>& cached,
                          const AppSettings& settings)
{
    // The temporary store lives until the end of the full expression, and so outlasts the awaited
    // save.
    await(LibraryStore(_preferences, _libraryDirectory).save(LibrarySnapshot(library, cached, settings)));
}

LibrarySnapshot ScreensFixture::stored() const
{
    // Every save asked for so far is on disk first, so a read never races a write still under way.
    if (_store)
        await(_store->settled());
    return LibraryStore(_preferences, _libraryDirectory).read();
}

void ScreensFixture::breakStore()
{
    // Saves are written in call order: once these are done, no earlier one can put a file back.
    await(_store->settled());
    QDir(_libraryDirectory).removeRecursively();
    QVERIFY(QDir().mkpath(QFileInfo(_libraryDirectory).absolutePath()));
    QFile file(_libraryDirectory);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void ScreensFixture::repairStore()
{
    QFile::remove(_libraryDirectory);
}

AppContainer& ScreensFixture::container()
{
    if (!_container) {
        AppContainer::Overrides overrides;
        overrides.store = [store = _store] { return store; };
        const QUrl endpoint = harness.server.url(QStringLiteral("/api.php"));
        overrides.api = [endpoint, clock = harness.apiClock] {
            return std::make_unique<QorvApi>(endpoint, clock);
        };
        // Uses the engine's messenger, so wallpaper calls still reach the harness's recording
        // desktop, while startup queries go to the scripted login item.
        overrides.desktop = [this] {
            auto service = std::make_unique<DesktopService>(harness.engine.messenger(), loginItem);
            service->configureStartup();
            return service;
        };
        overrides.environment.clock = harness.clock;
        _container = std::make_unique<AppContainer>(harness.engine, std::move(overrides));
    }
    return *_container;
}

WallpaperApp& ScreensFixture::app(QSize size)
{
    // `size` counts only on the first call; later calls return the existing window unchanged.
    if (!_app) {
        _app = std::make_unique<WallpaperApp>(container().wallpaperProvider(), windowVisible);
        _app->resize(size);
        _app->show();
        if (!QTest::qWaitForWindowExposed(_app.get()))
            qFatal("the interface root was not exposed");
    }
    return *_app;
}

WallpaperPage& ScreensFixture::page()
{
    return *app().page();
}

// Only stores the addresses. The reply is built in releaseApi(), so names set while a request is
// held still reach it.
void ScreensFixture::answerApi(const QStringList& names)
{
    _apiUrls = harness.servePictures(names);
}

void ScreensFixture::holdApi()
{
    _holdApi = true;
}

void ScreensFixture::releaseApi()
{
    _holdApi = false;
    // The flag is cleared and the list emptied before anyone is answered, so a request arriving
    // meanwhile joins a fresh list and is answered at once. Two requests held together both get
    // the same body.
    const QList<TestResponder> held = std::exchange(_held, {});
    QJsonArray data;
    for (const QString& url : std::as_const(_apiUrls))
        data.append(
            QJsonObject{{QStringLiteral("url"), url}, {QStringLiteral("title"), QFileInfo(url).baseName()}});
    for (const TestResponder& respond : held)
        respond(
            TestResponse::json(QJsonObject{{QStringLiteral("code"), 200}, {QStringLiteral("data"), data}}));
}

void ScreensFixture::_respond(const TestRequest&, TestResponder respond)
{
    // Held and immediate answers share one path: each request is queued, and without a hold the
    // queue is released straight away.
    _held.append(std::move(respond));
    if (!_holdApi)
        releaseApi();
}

Wallpaper ScreensFixture::stalledPicture(const QString& name)
{
    const QString path = QStringLiteral("/img/") + name + QStringLiteral(".png");
    TestResponse response = TestResponse::withStatus(200);
    response.stallBeforeHead = true;
    harness.server.route(path, response);
    // Built like any online record, so only fetching the picture behaves differently.
    return ControllerHarness::online(harness.server.url(path).toString());
}

// A failed check returns from this helper only, and the calling test goes on. The enabled check
// matters because click() on a disabled button silently does nothing. Buttons are clicked
// directly, without depending on a mouse position; other widgets get a click at their centre.
void click(QWidget* widget)
{
    QVERIFY(widget);
    QVERIFY2(widget->isVisible(), qPrintable(widget->objectName()));
    QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->click();
    else
        QTest::mouseClick(widget, Qt::LeftButton);
    QCoreApplication::processEvents();
}

} // namespace velvane::test
