#pragma once

#include "application/app_container.h"
#include "domain/process_memory.h"
#include "engine/plugins.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace velvane {
class Engine;
class PreferenceStore;
} // namespace velvane

namespace velvane::module {

// What start-up needs from outside; the defaults are the program's own.
struct StartupOptions
{
    // Opens the preference store; by default the file store in the config directory.
    std::function<QCoro::Task<std::shared_ptr<PreferenceStore>>()> openPreferences;
    // The library's directory; by default the one in the config directory.
    QString libraryDirectory;
    // The tray icon file; by default the one in the data directory beside the program.
    QString trayIconPath;
    // Further container overrides (tests); the library store override is always start-up's own.
    AppContainer::Overrides overrides;
    // Shown, or kept in the tray for a program started with a command.
    WindowStart windowStart = WindowStart::shown;
    // What hiding the window hands back to the system, and when.
    HiddenTrimSteps hiddenTrim;
};

// main() with options in place of the program's own.
QCoro::Task<> main(Engine& engine, StartupOptions options);

// The container of the running interface, or null (for tests and the failure screen).
AppContainer* currentContainer();

} // namespace velvane::module
