/*
 * Picks the start-at-login implementation at compile time: a Windows build gets one whose
 * operations all fail with a message, any other build the XDG one.
 */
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
        // Never reached, but the co_return makes this a coroutine, so the exception is kept in the
        // task and surfaces at the caller's co_await, not at the call.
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

} // namespace

void requireBound(const LoginItem& item)
{
    if (!item.isBound())
        throw GeneralFailure(QStringLiteral("Start at login is not configured."));
}

std::shared_ptr<LoginItem> createPlatformLoginItem()
{
#ifdef Q_OS_WIN
    return std::make_shared<UnavailableLoginItem>();
#else
    return std::make_shared<XdgLoginItem>();
#endif
}

} // namespace velvane
