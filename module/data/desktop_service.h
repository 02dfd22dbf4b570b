#pragma once

#include "domain/desktop_assignment.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velvane {

class BinaryMessenger;
class LoginItem;

// The module's only way to act on the desktop: the "qorv/desktop" channel and start at login.
// Error replies raise PlatformFailure; a not-implemented reply raises NotImplementedFailure.
class DesktopService
{
public:
    explicit DesktopService(BinaryMessenger& messenger, std::shared_ptr<LoginItem> loginItem = {});
    ~DesktopService();

    QCoro::Task<> setWallpaper(QString path, QString fit);
    // Pictures per screen (`mode` "screens") or one across all screens ("span", one item whose
    // screen is "").
    QCoro::Task<> setWallpapers(QString mode, QList<WallpaperItem> items);
    QCoro::Task<> openWebsite();
    QCoro::Task<> openPath(QString path);
    QCoro::Task<bool> startupEnabled();
    QCoro::Task<> setStartup(bool enabled);
    // Binds start at login to "Velvane" and the running program's resolved path.
    void configureStartup();
    QCoro::Task<std::optional<QString>> createSecurityScopedBookmark(QString path);
    QCoro::Task<> restoreSecurityScopedBookmark(QString bookmark);

private:
    struct Private;
    std::unique_ptr<Private> _d;
};

} // namespace velvane
