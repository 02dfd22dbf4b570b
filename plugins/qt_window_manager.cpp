/*
 * Carries out window requests on one top-level widget and reports that widget's events to
 * listeners. Requests go straight to the widget and finish without suspending, while an event
 * filter turns its close, activation and state events into notifications. With prevention on, a
 * close request is reported instead of obeyed, and a listener can still let it through by turning
 * prevention off and calling close() before it returns. Once the widget is destroyed, requests do
 * nothing.
 */
#include "plugins/qt_window_manager.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindowStateChangeEvent>

namespace velvane {

QtWindowManager::QtWindowManager(QWidget* window, QObject* parent) : QObject(parent), _window(window)
{
    if (_window)
        _window->installEventFilter(this);
}

QCoro::Task<> QtWindowManager::ensureInitialized()
{
    co_return;
}

QCoro::Task<> QtWindowManager::waitUntilReadyToShow(Options options)
{
    if (!_window)
        co_return;
    // Leaves these states first, so that the size and position set below apply to a normal window.
    if (_window->isFullScreen() || _window->isMaximized() || _window->isMinimized())
        _window->setWindowState(Qt::WindowNoState);
    if (options.size.isValid())
        _window->resize(options.size);
    if (options.center) {
        // Centres on the screen that holds the mouse pointer, or on the primary one when the
        // pointer is on none.
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            // Read after the resize so that the new size is centred: an 800x600 frame in a
            // 1920x1040 area at 0,0 gets its top left corner at 560,220.
            QRect frame = _window->frameGeometry();
            frame.moveCenter(area.center());
            _window->move(frame.topLeft());
        }
    }
    if (options.minimumSize.isValid())
        _window->setMinimumSize(options.minimumSize);
    // A null title keeps the present one, while an empty title that is not null is applied.
    if (!options.title.isNull())
        _window->setWindowTitle(options.title);
    co_return;
}

QCoro::Task<> QtWindowManager::show()
{
    if (!_window)
        co_return;
    // A plain show() would leave a minimized window minimized.
    if (_window->isMinimized())
        _window->showNormal();
    else
        _window->show();
    _window->raise();
    _window->activateWindow();
    co_return;
}

QCoro::Task<> QtWindowManager::hide()
{
    if (_window)
        _window->hide();
    co_return;
}

QCoro::Task<> QtWindowManager::focus()
{
    if (_window) {
        _window->activateWindow();
        _window->setFocus(Qt::ActiveWindowFocusReason);
    }
    co_return;
}

QCoro::Task<bool> QtWindowManager::isMinimized()
{
    co_return _window && _window->isMinimized();
}

QCoro::Task<> QtWindowManager::restore()
{
    if (_window)
        _window->showNormal();
    co_return;
}

QCoro::Task<> QtWindowManager::close()
{
    // During a report the wish is only noted; eventFilter() reads it when the listeners have
    // returned.
    if (_reportingClose)
        _closeDuringReport = true;
    else if (_window)
        _window->close();
    co_return;
}

QCoro::Task<> QtWindowManager::setPreventClose(bool prevent)
{
    _preventClose = prevent;
    co_return;
}

int QtWindowManager::addListener(std::function<void(WindowEvent)> listener)
{
    const int id = _nextListener++;
    _listeners.insert(id, listener);
    return id;
}

void QtWindowManager::removeListener(int id)
{
    _listeners.remove(id);
}

void QtWindowManager::notify(WindowEvent event)
{
    // Listeners may add or remove listeners while being called.
    const auto listeners = _listeners;
    // The map is ordered by id and ids count up, so listeners are called in the order they were
    // added. One removed during the round still gets this event from the copy.
    for (const auto& listener : listeners)
        listener(event);
}

bool QtWindowManager::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != _window)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Close:
        // A spontaneous close comes from the window's close button; our own close() passes when not
        // prevented.
        if (_preventClose) {
            _reportingClose = true;
            _closeDuringReport = false;
            // A listener may destroy this object; after that no member may be touched, so the
            // filter returns at once.
            QPointer<QtWindowManager> self(this);
            notify(WindowEvent::closeRequested);
            if (!self)
                return false;
            _reportingClose = false;
            // The listener closed the window at once (quitting): this close request goes through.
            if (_closeDuringReport && !_preventClose)
                break;
            // Both steps are needed: the ignored event tells Qt to keep the window open, and
            // returning true keeps the event from the window's own handler.
            event->ignore();
            return true;
        }
        break;
    case QEvent::WindowActivate:
        notify(WindowEvent::focusGained);
        break;
    case QEvent::WindowStateChange: {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool wasMinimized = change->oldState() & Qt::WindowMinimized;
        // Only a change of the minimized flag is reported: going from maximized to minimized
        // notifies, going from normal to maximized does not.
        const bool minimized = _window->windowState() & Qt::WindowMinimized;
        if (minimized && !wasMinimized)
            notify(WindowEvent::minimized);
        else if (!minimized && wasMinimized)
            notify(WindowEvent::restored);
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace velvane
