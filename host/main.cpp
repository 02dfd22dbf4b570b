#include "engine/engine.h"
#include "host/command_line.h"
#include "host/command_relay.h"
#include "host/console_output.h"
#include "host/desktop_channel.h"
#include "host/desktop_platform.h"
#include "host/exit_signals.h"
#include "host/host_window.h"
#include "host/single_instance.h"
#include "host/toolkit_environment.h"
#include "host/toolkit_translations.h"
#include "module/module.h"
#include "plugins/qt_file_selector.h"
#include "plugins/qt_screen_info.h"
#include "plugins/qt_tray_icon.h"
#include "plugins/qt_window_manager.h"

#ifdef Q_OS_WIN
#include "host/windows/win32_process.h"
#include "host/windows_login_item.h"
#include "host/windows_session_events.h"
#else
#include "host/linux/logind_session_events.h"
#endif

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

// A later launch waits this long for the running copy's answer (a set may download and convert).
constexpr int answerTimeoutMs = 120000;

#ifndef Q_OS_WIN
// The program's icon in the sizes task bars and window lists draw, ahead of the large one: X11
// readers take _NET_WM_ICON's entries in order, and some read only its first part.
QIcon windowIcon(const QString& file)
{
    const QImage large(file);
    QIcon icon;
    if (large.isNull())
        return icon;
    for (const int side : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(
            QPixmap::fromImage(large.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    icon.addPixmap(QPixmap::fromImage(large));
    return icon;
}
#endif

// The command this launch was started with, once the module is up. With `--once` the program ends
// afterwards with the command's exit code.
QCoro::Task<> runOwnCommand(velvane::CommandRelay* relay, velvane::CommandLine line,
                            std::optional<int>* exitCode)
{
    QPointer<velvane::CommandRelay> alive(relay);
    const velvane::InstanceAnswer answer = co_await relay->run(line.method, line.arguments);
    velvane::printAnswer(answer);
    if (!alive || !line.once)
        co_return;
    *exitCode = answer.exitCode;
    co_await relay->quit();
}

int run(int argc, char** argv)
{
#ifdef Q_OS_WIN
    velvane::win32::attachConsole();
    // The desktop channel's wallpaper calls run on this thread.
    const velvane::win32::ComApartment com;
#endif

    velvane::prepareToolkitEnvironment();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velvane"));
#ifdef Q_OS_WIN
    // The per-user folders are %APPDATA%\<CompanyName>\<ProductName> of the version block. Linux
    // keeps its folders without an organisation.
    const QString company = QString::fromStdWString(velvane::win32::versionText(L"CompanyName"));
    const QString product = QString::fromStdWString(velvane::win32::versionText(L"ProductName"));
    QApplication::setOrganizationName(company.isEmpty() ? QStringLiteral("Velvane") : company);
    if (!product.isEmpty())
        QApplication::setApplicationName(product);
#endif
    QApplication::setApplicationVersion(QStringLiteral(VELVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("velvane"));
    velvane::installToolkitTranslations();

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const velvane::CommandLine line = velvane::CommandLine::parse(arguments, QDir::currentPath());
    switch (line.action) {
    case velvane::CommandLine::Action::help:
    case velvane::CommandLine::Action::version:
        velvane::printAnswer({.exitCode = 0, .text = line.text});
        return 0;
    case velvane::CommandLine::Action::invalid:
        velvane::printAnswer({.exitCode = 2, .text = line.text});
        return 2;
    case velvane::CommandLine::Action::start:
    case velvane::CommandLine::Action::command:
        break;
    }

    // One running copy: a later launch hands its command line over and ends with the answer.
    const bool runsHere = line.action == velvane::CommandLine::Action::start || line.startsProgram();
    velvane::SingleInstance::Claim claim =
        velvane::SingleInstance::claim(velvane::SingleInstance::defaultName(), runsHere);
    if (claim.running) {
        const std::optional<velvane::InstanceAnswer> answer = velvane::SingleInstance::forward(
            *claim.running, {.arguments = arguments, .workingDirectory = QDir::currentPath()},
            answerTimeoutMs);
        velvane::printAnswer(answer.value_or(
            velvane::InstanceAnswer{.exitCode = 1, .text = QStringLiteral("正在运行的 Velvane 没有回答。")}));
        return answer ? answer->exitCode : 1;
    }
    if (line.readsStoredLibrary()) {
        const velvane::module::CommandAnswer answer =
            QCoro::waitFor(velvane::module::answerFromStoredLibrary(line.method));
        velvane::printAnswer({.exitCode = answer.exitCode, .text = answer.text});
        return answer.exitCode;
    }
    if (line.action == velvane::CommandLine::Action::command && !line.startsProgram()) {
        velvane::printAnswer({.exitCode = 1, .text = QStringLiteral("Velvane 没有在运行。")});
        return 1;
    }
    if (claim.unanswered) {
        // A second copy would write the same library.
        velvane::printAnswer(
            {.exitCode = 1, .text = QStringLiteral("另一个 Velvane 正在运行，但没有回答。")});
        return 1;
    }
    // The tray keeps the program alive with its window hidden; destroying the window ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    const QDir icons(QCoreApplication::applicationDirPath() + QStringLiteral("/data/assets/icons"));
#ifdef Q_OS_WIN
    QApplication::setWindowIcon(QIcon(icons.filePath(QStringLiteral("app.ico"))));
#else
    QApplication::setWindowIcon(windowIcon(icons.filePath(QStringLiteral("app.png"))));
#endif

    // SIGTERM and its kind end the program like the tray's "退出", so nothing is left half-written.
    const velvane::ExitSignals exitSignals([] { velvane::module::requestExit(); });

    velvane::Engine engine;
    QPointer<velvane::HostWindow> window = new velvane::HostWindow(engine);
    // A command (--next, --set …) starts the program in the tray; with --once it never shows.
    velvane::WindowStart windowStart = velvane::WindowStart::shown;
    if (line.action == velvane::CommandLine::Action::command && line.method != QLatin1String("show")) {
        window->setShowOnFirstFrame(false);
        windowStart = line.once ? velvane::WindowStart::hidden : velvane::WindowStart::tray;
    }
    if (!window->createNativeWindow()) {
        delete window;
        return 1;
    }
    QObject::connect(window, &QObject::destroyed, &application, [] { QCoreApplication::exit(0); });

    engine.setFileSelector(std::make_shared<velvane::QtFileSelector>(window));
    engine.setScreenInfo(std::make_shared<velvane::QtScreenInfo>());
#ifdef Q_OS_WIN
    engine.setSessionEvents(std::make_shared<velvane::WindowsSessionEvents>());
#else
    engine.setSessionEvents(std::make_shared<velvane::LogindSessionEvents>());
#endif
    engine.setTrayIcon(std::make_shared<velvane::QtTrayIcon>());
    engine.setWindowManager(std::make_shared<velvane::QtWindowManager>(window));
#ifdef Q_OS_WIN
    engine.setLoginItem(std::make_shared<velvane::WindowsLoginItem>());
#endif

    velvane::DesktopChannel channel(engine.messenger(), velvane::createDesktopPlatform());

    velvane::CommandRelay relay(engine.messenger());
    if (claim.server) {
        claim.server->setHandler(
            [&relay](velvane::InstanceRequest request, velvane::InstanceServer::Respond respond) {
                relay.serve(std::move(request), std::move(respond));
            });
        // Once "--quit" is answered, a new launch finds nobody listening and waits for the lock,
        // which goes when this copy has finished writing.
        velvane::InstanceServer* server = claim.server.get();
        QObject::connect(&relay, &velvane::CommandRelay::quitRequested, server,
                         [server] { server->close(); });
    }
    std::optional<int> ownExitCode;
    if (line.action == velvane::CommandLine::Action::command && line.method != QLatin1String("show"))
        runOwnCommand(&relay, line, &ownExitCode);

    QTimer::singleShot(0, &engine, [&engine, windowStart] { velvane::module::main(engine, windowStart); });
    const int exited = QApplication::exec();
    // Ending: no more launches are taken; the lock is held until the end of main.
    if (claim.server)
        claim.server->close();
    const int code = ownExitCode.value_or(exited);
    // What the module built goes while the window system and the engine are still there.
    velvane::module::shutdown();
    delete window;
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    const int code = run(argc, argv);
#ifdef Q_OS_WIN
    velvane::win32::endProcess(code);
#else
    return code;
#endif
}
