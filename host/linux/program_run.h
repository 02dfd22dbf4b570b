#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>

namespace velvane {

// What one run of an external program gave.
struct ProgramResult
{
    bool started = false;
    bool timedOut = false;
    bool crashed = false;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    QString startError;

    bool succeeded() const { return started && !timedOut && !crashed && exitCode == 0; }
    // What the system said about a failed run: the program's own error output when it wrote one.
    QString failureText(const QString& program) const;
};

// Runs `program` with `arguments` (never through a shell) without blocking the thread; a run that
// outlasts `timeout` is killed.
QCoro::Task<ProgramResult> runProgram(QString program, QStringList arguments, QProcessEnvironment environment,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace velvane
