#pragma once

#include "host/desktop_platform.h"
#include "host/screen_pictures.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace velvane::test {

// The first of `programs` that cannot be found, as a reason to skip; empty when all are there.
QString missingProgram(const QStringList& programs);

// Runs a program to its end; its standard output, or std::nullopt (with a warning) when it failed.
std::optional<QByteArray> runTool(const QString& program, const QStringList& arguments,
                                  const QProcessEnvironment& environment);

// Long-running programs a test started, ended by their process id in reverse order of starting.
class Programs
{
public:
    Programs() = default;
    Programs(const Programs&) = delete;
    Programs& operator=(const Programs&) = delete;
    ~Programs();

    // Output goes to `log`; std::nullptr when the program did not start.
    QProcess* start(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& environment, const QString& log,
                    QProcess::ProcessChannelMode channels = QProcess::MergedChannels);
    void stopAll();

private:
    std::vector<std::unique_ptr<QProcess>> _processes;
};

// An X server with Debian's dummy video driver, whose outputs (DUMMY0, DUMMY1, ...) are set with
// xrandr; Xvfb has only one.
class DummyXorg
{
public:
    // Empty when the server, its dummy driver and xrandr are installed; otherwise the reason.
    static QString missing();

    // Starts the server in `directory` (its configuration and log live there) with DUMMY0 at
    // `first` and DUMMY1 at `second` to its right.
    bool start(const QString& directory, QSize first, QSize second);
    void stop() { _programs.stopAll(); }

    const QProcessEnvironment& environment() const { return _environment; }
    // The monitors as xrandr lists them, in its order.
    QList<ScreenArea> monitors() const;
    bool xrandr(const QStringList& arguments) const;
    // The root window with everything drawn on it.
    QImage screenshot() const;

private:
    Programs _programs;
    QString _directory;
    QProcessEnvironment _environment;
};

// A letter for a colour: r g b (red, green, blue), m (magenta), k (black), w (white), ? otherwise.
char colourName(QRgb colour);
// The letters of `image` at `points`.
QString colourNames(const QImage& image, const QList<QPoint>& points);

// A picture of `size` in bands of `colours` (Qt colour names) from left to right.
QImage bands(QSize size, const QStringList& colours);

// Sets wallpapers through `platform` and waits for its answer.
PlatformOutcome setWallpapers(DesktopPlatform& platform, WallpaperLayout layout,
                              const std::vector<MonitorWallpaper>& items);
MonitorWallpaper screenPicture(const QString& screen, const QString& path,
                               WallpaperPosition position = WallpaperPosition::Fill);
// The outcome's text for a failed check.
QString describe(const PlatformOutcome& outcome);

} // namespace velvane::test
