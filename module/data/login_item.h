#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace velvane {

// The system's start-at-login facility for one program. Bound once to the application's name and
// the command that starts it; until then every query and change fails.
class LoginItem
{
public:
    virtual ~LoginItem() = default;

    void bind(QString appName, QString command);
    bool isBound() const { return _bound; }
    const QString& appName() const { return _appName; }
    const QString& command() const { return _command; }

    // Whether the system starts exactly this command at login.
    virtual QCoro::Task<bool> isRegistered() = 0;
    virtual QCoro::Task<> registerAtLogin() = 0;
    // Succeeds also when nothing was registered.
    virtual QCoro::Task<> unregisterAtLogin() = 0;

protected:
    // Throws unless bound.
    void requireBound() const;

private:
    QString _appName;
    QString _command;
    bool _bound = false;
};

// The facility of the system the module runs on: the one the host supplied (on Windows the
// registry's, which lives with the host's Win32 code), otherwise an XDG autostart entry on Linux and,
// elsewhere, one that fails every call.
std::shared_ptr<LoginItem> createPlatformLoginItem();

// Called by the host before the module starts; an empty factory goes back to the module's own.
void setPlatformLoginItemFactory(std::function<std::shared_ptr<LoginItem>()> factory);

} // namespace velvane
