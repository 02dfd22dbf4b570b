#pragma once

// What the screen tests drive: the real controller and services of ControllerHarness (loopback
// service, real stores in a temporary home, the real desktop channel over a recording desktop),
// with a start-at-login facility and a folder chooser the tests control, and the real interface
// root on the offscreen platform.

#include "application/app_container.h"
#include "application/wallpaper_controller.h"
#include "data/library_store.h"
#include "data/login_item.h"
#include "engine/plugins.h"
#include "tests/module/controller_harness.h"
#include "ui/wallpaper_app.h"
#include "ui/window_activity.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

class QAbstractButton;
class QWidget;

namespace velvane {
class FilePreferenceStore;
class WallpaperPage;
} // namespace velvane

namespace velvane::test {

// Lets waiting calls through when opened.
class Gate : public QObject
{
    Q_OBJECT
public:
    bool closed = false;
    void open()
    {
        closed = false;
        emit opened();
    }
    QCoro::Task<> pass();

signals:
    void opened();
};

// The system's start-at-login record, in memory. `registered` none makes queries fail; a closed
// gate holds queries or changes until it is opened; `ignoreChanges` makes changes succeed without
// changing anything (a system that keeps its own state).
class ScriptedLoginItem final : public LoginItem
{
public:
    QCoro::Task<bool> isRegistered() override;
    QCoro::Task<> registerAtLogin() override;
    QCoro::Task<> unregisterAtLogin() override;

    std::optional<bool> registered = false;
    // A change fails with this message (and changes nothing).
    std::optional<QString> changeFailure;
    bool ignoreChanges = false;
    Gate queryGate;
    Gate changeGate;
    int queries = 0;
    QList<bool> changes;
};

// The folder chooser: answers with `chosen` (none: cancelled) and records its confirm text.
class ScriptedFileSelector final : public FileSelector
{
public:
    QCoro::Task<QStringList> openFiles(QList<FileTypeGroup> groups, bool multiple,
                                       QString confirmButtonText = {}) override;
    QCoro::Task<std::optional<QString>> getDirectoryPath(QString confirmButtonText = {}) override;

    std::optional<QString> chosen;
    QStringList confirmTexts;
    // A closed gate holds the file chooser open (it then answers that nothing was chosen).
    Gate filesGate;
};

class ScreensFixture
{
public:
    ScreensFixture();
    ~ScreensFixture();

    // Writes a library document; call before container().
    void seed(const QList<Wallpaper>& library, const QList<Wallpaper>& cached = {},
              const AppSettings& settings = AppSettings());

    // The next library writes fail (a directory stands where the preference file goes), or work again.
    void breakStore();
    void repairStore();

    AppContainer& container();
    WallpaperController& controller() { return container().wallpaperProvider(); }
    const WallpaperState& state() { return controller().state(); }
    // What the library document holds once the saves asked for so far are written.
    LibrarySnapshot stored() const;

    // The interface root, made on the first call, shown at `size` and exposed.
    WallpaperApp& app(QSize size = QSize(1280, 840));
    WallpaperPage& page();

    // The online service answers with these pictures (served on loopback).
    void answerApi(const QStringList& names);
    // Holds back the service's answers until releaseApi().
    void holdApi();
    void releaseApi();
    int apiRequests() const { return harness.server.requestCount(QStringLiteral("/api.php")); }
    // A picture whose download never completes: preparing it keeps the controller busy.
    Wallpaper stalledPicture(const QString& name);

    template <typename T = QWidget> T* find(const QString& name)
    {
        return _app ? _app->findChild<T*>(name) : nullptr;
    }

    ControllerHarness harness;
    std::shared_ptr<ScriptedLoginItem> loginItem = std::make_shared<ScriptedLoginItem>();
    std::shared_ptr<ScriptedFileSelector> files = std::make_shared<ScriptedFileSelector>();
    WindowActivity windowVisible;

private:
    void _respond(const TestRequest& request, TestResponder respond);

    QString _preferencePath;
    std::shared_ptr<FilePreferenceStore> _preferences;
    QString _libraryDirectory;
    std::shared_ptr<LibraryStore> _store;
    QStringList _apiUrls;
    bool _holdApi = false;
    QList<TestResponder> _held;
    std::unique_ptr<AppContainer> _container;
    std::unique_ptr<WallpaperApp> _app;
};

// Clicks the control and lets the event loop run once.
void click(QWidget* widget);

} // namespace velvane::test
