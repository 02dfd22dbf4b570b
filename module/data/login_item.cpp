#include "data/login_item.h"

#include "data/xdg_login_item.h"
#include "domain/app_failure.h"

namespace velvane {

namespace {

class UnavailableLoginItem final : public LoginItem
{
public:
    QCoro::Task<bool> isRegistered() override
    {
        _fail();
        co_return false;
    }
    QCoro::Task<> registerAtLogin() override
    {
        _fail();
        co_return;
    }
    QCoro::Task<> unregisterAtLogin() override
    {
        _fail();
        co_return;
    }

private:
    static void _fail()
    {
        throw GeneralFailure(QStringLiteral("Start at login is not available on this system."));
    }
};

std::function<std::shared_ptr<LoginItem>()>& platformFactory()
{
    static std::function<std::shared_ptr<LoginItem>()> factory;
    return factory;
}

} // namespace

void LoginItem::bind(QString appName, QString command)
{
    _appName = std::move(appName);
    _command = std::move(command);
    _bound = true;
}

void LoginItem::requireBound() const
{
    if (!_bound)
        throw GeneralFailure(QStringLiteral("Start at login is not configured."));
}

std::shared_ptr<LoginItem> createPlatformLoginItem()
{
    if (platformFactory())
        return platformFactory()();
#ifdef Q_OS_WIN
    return std::make_shared<UnavailableLoginItem>();
#else
    return std::make_shared<XdgLoginItem>();
#endif
}

void setPlatformLoginItemFactory(std::function<std::shared_ptr<LoginItem>()> factory)
{
    platformFactory() = std::move(factory);
}

} // namespace velvane
