#include "module/module.h"
#include "module/startup.h"

#include "application/command_service.h"
#include "application/desktop_shell.h"
#include "application/wallpaper_controller.h"
#include "data/desktop_service.h"
#include "data/library_store.h"
#include "data/preference_store.h"
#include "domain/app_failure.h"
#include "domain/logging.h"
#include "domain/process_memory.h"
#include "engine/engine.h"
#include "ui/hidden_trim.h"
#include "ui/image_cache.h"
#include "ui/wallpaper_app.h"
#include "ui/window_activity.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

namespace velvane::module {

namespace {

// One run of start-up and everything it built. A new run replaces the previous one.
struct Session
{
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<WindowActivity> windowVisible;
    std::unique_ptr<HiddenTrim> hiddenTrim;
    // The module owns its roots; a guarded pointer, so a root that a window destroyed as its child
    // is not deleted twice.
    QPointer<QWidget> root;
    std::unique_ptr<DesktopShell> shell;
    std::unique_ptr<CommandService> commands;

    ~Session()
    {
        // The commands, the shell and the root read the container; they go first.
        commands.reset();
        shell.reset();
        delete root.data();
    }
};

// The toolkit's own look, as it was before the application theme was first applied; the failure
// screen goes back to it.
struct ToolkitLook
{
    QString style;
    QFont font;
};

ToolkitLook& toolkitLook()
{
    static ToolkitLook look{QApplication::style()->name(), QApplication::font()};
    return look;
}

void restoreToolkitLook()
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application)
        return;
    const ToolkitLook& look = toolkitLook();
    application->setStyleSheet(QString());
    if (QApplication::style()->name().compare(look.style, Qt::CaseInsensitive) != 0) {
        if (QStyle* style = QStyleFactory::create(look.style))
            QApplication::setStyle(style);
    }
    QApplication::setPalette(QApplication::style()->standardPalette());
    QApplication::setFont(look.font);
}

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

QCoro::Task<std::shared_ptr<PreferenceStore>> openDefaultPreferences()
{
    co_return co_await FilePreferenceStore::open(FilePreferenceStore::defaultPath());
}

// Puts `next` on screen in place of the running session. What the previous run built is disposed:
// a controller nobody sees must not keep rotating the wallpaper.
void replaceSession(Engine& engine, std::unique_ptr<Session> next)
{
    auto previous = std::move(session());
    session() = std::move(next);
    engine.setRootWidget(session() ? session()->root.data() : nullptr);
    if (previous && previous->container)
        previous->container->dispose();
}

QWidget* failureScreen(Engine& engine, StartupOptions options)
{
    auto* screen = new QWidget;
    screen->setObjectName(QStringLiteral("startupFailure"));
    screen->setWindowTitle(QStringLiteral("Velvane"));
    screen->setLocale(QLocale(QLocale::English));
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
    QPointer<Engine> target(&engine);
    QObject::connect(retry, &QPushButton::clicked, screen, [retry, target, options] {
        retry->setEnabled(false);
        // Queued: the run replaces this screen, which must not be deleted inside its own click.
        QMetaObject::invokeMethod(
            target.data(),
            [target, options] {
                if (target)
                    velvane::module::main(*target, options);
            },
            Qt::QueuedConnection);
    });
    return screen;
}

} // namespace

void shutdown()
{
    auto previous = std::move(session());
    if (previous && previous->container)
        previous->container->dispose();
    previous.reset();
    preferences().reset();
}

namespace {

QCoro::Task<> exitThroughShell(QPointer<DesktopShell> shell)
{
    // Should the sequence stall or fail, the loop still ends.
    QTimer::singleShot(std::chrono::seconds(5), QCoreApplication::instance(),
                       [] { QCoreApplication::exit(0); });
    try {
        if (shell)
            co_await shell->exitApp();
    } catch (...) {
        QCoreApplication::exit(0);
    }
}

} // namespace

void requestExit()
{
    static bool requested = false;
    DesktopShell* shell = session() ? session()->shell.get() : nullptr;
    if (requested || !shell || shell->exiting()) {
        QCoreApplication::exit(0);
        return;
    }
    requested = true;
    exitThroughShell(shell);
}

