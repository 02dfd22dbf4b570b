#pragma once

#include <QCoroTask>

namespace velvane {
class Engine;
} // namespace velvane

namespace velvane::module {

// The module's entry: opens the preference store, builds the container, shows the interface and
// sets up the desktop shell. A failure shows the start-up failure screen, whose button runs it again.
QCoro::Task<> main(Engine& engine);

// Disposes what the last run built and closes the preference store; the host calls it once its
// event loop has ended, while the toolkit is still there.
void shutdown();

} // namespace velvane::module
