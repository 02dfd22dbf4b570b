/*
 * Starts the user's command with the new file's path as its last argument and reports failures
 * through a signal. Runs are independent child processes and may overlap; what they share is the
 * last reported command, which silences repeats until that command succeeds.
 */
#include "application/after_change_hook.h"

#include <QPointer>
#include <QProcess>

namespace velvane {

AfterChangeHook::AfterChangeHook(QObject* parent) : QObject(parent) {}

void AfterChangeHook::run(const QString& command, const QString& path)
{
    // No shell is involved: the path is appended after splitting, so spaces in it do not break it
    // into several arguments.
    QStringList words = QProcess::splitCommand(command);
    if (words.isEmpty())
        return;
    const QString program = words.takeFirst();
    words.append(path);

    auto* process = new QProcess(this);
    process->setProgram(program);
    process->setArguments(words);
    // With the null device a command that reads input gets end of file at once instead of waiting.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QPointer<AfterChangeHook> self(this);
    connect(process, &QProcess::errorOccurred, this, [self, process, command](QProcess::ProcessError error) {
        // Other errors, a crash among them, are left to `finished`, which is not emitted when the
        // start fails.
        if (error != QProcess::FailedToStart)
            return;
        if (self)
            self->_report(command, process->errorString());
        process->deleteLater();
    });
    connect(process, &QProcess::finished, this,
            [self, process, command](int code, QProcess::ExitStatus status) {
                process->deleteLater();
                if (!self)
                    return;
                if (status != QProcess::NormalExit)
                    self->_report(command, QStringLiteral("命令异常结束"));
                else if (code != 0)
                    self->_report(command, QStringLiteral("退出码 ") + QString::number(code));
                else if (self->_reported == command)
                    self->_reported.clear();
            });
    // Started from the event loop: the set's own outcome is out (a command line's answer among it)
    // before a command that cannot start is reported.
    QMetaObject::invokeMethod(
        process, [process] { process->start(); }, Qt::QueuedConnection);
}

void AfterChangeHook::_report(const QString& command, const QString& detail)
{
    // If A fails twice, one report goes out; after A succeeds, or another command's failure is
    // reported, A's next failure is reported again.
    if (_reported == command)
        return;
    _reported = command;
    emit failed(QStringLiteral("“更换后运行”的命令没有成功（") + detail + QStringLiteral("）。"));
}

} // namespace velvane
