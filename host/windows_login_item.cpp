#include "host/windows_login_item.h"

#include "host/windows/win32_login_item.h"

#include <QCoroFuture>
#include <QDir>
#include <QtConcurrent>

#include <stdexcept>
#include <system_error>

namespace velvane {

namespace {

// What one registry job came back with: the query's answer, or the system's error text.
struct Outcome
{
    bool registered = false;
    std::optional<QString> error;
};

enum class Job { query, add, remove };

Outcome run(win32::Win32LoginItem item, Job job)
{
    try {
        switch (job) {
        case Job::query:
            return {item.isRegistered(), std::nullopt};
        case Job::add:
            item.registerItem();
            break;
        case Job::remove:
            item.unregisterItem();
            break;
        }
        return {};
    } catch (const std::system_error& e) {
        return {false, QString::fromLocal8Bit(e.what())};
    }
}

QCoro::Task<Outcome> perform(win32::Win32LoginItem item, Job job)
{
    Outcome outcome = co_await QtConcurrent::run(run, std::move(item), job);
    if (outcome.error) {
        const QString message = QStringLiteral("Start at login: ") + *outcome.error;
        throw std::runtime_error(message.toStdString());
    }
    co_return outcome;
}

void requireBound(const LoginItem& item)
{
    if (!item.isBound())
        throw std::runtime_error("Start at login is not configured.");
}

} // namespace

std::wstring WindowsLoginItem::runCommand(const QString& program)
{
    return L"\"" + QDir::toNativeSeparators(program).toStdWString() + L"\"";
}

QCoro::Task<bool> WindowsLoginItem::isRegistered()
{
    requireBound(*this);
    const Outcome outcome = co_await perform({appName().toStdWString(), runCommand(command())}, Job::query);
    co_return outcome.registered;
}

QCoro::Task<> WindowsLoginItem::registerAtLogin()
{
    requireBound(*this);
    co_await perform({appName().toStdWString(), runCommand(command())}, Job::add);
}

QCoro::Task<> WindowsLoginItem::unregisterAtLogin()
{
    requireBound(*this);
    co_await perform({appName().toStdWString(), runCommand(command())}, Job::remove);
}

} // namespace velvane
