#pragma once

#include "engine/plugins.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace velvane {

// The program's desktop presence: window size, position and title, the tray icon and its menu,
// what closing the window means, and the exit sequence. Reaches the rest of the program only
// through its five callbacks.
class DesktopShell : public QObject
{
    Q_OBJECT
public:
    struct Callbacks
    {
        std::function<bool()> isCloseToTray;
        std::function<bool()> isRotationEnabled;
        std::function<QCoro::Task<>()> onNext;
        std::function<QCoro::Task<>()> onToggleRotation;
        std::function<void(bool)> onVisibilityChanged;
    };

    DesktopShell(std::shared_ptr<WindowManager> window, std::shared_ptr<TrayIcon> tray, Callbacks callbacks,
                 QString trayIconPath, QObject* parent = nullptr);
    ~DesktopShell() override;

    QCoro::Task<> initialize();
    // Before initialize(); shown by default.
    void setWindowStart(WindowStart start) { _start = start; }
    QCoro::Task<> refreshMenu();
    QCoro::Task<> show();
    QCoro::Task<> exitApp();

    // The tray's tooltip: "Velvane", and the time of the next automatic change when there is one.
    void setNextChange(const QDateTime& nextChange);

    bool trayReady() const { return _trayReady; }
    bool exiting() const { return _exiting; }

    // The tray icon file inside the data directory beside the program.
    static QString defaultTrayIconPath();

private:
    void onWindowEvent(WindowEvent event);
    void onTrayEvent(TrayEvent event, const QString& key);
    QCoro::Task<> handleClose();
    QCoro::Task<> handleTrayRightButton();
    QCoro::Task<> handleMenuItem(QString key);
    QCoro::Task<> setUpTray();

    std::shared_ptr<WindowManager> _window;
    std::shared_ptr<TrayIcon> _tray;
    Callbacks _callbacks;
    QString _trayIconPath;
    WindowStart _start = WindowStart::shown;
    QString _toolTip = QStringLiteral("Velvane");
    bool _trayReady = false;
    bool _exiting = false;
    int _windowListener = 0;
    int _trayListener = 0;
};

} // namespace velvane
