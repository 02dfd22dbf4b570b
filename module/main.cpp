/*
 * Runs start-up as a coroutine and keeps everything it builds in one replaceable Session. main()
 * opens the preferences, fills a new Session with container, root and shell, installs it through
 * replaceSession() and then awaits the shell. If a step throws while the engine is still alive, a
 * Session holding just the failure screen is installed instead, and its button calls main() again.
 * The session and the preference store live in function statics, which is how shutdown() and
 * currentContainer() reach the current run.
 */
#include "main.h"

#include "app/app.h"
#include "app/desktop_shell.h"
#include "core/app_failure.h"
#include "core/desktop_service.h"
#include "core/image_cache.h"
#include "core/preference_store.h"
#include "core/window_activity.h"
#include "engine/engine.h"
#include "features/wallpapers/application/wallpaper_controller.h"
#include "features/wallpapers/data/library_store.h"

#include <QApplication>
#include <QDebug>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace velvane::app {

namespace {

// One run of start-up and everything it built. A new run replaces the previous one.
struct Session
{
    // Members are destroyed in reverse order, so the shell goes first and the container last. The
    // shell's callbacks hold raw pointers to the container and to windowVisible; keep both
    // declared above it.
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<WindowActivity> windowVisible;
    std::unique_ptr<QWidget> root;
    std::unique_ptr<DesktopShell> shell;
};

// Opened once and reused by later runs; a failed open is tried again by the next run.
std::shared_ptr<PreferenceStore>& preferences()
{
    static std::shared_ptr<PreferenceStore> store;
    return store;
}

std::unique_ptr<Session>& session()
{
    static std::unique_ptr<Session> current;
    return current;
}

QString describe(const std::exception_ptr& failure)
{
    // Rethrowing is how the stored exception's type is recovered. The pointer must not be null;
    // main() calls this only after it has caught something.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

QCoro::Task<std::shared_ptr<PreferenceStore>> openDefaultPreferences()
{
    co_return co_await FilePreferenceStore::open(FilePreferenceStore::defaultPath());
}

void replaceSession(Engine& engine, std::unique_ptr<Session> next)
{
    // The old session is held here until the engine has its new root widget. Its container is then
    // disposed, and its objects are destroyed on return.
    auto previous = std::move(session());
    session() = std::move(next);
    engine.setRootWidget(session() && session()->root ? session()->root.get() : nullptr);
    if (previous && previous->container)
        previous->container->dispose();
}

QWidget* failureScreen(Engine& engine, StartupOptions options)
{
    auto* screen = new QWidget;
    screen->setObjectName(QStringLiteral("startupFailure"));
    // The bare frame: the toolkit's own look, not the application theme.
    screen->setPalette(QApplication::style()->standardPalette());
    screen->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(screen);
    layout->addStretch();
    auto* text = new QLabel(QStringLiteral("应用初始化失败，请重试。"), screen);
    text->setObjectName(QStringLiteral("startupFailureText"));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    layout->addSpacing(12);
    auto* retry = new QPushButton(QStringLiteral("重新启动"), screen);
    retry->setObjectName(QStringLiteral("restartButton"));
    retry->setDefault(true);
    layout->addWidget(retry, 0, Qt::AlignHCenter);
    layout->addStretch();
    QObject::connect(retry, &QPushButton::clicked, screen,
                     [&engine, options] { velvane::app::main(engine, options); });
    return screen;
}

} // namespace

void shutdown()
{
    // Moving the session out first leaves session() empty, so currentContainer() already returns
    // null while the container is being disposed. The preference store is kept.
    auto previous = std::move(session());
    if (previous && previous->container)
        previous->container->dispose();
}

AppContainer* currentContainer()
{
    return session() ? session()->container.get() : nullptr;
}

QCoro::Task<> main(Engine& engine, StartupOptions options)
{
    // A reference cannot tell whether the engine was destroyed while this coroutine was suspended;
    // the guarded pointer turns null and is checked after the wait.
    QPointer<Engine> alive(&engine);
    std::exception_ptr failure;
    try {
        if (!preferences()) {
            auto open = options.openPreferences ? options.openPreferences : openDefaultPreferences;
            auto opened = co_await open();
            if (!alive)
                co_return;
            // Assigned only after a successful open, so an exception leaves the static null and
            // the next run opens again.
            preferences() = std::move(opened);
        }

        auto next = std::make_unique<Session>();
        auto store = std::make_shared<LibraryStore>(preferences());
        AppContainer::Overrides overrides = options.overrides;
        // Set after the caller's overrides are copied, so it replaces any store given there. Each
        // call of the factory hands out the same LibraryStore.
        overrides.store = [store] { return store; };
        next->container = std::make_unique<AppContainer>(engine, std::move(overrides));
        // Raw pointer for the callbacks below. Moving `next` later transfers ownership without
        // moving the container itself, so the pointer stays valid.
        AppContainer* container = next->container.get();

        container->desktopProvider().configureStartup();
        next->windowVisible = std::make_unique<WindowActivity>(true);
        WindowActivity* windowVisible = next->windowVisible.get();
        next->root = std::make_unique<WallpaperApp>(*container, *windowVisible);

        DesktopShell::Callbacks callbacks{
            .isCloseToTray =
                [container] { return container->wallpaperProvider().state().settings().closeToTray(); },
            .isRotationEnabled =
                [container] { return container->wallpaperProvider().state().settings().rotationEnabled(); },
            .onNext = [container]() -> QCoro::Task<> {
                return container->wallpaperProvider().nextWallpaper();
            },
            .onToggleRotation = [container]() -> QCoro::Task<> {
                WallpaperController& controller = container->wallpaperProvider();
                const AppSettings settings = controller.state().settings();
                return controller.updateSettings(
                    settings.copyWith({.rotationEnabled = !settings.rotationEnabled()}));
            },
            .onVisibilityChanged =
                [windowVisible](bool visible) {
                    windowVisible->setVisible(visible);
                    if (!visible)
                        ImageCache::shared().releaseDecoded();
                },
        };
        next->shell = std::make_unique<DesktopShell>(
            engine.windowManager(), engine.trayIcon(), std::move(callbacks),
            options.trayIconPath.isEmpty() ? DesktopShell::defaultTrayIconPath() : options.trayIconPath);
        DesktopShell* shell = next->shell.get();
        // Installed before the shell is awaited, so the root is already with the engine during
        // that wait. `next` is empty afterwards, which is why `shell` was taken first. If
        // initialize() throws, the failure session replaces this one and its container is
        // disposed.
        replaceSession(engine, std::move(next));

        co_await shell->initialize();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !alive)
        co_return;
    qDebug().noquote() << QStringLiteral("Startup failed: ") + describe(failure);
    // This session has no container, shell or windowVisible, hence the null checks on the
    // container in replaceSession() and shutdown().
    auto failed = std::make_unique<Session>();
    failed->root.reset(failureScreen(engine, options));
    replaceSession(engine, std::move(failed));
}

} // namespace velvane::app
