#include "host/linux/linux_desktop_platform.h"

#include "engine/on_pool.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

#include <unistd.h>

namespace velvane {

namespace {

const QString LinkPrefix = QStringLiteral("wallpaper-");

// A new name in `directory` for the picture at `source`, linked or copied there; empty when neither
// worked.
QString makeLink(const QString& source, const QString& directory, const QString& name)
{
    if (!QDir().mkpath(directory))
        return {};
    const QString target = QDir(directory).filePath(name);
    QFile::remove(target);
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return target;
    if (QFile::copy(source, target))
        return target;
    return {};
}

// Removes the links in `directory` other than `keep`.
void removeOtherLinks(const QString& directory, const QString& keep)
{
    const QDir dir(directory);
    const QStringList names = dir.entryList({LinkPrefix + u'*'}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        if (path != keep)
            QFile::remove(path);
    }
}

PathKind pathKind(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return PathKind::Missing;
    return info.isDir() ? PathKind::Directory : PathKind::File;
}

QCoro::Task<> runPathKind(QString path, DesktopPlatform::KindDone done)
{
    QCoro::Task<PathKind> query = onPool([path] { return pathKind(path); });
    const PathKind kind = co_await std::move(query);
    done(kind);
}

PlatformOutcome failureOutcome(const QString& message)
{
    return PlatformOutcome::failure(message.toStdString());
}

QString currentMonitorName()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->name() : QString();
}

} // namespace

LinuxDesktopPlatform::LinuxDesktopPlatform(Options options, QObject* parent)
    : QObject(parent), _environment(std::move(options.environment)),
      _linkDirectory(std::move(options.linkDirectory)), _bus(std::move(options.bus))
{
    if (_linkDirectory.isEmpty()) {
        _linkDirectory = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                         QStringLiteral("/desktop-wallpaper");
    }
}

LinuxDesktopPlatform::LinuxDesktopPlatform() : LinuxDesktopPlatform(Options{}) {}

void LinuxDesktopPlatform::pathKind(std::u16string path, KindDone done)
{
    runPathKind(QString::fromStdU16String(path), std::move(done));
}

void LinuxDesktopPlatform::openPath(std::u16string path, Done done)
{
    // Qt hands the address to the desktop's opener as one argument, without a shell.
    const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdU16String(path)));
    done(opened ? PlatformOutcome::success() : PlatformOutcome::failure());
}

void LinuxDesktopPlatform::openUrl(std::u16string url, Done done)
{
    const bool opened = QDesktopServices::openUrl(QUrl(QString::fromStdU16String(url), QUrl::StrictMode));
    done(opened ? PlatformOutcome::success() : PlatformOutcome::failure());
}

void LinuxDesktopPlatform::setWallpaper(std::u16string path, WallpaperPosition position, Done done)
{
    _setWallpaper(QString::fromStdU16String(path), position, std::move(done));
}

QCoro::Task<> LinuxDesktopPlatform::_setWallpaper(QString path, WallpaperPosition position, Done done)
{
    const WallpaperBackendKind kind = chooseWallpaperBackend(
        _environment, [env = _environment](const QString& program) { return programOnPath(env, program); });
    BackendContext context;
    context.environment = _environment;
    context.bus = _bus;
    context.monitorName = currentMonitorName();
    std::unique_ptr<WallpaperBackend> backend = makeWallpaperBackend(kind, context);
    if (!backend) {
        done(failureOutcome(QStringLiteral("No way to set the wallpaper was found for this desktop.")));
        co_return;
    }

    const QString directory = _linkDirectory;
    const QString suffix = QFileInfo(path).suffix();
    const QString name = LinkPrefix + QString::number(QDateTime::currentMSecsSinceEpoch()) + u'-' +
                         QString::number(++_serial) + (suffix.isEmpty() ? QString() : u'.' + suffix);
    QCoro::Task<QString> linking =
        onPool([path, directory, name] { return makeLink(path, directory, name); });
    const QString link = co_await std::move(linking);
    // Without a link of its own the desktop still gets the picture, only by its own path.
    const QString shown = link.isEmpty() ? path : link;

    const BackendOutcome outcome = co_await backend->apply(shown, position);
    if (!link.isEmpty()) {
        QCoro::Task<> cleaning = onPool([directory, link, shown = outcome.ok] {
            if (shown)
                removeOtherLinks(directory, link);
            else
                QFile::remove(link);
        });
        co_await std::move(cleaning);
    }
    done(outcome.ok ? PlatformOutcome::success() : failureOutcome(outcome.systemMessage));
}

std::unique_ptr<DesktopPlatform> createDesktopPlatform()
{
    return std::make_unique<LinuxDesktopPlatform>();
}

} // namespace velvane
