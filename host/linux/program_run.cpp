/*
 * Runs an external program as a coroutine and records how it ended, from a failed start through a
 * timeout or crash to an exit code, then turns a failed result into one message.
 */
#include "host/linux/program_run.h"

#include <QCoroProcess>
#include <QProcess>

namespace velvane {

// The order matters: a run that never started or timed out has no captured output, so those cases
// are settled first. Standard output serves when standard error is blank.
QString ProgramResult::failureText(const QString& program) const
{
    if (!started)
        return program + QStringLiteral(": ") + startError;
    if (timedOut)
        return program + QStringLiteral(": did not finish in time");
    QString error = QString::fromUtf8(standardError).trimmed();
    if (!error.isEmpty())
        return error;
    QString output = QString::fromUtf8(standardOutput).trimmed();
    if (!output.isEmpty())
        return output;
    if (crashed)
        return program + QStringLiteral(": crashed");
    return program + QStringLiteral(": exit code ") + QString::number(exitCode);
}

QCoro::Task<ProgramResult> runProgram(QString program, QStringList arguments, QProcessEnvironment environment,
                                      std::chrono::milliseconds timeout)
{
    ProgramResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    // A program that reads its input gets end of file at once instead of waiting for it.
    process.setStandardInputFile(QProcess::nullDevice());
    result.started = co_await qCoro(process).start(QIODevice::ReadOnly);
    if (!result.started) {
        result.startError = process.errorString();
        co_return result;
    }
    // Awaited outside the condition: GCC 12 leaks temporaries of a co_await inside one.
    const bool finished = co_await qCoro(process).waitForFinished(timeout);
    if (!finished) {
        result.timedOut = true;
        process.kill();
        // Gives the killed process up to five seconds to end before the QProcess is destroyed.
        co_await qCoro(process).waitForFinished(std::chrono::seconds(5));
        co_return result;
    }
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    co_return result;
}

} // namespace velvane
