#pragma once

#include "engine/plugins.h"

#include <QCoroTask>
#include <QString>

namespace velvane {
class Engine;
} // namespace velvane

namespace velvane::module {

// A command's answer: the exit code and the text the launch prints.
struct CommandAnswer
{
    int exitCode = 0;
    QString text;
};

// "get" or "info" with no copy running, answered from the stored library.
QCoro::Task<CommandAnswer> answerFromStoredLibrary(QString method);

// The module's entry: opens the preference store, builds the container, shows the interface and
// sets up the desktop shell. A failure shows the start-up failure screen, whose button runs it again.
QCoro::Task<> main(Engine& engine, WindowStart windowStart = WindowStart::shown);

// Disposes what the last run built and closes the preference store; the host calls it once its
// event loop has ended, while the toolkit is still there.
void shutdown();

// Ends the program the way the tray's "退出" does: the shell's exit sequence closes the window, and
// the host's event loop ends. Without a shell (the start-up failure screen), or when asked again,
// the event loop ends at once. For the host's handling of the system's end requests.
void requestExit();

} // namespace velvane::module
