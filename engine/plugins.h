#pragma once

#include <QCoroTask>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace velvane {

// One group of file types offered by a file dialog.
struct FileTypeGroup
{
    QString label;
    QStringList extensions;
    QStringList uniformTypeIdentifiers;
};

// File and folder selection in the system's dialogs.
class FileSelector
{
public:
    virtual ~FileSelector() = default;
    // Chosen files in the dialog's order; empty when the user cancels.
    virtual QCoro::Task<QStringList> openFiles(QList<FileTypeGroup> groups, bool multiple,
                                               QString confirmButtonText = {}) = 0;
    // The chosen folder; none when the user cancels.
    virtual QCoro::Task<std::optional<QString>> getDirectoryPath(QString confirmButtonText = {}) = 0;
};

// Window events the window manager reports.
enum class WindowEvent { closeRequested, focusGained, restored, minimized };

// How the window comes up at start: shown; kept in the tray (shown after all when there is no tray,
// so the program never runs without a way back in); or kept hidden whatever happens, for a program
// that ends by itself after one command.
enum class WindowStart { shown, tray, hidden };

// Size, position, title and life of the main window. Every call acts on the window the host created.
class WindowManager
{
public:
    struct Options
    {
        QSize size;
        bool center = false;
        QSize minimumSize;
        QString title;
    };

    virtual ~WindowManager() = default;
    virtual QCoro::Task<> ensureInitialized() = 0;
    // Leaves full screen, un-maximises and restores where needed, then applies the options
    // (size, centring on the work area of the screen under the pointer or the primary one,
    // minimum size, title) and completes when the window is ready to be shown.
    virtual QCoro::Task<> waitUntilReadyToShow(Options options) = 0;
    virtual QCoro::Task<> show() = 0;
    virtual QCoro::Task<> hide() = 0;
    virtual QCoro::Task<> focus() = 0;
    virtual QCoro::Task<bool> isMinimized() = 0;
    virtual QCoro::Task<> restore() = 0;
    virtual QCoro::Task<> close() = 0;
    // While on, the close button only reports closeRequested.
    virtual QCoro::Task<> setPreventClose(bool prevent) = 0;
    // Listeners are called on the UI thread; the returned id removes one.
    virtual int addListener(std::function<void(WindowEvent)> listener) = 0;
    virtual void removeListener(int id) = 0;
};

// One entry of the tray's context menu: an item with a key and label, or a separator.
struct TrayMenuItem
{
    QString key;
    QString label;
    bool separator = false;
    bool enabled = true;
};

enum class TrayEvent { leftButtonDown, leftButtonUp, rightButtonDown, rightButtonUp, menuItemClicked };

// The notification-area icon and its menu. Set-up calls throw when no tray is available.
class TrayIcon
{
public:
    virtual ~TrayIcon() = default;
    virtual QCoro::Task<> setIcon(QString iconPath) = 0;
    virtual QCoro::Task<> setToolTip(QString toolTip) = 0;
    virtual QCoro::Task<> setContextMenu(QList<TrayMenuItem> items) = 0;
    // Pops the context menu up without bringing the program to the front.
    virtual QCoro::Task<> popUpContextMenu() = 0;
    virtual QCoro::Task<> destroy() = 0;
    // `key` is the clicked entry's key for menuItemClicked, empty otherwise.
    virtual int addListener(std::function<void(TrayEvent, QString key)> listener) = 0;
    virtual void removeListener(int id) = 0;
};

struct ScreenDescription
{
    QRect geometry;
    QRect availableGeometry;
    double devicePixelRatio = 1.0;
    bool primary = false;
    // The system's name for the output: the connector on Linux ("DP-1"), the display device on Windows.
    QString name;
    // What the monitor says about itself; empty where the system does not know.
    QString manufacturer;
    QString model;
    QString serialNumber;
    // The monitor's size in millimetres, as reported; empty when unknown.
    QSizeF physicalSize;
};

// The system's start-at-login facility for one program. Bound once to the application's name and
// the command that starts it; an implementation fails every query and change until then.
class LoginItem
{
public:
    virtual ~LoginItem() = default;

    void bind(QString appName, QString command)
    {
        _appName = std::move(appName);
        _command = std::move(command);
        _bound = true;
    }
    bool isBound() const { return _bound; }
    const QString& appName() const { return _appName; }
    const QString& command() const { return _command; }

    // Whether the system starts exactly this command at login.
    virtual QCoro::Task<bool> isRegistered() = 0;
    virtual QCoro::Task<> registerAtLogin() = 0;
    // Succeeds also when nothing was registered.
    virtual QCoro::Task<> unregisterAtLogin() = 0;

private:
    QString _appName;
    QString _command;
    bool _bound = false;
};

// The screens attached to the system.
class ScreenInfo
{
public:
    virtual ~ScreenInfo() = default;
    virtual QList<ScreenDescription> screens() const = 0;
    virtual std::optional<ScreenDescription> screenAt(QPoint point) const = 0;
    // Called on the UI thread after a screen was added or removed or changed its geometry or scale.
    // One change of layout usually comes as several calls. The returned id removes the listener.
    virtual int addListener(std::function<void()> listener) = 0;
    virtual void removeListener(int id) = 0;
};

// What happened to the user's session: the machine woke from sleep (or the display came back on
// after standby), the session was unlocked, or the system clock was set.
enum class SessionEvent { resumed, unlocked, clockChanged };

// Events of the user's session that the desktop may have lost state over.
class SessionEvents
{
public:
    virtual ~SessionEvents() = default;
    // Listeners are called on the UI thread; the returned id removes one.
    virtual int addListener(std::function<void(SessionEvent)> listener) = 0;
    virtual void removeListener(int id) = 0;
};

} // namespace velvane
