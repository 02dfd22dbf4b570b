/*
 * Ties the main window and the tray icon to the application's callbacks. initialize() prepares the
 * window, registers the listeners and sets up the tray; after that, window and tray events start
 * coroutines through detach(). _trayReady decides whether closing may hide the window instead of
 * ending the program, and _exiting lets the exit sequence run only once. The shell can be
 * destroyed while a step is suspended, so steps that go on to use members check a QPointer first.
 */
#include "application/desktop_shell.h"

#include "domain/app_failure.h"
#include "domain/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

namespace velvane {

namespace {
// Runs a shell step started from an event handler to its end; failures of the callbacks are the
// controller's to report, so nothing escapes here, and what is dropped is logged.
QCoro::Task<> detach(QCoro::Task<> task)
{
    // Nobody awaits the detached task, so an exception that is not caught here would go unnoticed.
    // The task was taken by value and lives in this frame until it ends.
    try {
        co_await std::move(task);
    } catch (...) {
        qCWarning(lcDesktop).noquote()
            << QStringLiteral("Desktop shell step failed: ") + failureText(std::current_exception());
    }
}

// Built outside a coroutine: GCC 12 rejects QStringLiteral inside a braced list there.
QList<TrayMenuItem> menuItems(bool rotationEnabled)
{
    // The keys are matched in handleMenuItem(), so a new entry needs a branch there. The rotation
    // label names what a click will do, not the present state: "暂停轮换" appears while rotation is
    // on.
    QList<TrayMenuItem> items;
    items.append({.key = QStringLiteral("show"), .label = QStringLiteral("打开 Velvane")});
    items.append({.separator = true, .enabled = false});
    items.append({.key = QStringLiteral("next"), .label = QStringLiteral("下一张壁纸")});
    items.append({.key = QStringLiteral("rotation"),
                  .label = rotationEnabled ? QStringLiteral("暂停轮换") : QStringLiteral("开启轮换")});
    items.append({.separator = true, .enabled = false});
    items.append({.key = QStringLiteral("exit"), .label = QStringLiteral("退出")});
    return items;
}

} // namespace

DesktopShell::DesktopShell(std::shared_ptr<WindowManager> window, std::shared_ptr<TrayIcon> tray,
                           Callbacks callbacks, QString trayIconPath, QObject* parent)
    : QObject(parent), _window(std::move(window)), _tray(std::move(tray)), _callbacks(std::move(callbacks)),
      _trayIconPath(std::move(trayIconPath))
{
}

DesktopShell::~DesktopShell()
{
    // The listeners are added late in initialize(), so a shell that never got that far has nothing
    // to remove.
    if (_window && _windowListener)
        _window->removeListener(_windowListener);
    if (_tray && _trayListener)
        _tray->removeListener(_trayListener);
}

QString DesktopShell::defaultTrayIconPath()
{
    const QDir data(QCoreApplication::applicationDirPath() + QStringLiteral("/data/assets/icons"));
#ifdef Q_OS_WIN
    return data.absoluteFilePath(QStringLiteral("app.ico"));
#else
    return data.absoluteFilePath(QStringLiteral("app.png"));
#endif
}

QCoro::Task<> DesktopShell::initialize()
{
    QPointer<DesktopShell> self(this);
    // The window is required, so its absence ends initialization. A missing tray also throws, but
    // in setUpTray(), where the failure is caught below.
    if (!_window)
        throw GeneralFailure(QStringLiteral("no window manager"));
    co_await _window->ensureInitialized();
    if (!self)
        co_return;
    // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
    const WindowManager::Options settings{.size = QSize(1280, 840),
                                          .center = true,
                                          .minimumSize = QSize(760, 580),
                                          .title = QStringLiteral("Velvane")};
    co_await _window->waitUntilReadyToShow(settings);
    if (!self)
        co_return;
    if (_start == WindowStart::shown) {
        co_await _window->show();
        if (!self)
            co_return;
        _callbacks.onVisibilityChanged(true);
        co_await _window->focus();
        if (!self)
            co_return;
    } else {
        _callbacks.onVisibilityChanged(false);
    }

    // Events before this point do not reach onWindowEvent(), which is why the first visibility was
    // reported directly above. The listeners capture a bare this and rely on the destructor to
    // remove them.
    _windowListener = _window->addListener([this](WindowEvent event) { onWindowEvent(event); });
    if (_tray)
        _trayListener = _tray->addListener([this](TrayEvent event, QString key) { onTrayEvent(event, key); });

    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block.
    std::exception_ptr trayFailure;
    try {
        co_await setUpTray();
    } catch (...) {
        trayFailure = std::current_exception();
    }
    if (!self)
        co_return;
    if (trayFailure) {
        qCDebug(lcDesktop).noquote() << QStringLiteral("Tray initialization failed: ") +
                                            failureText(trayFailure);
        // setUpTray() may have set the flag before its last step failed, so it is cleared here.
        // Without a tray, closing must end the program, and a window that started hidden must be
        // shown or the user could not reach it.
        _trayReady = false;
        co_await _window->setPreventClose(false);
        if (self && _start == WindowStart::tray)
            co_await show();
    }
}

QCoro::Task<> DesktopShell::setUpTray()
{
    QPointer<DesktopShell> self(this);
    if (!_tray)
        throw GeneralFailure(QStringLiteral("no tray plug-in"));
    co_await _tray->setIcon(_trayIconPath);
    if (!self)
        co_return;
    co_await _tray->setToolTip(_toolTip);
    if (!self)
        co_return;
    co_await refreshMenu();
    if (!self)
        co_return;
    // Set only after icon, tool tip and menu succeeded, so closing never hides the window behind a
    // half-built tray. Only then are close requests held back for handleClose().
    _trayReady = true;
    co_await _window->setPreventClose(true);
}

void DesktopShell::setNextChange(const QDateTime& nextChange)
{
    QString text = QStringLiteral("Velvane");
    if (nextChange.isValid())
        text += QStringLiteral("\n下次更换 ") + nextChange.toLocalTime().toString(QStringLiteral("HH:mm"));
    // The text has minute precision, so a move from 14:05:10 to 14:05:40 needs no call to the
    // tray.
    if (text == _toolTip)
        return;
    // Stored even when the tray is not ready yet, since setUpTray() applies whatever text is held
    // then.
    _toolTip = text;
    if (_trayReady && _tray && !_exiting)
        detach(_tray->setToolTip(text));
}

QCoro::Task<> DesktopShell::refreshMenu()
{
    if (!_tray)
        co_return;
    co_await _tray->setContextMenu(menuItems(_callbacks.isRotationEnabled()));
}

QCoro::Task<> DesktopShell::show()
{
    QPointer<DesktopShell> self(this);
    co_await _window->show();
    if (!self)
        co_return;
    // Awaited outside the condition: GCC 12 leaks the temporaries of a co_await inside one.
    const bool minimized = co_await _window->isMinimized();
    if (!self)
        co_return;
    // Showing alone may leave a minimized window minimized, so it is restored before visibility is
    // reported and focus requested.
    if (minimized)
        co_await _window->restore();
    if (!self)
        co_return;
    _callbacks.onVisibilityChanged(true);
    co_await _window->focus();
}

QCoro::Task<> DesktopShell::exitApp()
{
    if (_exiting)
        co_return;
    _exiting = true;
    QPointer<DesktopShell> self(this);
    // A local copy keeps the window manager alive for the last two steps, even if the shell goes
    // while the tray is being removed.
    auto window = _window;
    if (_tray)
        co_await _tray->destroy();
    // The hold on closing must be lifted first; otherwise close() would only raise another close
    // request, which handleClose() ignores while exiting.
    co_await window->setPreventClose(false);
    co_await window->close();
}

void DesktopShell::onWindowEvent(WindowEvent event)
{
    switch (event) {
    case WindowEvent::focusGained:
    case WindowEvent::restored:
        // Reached for focus as well as restore, so the callback can get true several times in a
        // row and must tolerate it.
        _callbacks.onVisibilityChanged(true);
        break;
    case WindowEvent::minimized:
        _callbacks.onVisibilityChanged(false);
        break;
    case WindowEvent::closeRequested:
        detach(handleClose());
        break;
    }
}

QCoro::Task<> DesktopShell::handleClose()
{
    if (_exiting)
        co_return;
    // Hiding needs both a working tray and the user's setting; in all other cases closing the
    // window exits the program.
    if (_trayReady && _callbacks.isCloseToTray()) {
        QPointer<DesktopShell> self(this);
        co_await _window->hide();
        if (self)
            _callbacks.onVisibilityChanged(false);
        co_return;
    }
    co_await exitApp();
}

void DesktopShell::onTrayEvent(TrayEvent event, const QString& key)
{
    switch (event) {
    case TrayEvent::leftButtonDown:
        detach(show());
        break;
    case TrayEvent::rightButtonDown:
        detach(handleTrayRightButton());
        break;
    case TrayEvent::menuItemClicked:
        detach(handleMenuItem(key));
        break;
    // The press already acted, so the release is ignored and one click does not trigger twice.
    case TrayEvent::leftButtonUp:
    case TrayEvent::rightButtonUp:
        break;
    }
}

QCoro::Task<> DesktopShell::handleTrayRightButton()
{
    QPointer<DesktopShell> self(this);
    // Rotation can be switched elsewhere, for example by a command, so the menu is rebuilt just
    // before it opens.
    co_await refreshMenu();
    if (self && _tray)
        co_await _tray->popUpContextMenu();
}

// The key is taken by value because the caller's reference may be gone once this coroutine
// suspends.
QCoro::Task<> DesktopShell::handleMenuItem(QString key)
{
    QPointer<DesktopShell> self(this);
    if (key == QLatin1String("show")) {
        co_await show();
    } else if (key == QLatin1String("next")) {
        co_await _callbacks.onNext();
    } else if (key == QLatin1String("rotation")) {
        co_await _callbacks.onToggleRotation();
        if (self)
            co_await refreshMenu();
    } else if (key == QLatin1String("exit")) {
        co_await exitApp();
    }
}

} // namespace velvane
