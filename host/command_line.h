#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace velvane {

// The program's command line. One command per launch; arguments that are none of the options below
// are ignored, so a plain launch and a launch with stray arguments both just start (or show) the
// program.
struct CommandLine
{
    enum class Action { start, help, version, invalid, command };

    Action action = Action::start;
    // For Action::command: the method on the module's command channel and its arguments.
    QString method;
    QVariantMap arguments;
    // Do the command and end, instead of staying in the tray, when no copy is running.
    bool once = false;
    // Help text, version line, or what was wrong.
    QString text;

    // `arguments` without the program name; relative paths are taken from `workingDirectory`.
    static CommandLine parse(const QStringList& arguments, const QString& workingDirectory);

    // Whether the command, with no copy running, starts the program (hidden in the tray) to run it.
    bool startsProgram() const;
    // Whether the command, with no copy running, is answered from the stored library.
    bool readsStoredLibrary() const;
};

} // namespace velvane
