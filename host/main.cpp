#include "main.h"
#include "engine/engine.h"
#include "host/desktop_channel.h"
#include "host/desktop_platform.h"
#include "host/exit_signals.h"
#include "host/host_window.h"
#include "plugins/qt_file_selector.h"
#include "plugins/qt_screen_info.h"
#include "plugins/qt_tray_icon.h"
#include "plugins/qt_window_manager.h"

#ifdef Q_OS_WIN
#include "host/windows/win32_process.h"
#include "host/windows_login_item.h"
#endif

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPointer>
#include <QTimer>

#include <memory>

int main(int argc, char** argv)
{
#ifdef Q_OS_WIN
    velvane::win32::attachConsole();
    // The desktop channel's wallpaper calls run on this thread.
    const velvane::win32::ComApartment com;
    velvane::setPlatformLoginItemFactory([] { return std::make_shared<velvane::WindowsLoginItem>(); });
#endif

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velvane"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.1"));
    QApplication::setDesktopFileName(QStringLiteral("velvane"));
    // The tray keeps the program alive with its window hidden; destroying the window ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    const QDir icons(QCoreApplication::applicationDirPath() + QStringLiteral("/data/assets/icons"));
#ifdef Q_OS_WIN
    QApplication::setWindowIcon(QIcon(icons.filePath(QStringLiteral("app.ico"))));
#else
    QApplication::setWindowIcon(QIcon(icons.filePath(QStringLiteral("app.png"))));
#endif

    // SIGTERM and its kind end the program like the tray's "退出", so nothing is left half-written.
    const velvane::ExitSignals exitSignals([] { velvane::app::requestExit(); });

    velvane::Engine engine;
    QPointer<velvane::HostWindow> window = new velvane::HostWindow(engine);
    if (!window->createNativeWindow()) {
        delete window;
        return 1;
    }
    QObject::connect(window, &QObject::destroyed, &application, [] { QCoreApplication::exit(0); });

    engine.setFileSelector(std::make_shared<velvane::QtFileSelector>(window));
    engine.setScreenInfo(std::make_shared<velvane::QtScreenInfo>());
    engine.setTrayIcon(std::make_shared<velvane::QtTrayIcon>());
    engine.setWindowManager(std::make_shared<velvane::QtWindowManager>(window));

    velvane::DesktopChannel channel(engine.messenger(), velvane::createDesktopPlatform());

    QTimer::singleShot(0, &engine, [&engine] { velvane::app::main(engine); });
    const int code = QApplication::exec();
    // What the module built goes while the window system and the engine are still there.
    velvane::app::shutdown();
    delete window;
    return code;
}
