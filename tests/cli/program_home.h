#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace velvane::test {

// The real program in a home of its own: config, data, cache and runtime directories in a temporary
// folder, the offscreen platform, the GNOME back-end on a gsettings keyfile, and an online service
// address nobody answers on. Programs it started are ended when it goes.
//
// On Windows the program keeps its folders in the user's profile whatever the environment says, and
// the desktop is the registered wallpaper stand-in, which records its calls in the home. The home
// empties the program's folders when it comes and when it goes, so it refuses to work (isValid() is
// false) unless VELVANE_DISPOSABLE_PROFILE=1 says that profile is a test's own (a Wine prefix).
class ProgramHome
{
public:
    ProgramHome();
    ~ProgramHome();

    bool isValid() const;
    QString path(const QString& relative = {}) const;
    QString keyFile() const { return path(QStringLiteral("config/glib-2.0/settings/keyfile")); }
    QProcessEnvironment environment() const { return _environment; }
    // A file of the program's configuration folder, e.g. "library/library.json".
    QString configFile(const QString& relative) const;

    // Starts the program with `arguments`; it keeps running until it ends by itself or the home goes.
    QProcess* start(const QStringList& arguments = {});
    // Runs the program to its end (at most a minute).
    struct Run
    {
        bool finished = false;
        int exitCode = -1;
        QString output;
        QString error;
    };
    Run run(const QStringList& arguments, const QString& workingDirectory = {});

    // The running copy's sockets in the runtime directory (one while a copy runs; one left behind by a
    // crash).
    QStringList sockets() const;
    // Whether a running copy listens on its socket.
    bool serving() const;

    // The picture the desktop was last given, as a local path; empty when none.
    QString desktopPicture() const;
    // How the desktop was last told to place it: the GNOME back-end's picture-options ("centered"), on
    // Windows the wallpaper object's position ("0" for centre); empty when never.
    QString desktopPlacement() const;

private:
    QTemporaryDir _home;
    QProcessEnvironment _environment;
    std::vector<std::unique_ptr<QProcess>> _started;
#ifdef Q_OS_WIN
    // The last value of `method` the stand-in recorded (its arguments, tab-separated).
    QString _lastCall(const QString& method) const;
    void _clearProfile() const;

    bool _profileIsDisposable = false;
    QString _pipe;
    QString _configFolder;
    QStringList _profileFolders;
    std::shared_ptr<void> _standIn;
#endif
};

} // namespace velvane::test
