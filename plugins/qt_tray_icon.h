#pragma once

#include "engine/plugins.h"

#include <QMap>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace velvane {

// The tray plug-in over QSystemTrayIcon. The menu is popped up by the shell, so the icon has no
// menu of its own and a right click only reports rightButtonDown.
class QtTrayIcon final : public QObject, public TrayIcon
{
    Q_OBJECT
public:
    // `trayAvailable` says whether the desktop has a notification area; tests replace it.
    explicit QtTrayIcon(QObject* parent = nullptr);
    explicit QtTrayIcon(std::function<bool()> trayAvailable, QObject* parent = nullptr);
    ~QtTrayIcon() override;

    QCoro::Task<> setIcon(QString iconPath) override;
    QCoro::Task<> setToolTip(QString toolTip) override;
    QCoro::Task<> setContextMenu(QList<TrayMenuItem> items) override;
    QCoro::Task<> popUpContextMenu() override;
    QCoro::Task<> destroy() override;
    int addListener(std::function<void(TrayEvent, QString)> listener) override;
    void removeListener(int id) override;

    // For tests and assistive use: the current menu and the icon, or null.
    QMenu* menu() const { return _menu.get(); }
    QSystemTrayIcon* systemTrayIcon() const { return _icon.get(); }
    bool isShown() const;

private:
    QSystemTrayIcon& icon();
    void notify(TrayEvent event, const QString& key);

    std::function<bool()> _trayAvailable;
    std::unique_ptr<QSystemTrayIcon> _icon;
    std::unique_ptr<QMenu> _menu;
    int _nextListener = 1;
    QMap<int, std::function<void(TrayEvent, QString)>> _listeners;
};

} // namespace velvane
