#pragma once

#include "application/app_container.h"
#include "application/desktop_shell.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace velvane {
class Engine;
class PreferenceStore;
} // namespace velvane

namespace velvane::app {

// What start-up needs from outside; the defaults are the program's own.
struct StartupOptions
{
    // Opens the preference store; by default the file store in the config directory.
    std::function<QCoro::Task<std::shared_ptr<PreferenceStore>>()> openPreferences;
    // The tray icon file; by default the one in the data directory beside the program.
    QString trayIconPath;
    // Further container overrides (tests); the library store override is always start-up's own.
    AppContainer::Overrides overrides;
    // Shown, or kept in the tray for a program started with a command.
    WindowStart windowStart = WindowStart::shown;
};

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
QCoro::Task<> main(Engine& engine, StartupOptions options = {});

// Disposes what the last run built and closes the preference store; the host calls it once its
// event loop has ended, while the toolkit is still there.
void shutdown();

// The container of the running interface, or null (for tests and the failure screen).
AppContainer* currentContainer();

} // namespace velvane::app
