#include "engine/engine.h"
#include "host/desktop_channel.h"
#include "host/host_window.h"
#include "plugins/qt_file_selector.h"
#include "plugins/qt_screen_info.h"
#include "plugins/qt_tray_icon.h"
#include "plugins/qt_window_manager.h"

#include "main.h"

#include "host/desktop_platform.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <memory>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velvane"));
    QApplication::setOrganizationName(QStringLiteral("Velvane"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.1"));
    QApplication::setDesktopFileName(QStringLiteral("velvane"));
    // The tray keeps the program alive with its window hidden; destroying the window ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    velvane::Engine engine;
    QPointer<velvane::HostWindow> window = new velvane::HostWindow(engine);
    if (!window)
        return 1;
    QObject::connect(window, &QObject::destroyed, &application, [] { QCoreApplication::exit(0); });

    engine.setFileSelector(std::make_shared<velvane::QtFileSelector>(window));
    engine.setScreenInfo(std::make_shared<velvane::QtScreenInfo>());
    engine.setTrayIcon(std::make_shared<velvane::QtTrayIcon>());
    engine.setWindowManager(std::make_shared<velvane::QtWindowManager>(window));

    velvane::DesktopChannel channel(engine.messenger(), velvane::createDesktopPlatform());

    QTimer::singleShot(0, &engine, [&engine] { velvane::app::main(engine); });
    const int code = application.exec();
    delete window;
    return code;
}
