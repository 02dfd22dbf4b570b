/*
 * Runs the registry work of the start-at-login entry away from the calling thread. Each operation
 * checks that the item is bound, copies name and quoted command into a Win32LoginItem, and awaits
 * the pool's result. Registry errors come back through the awaited task as a readable
 * runtime_error.
 */
#include "host/windows_login_item.h"

#include "engine/on_pool.h"
#include "host/windows/win32_login_item.h"

#include <QDir>

#include <stdexcept>
#include <system_error>

namespace velvane {

namespace {

enum class Job { query, add, remove };

// Runs on the thread pool; a registry error becomes the failure the module shows as general.
bool run(const win32::Win32LoginItem& item, Job job)
{
    // Only registry errors are reworded. Their message is in the system's local encoding and
    // leaves here as UTF-8.
    try {
        switch (job) {
        case Job::query:
            return item.isRegistered();
        case Job::add:
            item.registerItem();
            break;
        case Job::remove:
            item.unregisterItem();
            break;
        }
        // Reached after add and remove, whose callers ignore the value.
        return false;
    } catch (const std::system_error& e) {
        const QString message = QStringLiteral("Start at login: ") + QString::fromLocal8Bit(e.what());
        throw std::runtime_error(message.toStdString());
    }
}

// The item is taken by value and moved into the job, so the pool shares no data with the plug-in.
QCoro::Task<bool> perform(win32::Win32LoginItem item, Job job)
{
    return onPool([item = std::move(item), job] { return run(item, job); });
}

void requireBound(const LoginItem& item)
{
    if (!item.isBound())
        throw std::runtime_error("Start at login is not configured.");
}

} // namespace

// The query compares the whole text, so registering and querying must both build it here. C:/My
// Apps/a.exe becomes "C:\My Apps\a.exe", quotes included.
std::wstring WindowsLoginItem::runCommand(const QString& program)
{
    return L"\"" + QDir::toNativeSeparators(program).toStdWString() + L"\"";
}

QCoro::Task<bool> WindowsLoginItem::isRegistered()
{
    requireBound(*this);
    QCoro::Task<bool> query = perform({appName().toStdWString(), runCommand(command())}, Job::query);
    const bool registered = co_await std::move(query);
    co_return registered;
}

QCoro::Task<> WindowsLoginItem::registerAtLogin()
{
    requireBound(*this);
    QCoro::Task<bool> adding = perform({appName().toStdWString(), runCommand(command())}, Job::add);
    co_await std::move(adding);
}

QCoro::Task<> WindowsLoginItem::unregisterAtLogin()
{
    requireBound(*this);
    QCoro::Task<bool> removal = perform({appName().toStdWString(), runCommand(command())}, Job::remove);
    co_await std::move(removal);
}

} // namespace velvane
