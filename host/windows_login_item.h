#pragma once

#include "engine/plugins.h"

#include <string>

namespace velvane {

// The start-at-login plug-in on Windows, over the host's registry code (host/windows/win32_login_item):
// a Run value and its approval value, both named after the application. Registry work runs on the
// thread pool.
class WindowsLoginItem final : public LoginItem
{
public:
    QCoro::Task<bool> isRegistered() override;
    QCoro::Task<> registerAtLogin() override;
    QCoro::Task<> unregisterAtLogin() override;

    // The Run value's text for `program`: its native path in quotes, so that a path with spaces
    // cannot be read as a shorter program followed by arguments.
    static std::wstring runCommand(const QString& program);
};

} // namespace velvane
