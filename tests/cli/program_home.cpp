/*
 * Gives a test its own copy of the program's surroundings and reads back what the program left
 * there. The constructor builds an environment that points into a temporary folder; start() and
 * run() hand that environment to the launches, and the remaining queries look at the sockets and
 * desktop records that result. Processes from start() belong to the home and are ended by its
 * destructor, before the temporary folder goes. On Windows the folders lie in the user's profile
 * instead, so construction stops early unless the profile is marked disposable, and a test has to
 * check isValid() before it uses the home.
 */
#include "program_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QUrl>

#ifdef Q_OS_WIN
#include "host/single_instance.h"
#include "tests/windows/desktop_wallpaper_stand_in/registration.h"

#include <QFileInfo>
#include <QStandardPaths>
#endif

namespace velvane::test {

#ifdef Q_OS_WIN
namespace {

// While it lives, this process goes by the program's names (its version block's CompanyName and
// ProductName), and so sees the folders and the pipe name the program uses.
class ProgramNames
{
public:
    // The initialisers save the old names before the body overwrites them, so the destructor can
    // put back exactly what was set before.
    ProgramNames()
        : _organization(QCoreApplication::organizationName()),
          _application(QCoreApplication::applicationName())
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Velvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Velvane"));
    }
    ~ProgramNames()
    {
        QCoreApplication::setOrganizationName(_organization);
        QCoreApplication::setApplicationName(_application);
    }
    // A copy would restore the old names when the first of the two objects died, while the other
    // still counted on the program's names.
    ProgramNames(const ProgramNames&) = delete;
    ProgramNames& operator=(const ProgramNames&) = delete;

private:
    QString _organization;
    QString _application;
};

} // namespace
#endif

// Starts from the inherited environment, so variables not named below, such as PATH, still reach
// the program.
ProgramHome::ProgramHome() : _environment(QProcessEnvironment::systemEnvironment())
{
    for (const char* folder : {"config", "data", "cache", "runtime"})
        QDir(_home.path()).mkpath(QString::fromLatin1(folder));
    // The XDG base directory specification wants the runtime directory open to its owner alone, so
    // it gets mode 0700.
    QFile::setPermissions(path(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    _environment.insert(QStringLiteral("HOME"), _home.path());
    _environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    _environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    _environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    _environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
    _environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    _environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    // The keyfile back-end writes settings as text under XDG_CONFIG_HOME, at the path keyFile()
    // returns. desktopPicture() and desktopPlacement() depend on that to read them back.
    _environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    // Port 9 (discard) on loopback: the online batch fails at once and nothing leaves the machine.
    _environment.insert(QStringLiteral("VELVANE_SERVICE_URL"), QStringLiteral("http://127.0.0.1:9/api.php"));
    _environment.remove(QStringLiteral("DISPLAY"));
    _environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
#ifdef Q_OS_WIN
    // The value has to be exactly "1"; unset, empty or "true" leave the profile untouched.
    _profileIsDisposable = qEnvironmentVariable("VELVANE_DISPOSABLE_PROFILE") == QLatin1String("1");
    if (!_profileIsDisposable) {
        qWarning("ProgramHome: the program's folders are the user's own; set VELVANE_DISPOSABLE_PROFILE=1 "
                 "only where the profile is a test's");
        return;
    }
    {
        // The names must be in force while the pipe name and the folders are asked for, and the
        // inner block gives the test process its own names back right after.
        const ProgramNames names;
        _pipe = SingleInstance::defaultName();
        _configFolder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        _profileFolders = {_configFolder,
                           QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation),
                           QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                           QStandardPaths::writableLocation(QStandardPaths::CacheLocation),
                           QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) +
                               QStringLiteral("/Wallpapers")};
    }
    // Comes after the folder list is filled and before any launch, so the program starts without
    // leftovers of an earlier test.
    _clearProfile();
    _environment.insert(QStringLiteral("VELVANE_WALLPAPER_LOG"),
                        QDir::toNativeSeparators(path(QStringLiteral("wallpaper-calls.log"))));
    const std::wstring standIn =
        QDir::toNativeSeparators(QFileInfo(QStringLiteral(VELVANE_STAND_IN)).absoluteFilePath())
            .toStdWString();
    // Held as shared_ptr<void>, which still destroys the real type. As a member it goes after the
    // destructor's body, so the registration outlasts the processes ended there.
    _standIn = std::make_shared<wintest::StandInRegistration>(standIn);
#endif
}

