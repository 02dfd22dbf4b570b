#pragma once

#include "host/desktop_platform.h"
#include "host/linux/wallpaper_backend.h"

#include <QCoroTask>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace velvane {

// The Linux desktop: paths and addresses open with the desktop's default handler; the wallpaper is
// set through the back-end of the running desktop.
//
// Desktops cache pictures by path, so setting the file they already show would change nothing.
// Every set therefore points the desktop at a fresh hard link (a copy across file systems) of the
// picture in a directory of the program's own; older links are removed once the new one is shown.
// The link also keeps the picture on screen after the program deletes its own file.
class LinuxDesktopPlatform : public QObject, public DesktopPlatform
{
    Q_OBJECT
public:
    struct Options
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Where the per-set links live; empty for the program's local data directory.
        QString linkDirectory;
        // The bus to reach Plasma on; the session bus when none.
        std::optional<QDBusConnection> bus;
    };

    explicit LinuxDesktopPlatform(Options options, QObject* parent = nullptr);
    LinuxDesktopPlatform();

    void pathKind(std::u16string path, KindDone done) override;
    void openPath(std::u16string path, Done done) override;
    void openUrl(std::u16string url, Done done) override;
    void setWallpaper(std::u16string path, WallpaperPosition position, Done done) override;

    const QString& linkDirectory() const { return _linkDirectory; }

private:
    QCoro::Task<> _setWallpaper(QString path, WallpaperPosition position, Done done);

    QProcessEnvironment _environment;
    QString _linkDirectory;
    std::optional<QDBusConnection> _bus;
    quint64 _serial = 0;
};

} // namespace velvane
