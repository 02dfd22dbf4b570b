#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace velvane {

class BinaryMessenger;
class FileSelector;
class WindowManager;
class TrayIcon;
class ScreenInfo;
class SessionEvents;
class LoginItem;

// What the host hands the module: the messenger for method channels, the registered plug-ins,
// and the place where the module puts its interface.
class Engine : public QObject
{
    Q_OBJECT
public:
    explicit Engine(QObject* parent = nullptr);
    ~Engine() override;

    BinaryMessenger& messenger();

    void setFileSelector(std::shared_ptr<FileSelector> plugin) { _fileSelector = std::move(plugin); }
    void setWindowManager(std::shared_ptr<WindowManager> plugin) { _windowManager = std::move(plugin); }
    void setTrayIcon(std::shared_ptr<TrayIcon> plugin) { _trayIcon = std::move(plugin); }
    void setScreenInfo(std::shared_ptr<ScreenInfo> plugin) { _screenInfo = std::move(plugin); }
    void setSessionEvents(std::shared_ptr<SessionEvents> plugin) { _sessionEvents = std::move(plugin); }
    // Optional: without one the module uses its own start-at-login facility.
    void setLoginItem(std::shared_ptr<LoginItem> plugin) { _loginItem = std::move(plugin); }
    const std::shared_ptr<FileSelector>& fileSelector() const { return _fileSelector; }
    const std::shared_ptr<WindowManager>& windowManager() const { return _windowManager; }
    const std::shared_ptr<TrayIcon>& trayIcon() const { return _trayIcon; }
    const std::shared_ptr<ScreenInfo>& screenInfo() const { return _screenInfo; }
    // Null where the platform reports no session events.
    const std::shared_ptr<SessionEvents>& sessionEvents() const { return _sessionEvents; }
    const std::shared_ptr<LoginItem>& loginItem() const { return _loginItem; }

    // The module's interface root; the host's window shows it. The engine does not own it.
    void setRootWidget(QWidget* root);
    QWidget* rootWidget() const { return _root; }

signals:
    void rootWidgetChanged(QWidget* root);

private:
    std::unique_ptr<BinaryMessenger> _messenger;
    std::shared_ptr<FileSelector> _fileSelector;
    std::shared_ptr<WindowManager> _windowManager;
    std::shared_ptr<TrayIcon> _trayIcon;
    std::shared_ptr<ScreenInfo> _screenInfo;
    std::shared_ptr<SessionEvents> _sessionEvents;
    std::shared_ptr<LoginItem> _loginItem;
    QPointer<QWidget> _root;
};

} // namespace velvane