// Each process still running gets five seconds to end by itself and five more after being killed.
// This has to happen in the body, because the temporary folder is a member and is removed
// afterwards.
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
#ifdef Q_OS_WIN
    if (_profileIsDisposable)
        _clearProfile();
#endif
}

bool ProgramHome::isValid() const
{
#ifdef Q_OS_WIN
    if (!_profileIsDisposable)
        return false;
#endif
    return _home.isValid();
}

QString ProgramHome::configFile(const QString& relative) const
{
#ifdef Q_OS_WIN
    return _configFolder + u'/' + relative;
#else
    return path(QStringLiteral("config/Velvane/") + relative);
#endif
}

QString ProgramHome::path(const QString& relative) const
{
    // An empty argument gives the home folder itself.
    return relative.isEmpty() ? _home.path() : _home.filePath(relative);
}

// Returns once the process has started, which doesn't mean it serves yet; callers poll serving()
// for that. The pointer stays owned by the home and stays valid when the vector grows, since only
// the unique_ptr moves.
QProcess* ProgramHome::start(const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(_environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Nobody reads this process's standard output, so it is discarded instead of piling up in a
    // buffer; its errors appear among the test's own.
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
    // A launch that can't start, takes over a minute or crashes counts as unfinished, and the
    // caller then sees exit code -1 and empty texts.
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
    // QDir::System is what makes sockets show up in the listing, as they are not regular files.
    for (const QString& name : QDir(path(QStringLiteral("runtime"))).entryList(QDir::System))
        if (name.startsWith(QLatin1String("velvane-")) && !name.endsWith(QLatin1String(".lock")))
            found.append(name);
    return found;
}

bool ProgramHome::serving() const
{
#ifdef Q_OS_WIN
    // A named pipe leaves no file to look for: connect to the name.
    QLocalSocket socket;
    socket.connectToServer(_pipe);
    return socket.waitForConnected(1000);
#else
    // A socket file alone proves nothing, as a killed copy leaves one behind. Only an accepted
    // connection counts, and it is dropped again without sending a request.
    for (const QString& name : sockets()) {
        QLocalSocket socket;
        socket.connectToServer(path(QStringLiteral("runtime/")) + name);
        if (socket.waitForConnected(1000))
            return true;
    }
    return false;
#endif
}

QString ProgramHome::desktopPicture() const
{
#ifdef Q_OS_WIN
    // "SetWallpaper\t<monitor>\t<path>"
    return QDir::fromNativeSeparators(_lastCall(QStringLiteral("SetWallpaper")).section(u'\t', 1));
#else
    QFile file(keyFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression uri(QStringLiteral("^picture-uri='([^']+)'$"),
                                        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = uri.match(QString::fromUtf8(file.readAll()));
    return match.hasMatch() ? QUrl(match.captured(1)).toLocalFile() : QString();
#endif
}

QString ProgramHome::desktopPlacement() const
{
#ifdef Q_OS_WIN
    return _lastCall(QStringLiteral("SetPosition"));
#else
    static const QRegularExpression options(QStringLiteral("^picture-options='([^']+)'$"),
                                            QRegularExpression::MultilineOption);
    QFile file(keyFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return options.match(QString::fromUtf8(file.readAll())).captured(1);
#endif
}

#ifdef Q_OS_WIN
// Goes through the whole log and lets later lines overwrite earlier ones. The tab belongs to the
// prefix, so a longer method name with the same beginning isn't taken: "SetPosition\t0" yields
// "0".
QString ProgramHome::_lastCall(const QString& method) const
{
    QFile file(path(QStringLiteral("wallpaper-calls.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString prefix = method + u'\t';
    QString last;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n'))
        if (line.startsWith(prefix))
            last = line.mid(prefix.size());
    return last;
}

void ProgramHome::_clearProfile() const
{
    for (const QString& folder : _profileFolders)
        QDir(folder).removeRecursively();
}
#endif

} // namespace velvane::test
