#pragma once

#include <QProcess>
#include <QString>

#include <optional>

namespace velvane::e2e {

// Starts `xvfb` as an X server of one 1600×1000 screen on a display it picks itself, reachable only
// through its local socket. The display's name (":N"); none when it did not come up within 15 s.
std::optional<QString> startXvfb(QProcess& xvfb);

} // namespace velvane::e2e