AppContainer* currentContainer()
{
    return session() ? session()->container.get() : nullptr;
}

QCoro::Task<> main(Engine& engine, WindowStart windowStart)
{
    StartupOptions options;
    options.windowStart = windowStart;
    return main(engine, std::move(options));
}

QCoro::Task<CommandAnswer> answerFromStoredLibrary(QString method)
{
    std::shared_ptr<PreferenceStore> stored;
    try {
        // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
        const QString path = FilePreferenceStore::defaultPath();
        stored = co_await FilePreferenceStore::open(path);
    } catch (...) {
    }
    LibrarySnapshot snapshot = LibrarySnapshot::empty();
    if (stored) {
        const LibraryStore store(stored, LibraryStore::defaultDirectory());
        snapshot = store.read();
    }
    const velvane::CommandAnswer answer = CommandService::answerFromLibrary(method, snapshot);
    co_return CommandAnswer{.exitCode = answer.exitCode, .text = answer.text};
}

QCoro::Task<> main(Engine& engine, StartupOptions options)
{
    // The toolkit is up (the host made the application before the engine); remember its own look
    // before the application theme changes it.
    toolkitLook();
    // Before the thread pools decode anything: their peaks must not stay in arenas of their own.
    limitAllocatorArenas();

    QPointer<Engine> alive(&engine);
    std::exception_ptr failure;
    try {
        if (!preferences()) {
            auto open = options.openPreferences ? options.openPreferences : openDefaultPreferences;
            auto opened = co_await open();
            if (!alive)
                co_return;
            preferences() = std::move(opened);
        }

        auto next = std::make_unique<Session>();
        auto store = std::make_shared<LibraryStore>(preferences(), options.libraryDirectory.isEmpty()
                                                                       ? LibraryStore::defaultDirectory()
                                                                       : options.libraryDirectory);
        // The window does not wait for the library: it is read on the store's thread while the first
        // frame is drawn, and the controller takes it in when it is there (preload never fails).
        store->preload();
        AppContainer::Overrides overrides = options.overrides;
        overrides.store = [store] { return store; };
        next->container = std::make_unique<AppContainer>(engine, std::move(overrides));
        AppContainer* container = next->container.get();

        container->desktopProvider().configureStartup();

        next->windowVisible = std::make_unique<WindowActivity>(true);
        WindowActivity* windowVisible = next->windowVisible.get();
        next->hiddenTrim = std::make_unique<HiddenTrim>(*windowVisible, options.hiddenTrim);

        next->root = new WallpaperApp(container->wallpaperProvider(), *windowVisible);
        replaceSession(engine, std::move(next));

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
                    // While hidden, the pictures decoded for the window need not stay in memory.
                    if (!visible)
                        ImageCache::shared().releaseDecoded();
                },
        };
        session()->shell = std::make_unique<DesktopShell>(
            engine.windowManager(), engine.trayIcon(), std::move(callbacks),
            options.trayIconPath.isEmpty() ? DesktopShell::defaultTrayIconPath() : options.trayIconPath);

        DesktopShell* shell = session()->shell.get();
        shell->setWindowStart(options.windowStart);
        co_await shell->initialize();
        if (!alive || !session() || session()->shell.get() != shell)
            co_return;
        // Commands from the command line reach the running interface from here on.
        session()->commands =
            std::make_unique<CommandService>(engine.messenger(), container->wallpaperProvider(), *shell);
        // The tray's tooltip tells when the wallpaper changes next.
        WallpaperController& controller = container->wallpaperProvider();
        QObject::connect(&controller, &WallpaperController::stateChanged, shell,
                         [shell, &controller] { shell->setNextChange(controller.state().nextChange()); });
        shell->setNextChange(controller.state().nextChange());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !alive)
        co_return;
    qCDebug(lcStartup).noquote() << QStringLiteral("Startup failed: ") + failureText(failure);
    restoreToolkitLook();
    auto failed = std::make_unique<Session>();
    failed->root = failureScreen(engine, options);
    replaceSession(engine, std::move(failed));
}

} // namespace velvane::module
