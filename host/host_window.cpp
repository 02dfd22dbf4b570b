#include "host/host_window.h"

#include "engine/engine.h"

#include <QEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QWindow>

#ifdef Q_OS_WIN
#include "host/windows/win32_title_bar.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace velvane {

HostWindow::HostWindow(Engine& engine) : _engine(engine), _layout(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("hostWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Velvane"));
    move(initialGeometry().topLeft());
    resize(initialGeometry().size());
    _layout->setContentsMargins(0, 0, 0, 0);
    connect(&_engine, &Engine::rootWidgetChanged, this, &HostWindow::showRoot);
    if (_engine.rootWidget())
        showRoot(_engine.rootWidget());
}

HostWindow::~HostWindow()
{
    // The module owns its roots and frees them itself; they must not go down with the window.
    detachRoot();
}

bool HostWindow::createNativeWindow()
{
    create();
    const bool created = windowHandle() && windowHandle()->handle();
    if (created)
        applyTitleBarTheme();
    return created;
}

void HostWindow::detachRoot()
{
    if (!_root)
        return;
    _root->removeEventFilter(this);
    _layout->removeWidget(_root);
    _root->hide();
    _root->setParent(nullptr);
    _root = nullptr;
}

void HostWindow::showRoot(QWidget* root)
{
    if (root == _root)
        return;
    detachRoot();
    _root = root;
    if (!root)
        return;
    _layout->addWidget(root);
    _layout->setCurrentWidget(root);
    root->installEventFilter(this);
    root->show();
    if (!_shownOnce) {
        // A hidden window paints nothing: the root is laid out and rendered once off screen, and
        // that first frame is what lets the window appear.
        root->resize(size());
        QTimer::singleShot(0, this, [this] {
            if (_root && !_shownOnce)
                _root->grab();
        });
    }
}

bool HostWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _root && event->type() == QEvent::Paint && !_shownOnce) {
        _shownOnce = true;
        QTimer::singleShot(0, this, [this] {
            if (!isVisible() && _showOnFirstFrame)
                show();
            emit firstFramePainted();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void HostWindow::applyTitleBarTheme()
{
#ifdef Q_OS_WIN
    win32::applyTitleBarTheme(reinterpret_cast<void*>(winId()));
#endif
}

bool HostWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
#ifdef Q_OS_WIN
    // The title bar follows the system's app theme while the program runs.
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_DWMCOLORIZATIONCOLORCHANGED ||
        (msg->message == WM_SETTINGCHANGE && msg->lParam != 0 &&
         lstrcmpW(reinterpret_cast<LPCWSTR>(msg->lParam), L"ImmersiveColorSet") == 0))
        applyTitleBarTheme();
#endif
    return QWidget::nativeEvent(eventType, message, result);
}

} // namespace velvane
