#include "host/host_window.h"

#include "engine/engine.h"

#include <QEvent>
#include <QStackedLayout>
#include <QTimer>

namespace velvane {

HostWindow::HostWindow(Engine& engine) : _engine(engine), _layout(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("hostWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Velvane"));
    setGeometry(initialGeometry());
    _layout->setContentsMargins(0, 0, 0, 0);
    connect(&_engine, &Engine::rootWidgetChanged, this, &HostWindow::showRoot);
    if (_engine.rootWidget())
        showRoot(_engine.rootWidget());
}

HostWindow::~HostWindow() = default;

void HostWindow::showRoot(QWidget* root)
{
    if (_root) {
        _root->removeEventFilter(this);
        _layout->removeWidget(_root);
        // The module owns its roots; a replaced one is hidden, not destroyed here.
        _root->hide();
    }
    _root = root;
    if (!root)
        return;
    _layout->addWidget(root);
    _layout->setCurrentWidget(root);
    root->installEventFilter(this);
    root->show();
    if (!_shownOnce) {
        // Offscreen the root is laid out and painted once before the window appears.
        root->resize(size());
        QTimer::singleShot(0, this, [this] {
            if (!_root || _shownOnce)
                return;
            _root->grab();
        });
    }
}

bool HostWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _root && event->type() == QEvent::Paint && !_shownOnce) {
        _shownOnce = true;
        QTimer::singleShot(0, this, [this] {
            if (!isVisible())
                show();
            emit firstFramePainted();
        });
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velvane
