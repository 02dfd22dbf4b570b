/*
 * Forwards desktop actions to a method channel, and start at login to a LoginItem. The channel
 * methods pack their arguments under fixed keys and return the task of invoke(), which turns error
 * and not-implemented replies into exceptions. Methods that use the service's state are plain
 * functions, not coroutines: they pass copies of the channel or of the shared pointer to free
 * coroutines, so a waiting task does not reach back into the service.
 */
#include "data/desktop_service.h"

#include "data/login_item.h"
#include "domain/app_failure.h"
#include "engine/method_channel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QVariantMap>

namespace velvane {

namespace {

// Takes everything by value: the service may be gone when the reply arrives.
QCoro::Task<> invoke(MethodChannel channel, QString method, QVariant arguments)
{
    // Only the arguments are moved: `method` is still needed below to name the call in
    // NotImplementedFailure.
    const MethodReply reply = co_await channel.invokeMethod(method, std::move(arguments));
    if (reply.isError())
        throw PlatformFailure(reply.errorCode(), reply.errorMessage(), reply.errorDetails());
    if (reply.isNotImplemented())
        throw NotImplementedFailure(method);
}

QCoro::Task<bool> queryLoginItem(std::shared_ptr<LoginItem> item)
{
    // The shared pointer in this frame keeps the item alive until it answers.
    co_return co_await item->isRegistered();
}

QCoro::Task<> changeLoginItem(std::shared_ptr<LoginItem> item, bool enabled)
{
    if (enabled)
        co_await item->registerAtLogin();
    else
        co_await item->unregisterAtLogin();
}

} // namespace

struct DesktopService::Private
{
    MethodChannel channel;
    std::shared_ptr<LoginItem> loginItem;
};

DesktopService::DesktopService(BinaryMessenger& messenger, std::shared_ptr<LoginItem> loginItem)
    : _d(std::make_unique<Private>(Private{MethodChannel(QStringLiteral("qorv/desktop"), messenger),
                                           loginItem ? std::move(loginItem) : createPlatformLoginItem()}))
{
}

DesktopService::~DesktopService() = default;

QCoro::Task<> DesktopService::setWallpaper(QString path, QString fit)
{
    QVariantMap arguments;
    arguments.insert(QStringLiteral("path"), path);
    arguments.insert(QStringLiteral("fit"), fit);
    return invoke(_d->channel, QStringLiteral("setWallpaper"), arguments);
}

QCoro::Task<> DesktopService::setWallpapers(QString mode, QList<WallpaperItem> items)
{
    // The order of `items` is kept, and an empty list is still sent.
    QVariantList list;
    for (const WallpaperItem& item : items)
        list.append(QVariantMap{{QStringLiteral("screen"), item.screen},
                                {QStringLiteral("path"), item.path},
                                {QStringLiteral("fit"), item.fit}});
    QVariantMap arguments;
    arguments.insert(QStringLiteral("mode"), mode);
    arguments.insert(QStringLiteral("items"), list);
    return invoke(_d->channel, QStringLiteral("setWallpapers"), arguments);
}

QCoro::Task<> DesktopService::openWebsite()
{
    // A null QVariant goes out here, not an empty map.
    return invoke(_d->channel, QStringLiteral("openWebsite"), QVariant());
}

QCoro::Task<> DesktopService::openPath(QString path)
{
    QVariantMap arguments;
    arguments.insert(QStringLiteral("path"), path);
    return invoke(_d->channel, QStringLiteral("openPath"), arguments);
}

QCoro::Task<bool> DesktopService::startupEnabled()
{
    return queryLoginItem(_d->loginItem);
}

QCoro::Task<> DesktopService::setStartup(bool enabled)
{
    return changeLoginItem(_d->loginItem, enabled);
}

void DesktopService::configureStartup()
{
    const QFileInfo program(QCoreApplication::applicationFilePath());
    // canonicalFilePath() resolves symbolic links but is empty when the file does not exist; the
    // absolute path, links unresolved, is bound then.
    const QString resolved = program.canonicalFilePath();
    _d->loginItem->bind(QStringLiteral("Velvane"),
                        resolved.isEmpty() ? program.absoluteFilePath() : resolved);
}

QCoro::Task<std::optional<QString>> DesktopService::createSecurityScopedBookmark(QString path)
{
    // No bookmark is made: the result is empty for any path.
    Q_UNUSED(path);
    co_return std::nullopt;
}

QCoro::Task<> DesktopService::restoreSecurityScopedBookmark(QString bookmark)
{
    Q_UNUSED(bookmark);
    co_return;
}

} // namespace velvane
