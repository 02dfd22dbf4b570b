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
class ProgramHome
{
public:
    ProgramHome();
    ~ProgramHome();

    bool isValid() const { return _home.isValid(); }
    QString path(const QString& relative = {}) const;
    QString keyFile() const { return path(QStringLiteral("config/glib-2.0/settings/keyfile")); }
    QProcessEnvironment environment() const { return _environment; }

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

    // The picture the GNOME back-end last wrote, as a local path; empty when none.
    QString desktopPicture() const;

private:
    QTemporaryDir _home;
    QProcessEnvironment _environment;
    std::vector<std::unique_ptr<QProcess>> _started;
};

} // namespace velvane::test
