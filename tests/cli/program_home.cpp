#include "program_home.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QUrl>

namespace velvane::test {

ProgramHome::ProgramHome() : _environment(QProcessEnvironment::systemEnvironment())
{
    for (const char* folder : {"config", "data", "cache", "runtime"})
        QDir(_home.path()).mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(path(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    _environment.insert(QStringLiteral("HOME"), _home.path());
    _environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    _environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    _environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    _environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
    _environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    _environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    _environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    // Port 9 (discard) on loopback: the online batch fails at once and nothing leaves the machine.
    _environment.insert(QStringLiteral("VELVANE_SERVICE_URL"), QStringLiteral("http://127.0.0.1:9/api.php"));
    _environment.remove(QStringLiteral("DISPLAY"));
    _environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
}

ProgramHome::~ProgramHome()
{
    for (const auto& process : _started) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

QString ProgramHome::path(const QString& relative) const
{
    return relative.isEmpty() ? _home.path() : _home.filePath(relative);
}

QProcess* ProgramHome::start(const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(_environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(QStringLiteral(VELVANE_PROGRAM), arguments);
    process->waitForStarted();
    _started.push_back(std::move(process));
    return _started.back().get();
}

ProgramHome::Run ProgramHome::run(const QStringList& arguments, const QString& workingDirectory)
{
    QProcess process;
    process.setProcessEnvironment(_environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(QStringLiteral(VELVANE_PROGRAM), arguments);
    Run result;
    result.finished = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit;
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.error = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QStringList ProgramHome::sockets() const
{
    QStringList found;
    for (const QString& name : QDir(path(QStringLiteral("runtime"))).entryList(QDir::System))
        if (name.startsWith(QLatin1String("velvane-")) && !name.endsWith(QLatin1String(".lock")))
            found.append(name);
    return found;
}

bool ProgramHome::serving() const
{
    for (const QString& name : sockets()) {
        QLocalSocket socket;
        socket.connectToServer(path(QStringLiteral("runtime/")) + name);
        if (socket.waitForConnected(1000))
            return true;
    }
    return false;
}

QString ProgramHome::desktopPicture() const
{
    QFile file(keyFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression uri(QStringLiteral("^picture-uri='([^']+)'$"),
                                        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = uri.match(QString::fromUtf8(file.readAll()));
    return match.hasMatch() ? QUrl(match.captured(1)).toLocalFile() : QString();
}

} // namespace velvane::test
