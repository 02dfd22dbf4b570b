#include "plugins/qt_tray_icon.h"

#include <QCursor>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include <stdexcept>

namespace velvane {

namespace {
// Hands an object that may be emitting the signal being handled to the event loop to delete.
template <typename T> void release(std::unique_ptr<T>& owned)
{
    if (owned)
        owned.release()->deleteLater();
}
} // namespace

QtTrayIcon::QtTrayIcon(QObject* parent) : QtTrayIcon(&QSystemTrayIcon::isSystemTrayAvailable, parent) {}

QtTrayIcon::QtTrayIcon(std::function<bool()> trayAvailable, QObject* parent)
    : QObject(parent), _trayAvailable(std::move(trayAvailable))
{
}

QtTrayIcon::~QtTrayIcon() = default;

QSystemTrayIcon& QtTrayIcon::icon()
{
    if (!_icon) {
        if (!_trayAvailable())
            throw std::runtime_error("no system tray is available");
        _icon = std::make_unique<QSystemTrayIcon>();
        _icon->setObjectName(QStringLiteral("trayIcon"));
        // Press events: X11 reports presses; Windows reports a left click on release and a right
        // click as its context-menu request.
        connect(_icon.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    switch (reason) {
                    case QSystemTrayIcon::Trigger:
                        notify(TrayEvent::leftButtonDown, {});
                        break;
                    case QSystemTrayIcon::Context:
                        notify(TrayEvent::rightButtonDown, {});
                        break;
                    default:
                        break;
                    }
                });
    }
    return *_icon;
}

QCoro::Task<> QtTrayIcon::setIcon(QString iconPath)
{
    QSystemTrayIcon& tray = icon();
    if (!QFileInfo(iconPath).isFile())
        throw std::runtime_error("tray icon file not found: " + iconPath.toStdString());
    const QIcon image(iconPath);
    if (image.availableSizes().isEmpty())
        throw std::runtime_error("tray icon file unreadable: " + iconPath.toStdString());
    tray.setIcon(image);
    tray.show();
    co_return;
}

QCoro::Task<> QtTrayIcon::setToolTip(QString toolTip)
{
    icon().setToolTip(toolTip);
    co_return;
}

QCoro::Task<> QtTrayIcon::setContextMenu(QList<TrayMenuItem> items)
{
    icon();
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("trayMenu"));
    for (const TrayMenuItem& item : items) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.label);
        action->setObjectName(item.key);
        action->setEnabled(item.enabled);
        const QString key = item.key;
        connect(action, &QAction::triggered, this, [this, key] { notify(TrayEvent::menuItemClicked, key); });
    }
    // The old menu may be the one whose entry is being handled right now.
    release(_menu);
    _menu = std::move(menu);
    co_return;
}

QCoro::Task<> QtTrayIcon::popUpContextMenu()
{
    // A popup takes the pointer and keyboard for itself without activating the program's window.
    if (_menu)
        _menu->popup(QCursor::pos());
    co_return;
}

QCoro::Task<> QtTrayIcon::destroy()
{
    // Usually called from a click on the menu's own "exit" entry.
    if (_menu)
        _menu->hide();
    release(_menu);
    if (_icon)
        _icon->hide();
    release(_icon);
    co_return;
}

bool QtTrayIcon::isShown() const
{
    return _icon && _icon->isVisible();
}

int QtTrayIcon::addListener(std::function<void(TrayEvent, QString)> listener)
{
    const int id = _nextListener++;
    _listeners.insert(id, listener);
    return id;
}

void QtTrayIcon::removeListener(int id)
{
    _listeners.remove(id);
}

void QtTrayIcon::notify(TrayEvent event, const QString& key)
{
    // Listeners may add or remove listeners while being called.
    const auto listeners = _listeners;
    for (const auto& listener : listeners)
        listener(event, key);
}

} // namespace velvane
