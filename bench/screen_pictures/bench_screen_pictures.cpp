// Times the pictures made for several screens: decoding the source, composing one picture over all
// screens (GNOME, Cinnamon, MATE), drawing each screen's own (Windows and feh with mixed fits) and
// writing them; then the longest event-loop gap while the Linux platform sets a composed wallpaper
// through the real gsettings (keyfile back-end).

#include "host/linux/linux_desktop_platform.h"
#include "host/screen_pictures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace velvane;

namespace {

// A photo-like 6000 × 4000 picture: smooth colour with grain, so PNG has real work to do.
QImage photo()
{
    // Four bytes per pixel, so each scan line can be written through a QRgb pointer in the loop
    // below.
    QImage image(6000, 4000, QImage::Format_RGB32);
    // The fixed seed gives the same grain on each run, so timings from different runs compare like
    // with like.
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = int(random.bounded(24));
            // One grain value goes into all three channels, so the noise changes brightness more
            // than hue. The mask wraps large sums: at x = 5999 the red base is 249, and grain 23
            // makes 272, which becomes 16.
            line[x] = qRgb((x / 24 + grain) & 255, (y / 16 + grain) & 255, ((x + y) / 40 + grain) & 255);
        }
    }
    return image;
}

// Reading also restarts the timer, so successive calls split the work into adjacent laps, each
// running from the previous call to this one.
double ms(QElapsedTimer& timer)
{
    const double value = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    return value;
}

struct Layout
{
    // Rectangles are in logical units and the last value is the scale: a 1920x1080 area at scale 2
    // stands for a 3840x2160 screen.
    const char* name;
    QList<ScreenArea> screens;
};

} // namespace

int main(int argc, char** argv)
{
    // Must come before the application object, whose constructor picks the platform plug-in;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("photo.jpg"));
    // Encoded before any timer starts, so making the source is in none of the figures.
    photo().save(source, "jpg", 92);

    const QList<Layout> layouts{
        {"two 3840x2160 side by side",
         {{QStringLiteral("A"), QRect(0, 0, 3840, 2160), 1},
          {QStringLiteral("B"), QRect(3840, 0, 3840, 2160), 1}}},
        {"1920x1080 + 3840x2160 at scale 2",
         {{QStringLiteral("A"), QRect(0, 0, 1920, 1080), 1},
          {QStringLiteral("B"), QRect(1920, 0, 1920, 1080), 2}}},
        {"2560x1440 + portrait 1440x2560 + 1920x1080",
         {{QStringLiteral("A"), QRect(0, 560, 2560, 1440), 1},
          {QStringLiteral("B"), QRect(2560, 0, 1440, 2560), 1},
          {QStringLiteral("C"), QRect(4000, 740, 1920, 1080), 1}}},
    };
    std::printf("%-46s %8s %8s %8s %8s %10s\n", "layout", "decode", "compose", "write", "per-scr", "canvas");
    for (const Layout& layout : layouts) {
        QElapsedTimer timer;
        timer.start();
        const QImage picture = screen_pictures::load(source);
        const double decode = ms(timer);
        QList<ScreenPart> parts;
        // Alternates per screen, so three screens get Fill, Fit, Fill.
        WallpaperPosition position = WallpaperPosition::Fill;
        for (const ScreenArea& screen : layout.screens) {
            parts.append({screen, picture, position});
            position = position == WallpaperPosition::Fill ? WallpaperPosition::Fit : WallpaperPosition::Fill;
        }
        const QImage composed = screen_pictures::compose(parts);
        const double compose = ms(timer);
        screen_pictures::save(composed, dir.filePath(QStringLiteral("composed.png")));
        const double write = ms(timer);
        // Drawing and writing are timed together here, so this figure compares with compose plus
        // write. Every screen overwrites the same file, as only the time matters.
        for (const ScreenPart& part : parts)
            screen_pictures::save(screen_pictures::render(part.picture, part.area.pixelSize(), part.position),
                                  dir.filePath(QStringLiteral("screen.png")));
        const double perScreen = ms(timer);
        std::printf("%-46s %6.0f ms %6.0f ms %6.0f ms %6.0f ms %5dx%d\n", layout.name, decode, compose, write,
                    perScreen, composed.width(), composed.height());
    }

    if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
        return 0;
    // The UI thread while a composed wallpaper is set: a 1 ms timer records the longest gap.
    LinuxDesktopPlatform::Options options;
    // Together with the config directory below, this keeps the settings written by the bench in
    // the temporary directory instead of the user's own desktop configuration.
    options.environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    options.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    options.environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    options.environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    options.linkDirectory = dir.filePath(QStringLiteral("links"));
    // Reports the first layout, whose screen names A and B are the ones the wallpapers below are
    // set for.
    options.screens = [&layouts] { return layouts.first().screens; };
    LinuxDesktopPlatform platform(options);
    for (int run = 0; run < 3; ++run) {
        QEventLoop loop;
        QElapsedTimer since, total;
        qint64 longest = 0;
        QTimer tick;
        tick.setInterval(1);
        // Each tick measures the time since the one before. When idle that is about 1 ms; if the
        // thread is blocked for 40 ms, the next tick comes late and records about 40.
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, since.nsecsElapsed());
            since.restart();
        });
        // Started before the call, so work that setWallpapers() does on this thread before
        // returning counts towards the first gap.
        since.start();
        total.start();
        tick.start();
        platform.setWallpapers(
            WallpaperLayout::Screens,
            {{u"A", source.toStdU16String(), WallpaperPosition::Fill},
             {u"B", source.toStdU16String(), WallpaperPosition::Fit}},
            [&](PlatformOutcome outcome) {
                std::printf("GNOME set, two 4K screens: %s in %.0f ms, longest event-loop gap %.1f ms\n",
                            outcome.ok ? "done" : "failed", double(total.nsecsElapsed()) / 1e6,
                            double(longest) / 1e6);
                loop.quit();
            });
        // Keeps this run's locals, which the callback captures by reference, alive until it calls
        // quit(); that call only ends a loop already running.
        loop.exec();
    }
    return 0;
}
