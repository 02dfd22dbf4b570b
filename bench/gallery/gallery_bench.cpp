// Scrolls a gallery of 10,000 online pictures (served over loopback) from top to bottom and reports
// frames per second, the longest UI-thread stall, peak memory, and memory after the window hides.
//
//   gallery_bench [--records N] [--step PIXELS]

#include "app/app_theme.h"
#include "core/image_cache.h"
#include "core/window_activity.h"
#include "features/wallpapers/presentation/widgets/gallery_grid.h"
#include "features/wallpapers/presentation/widgets/wallpaper_card.h"
#include "features/wallpapers/presentation/widgets/wallpaper_gallery.h"
#include "features/wallpapers/presentation/widgets/wallpaper_image.h"
#include "scenery.h"
#include "tests/module/controller_harness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <cstdio>

using namespace velvane;
using namespace velvane::test;

namespace {

// Kibibytes from a line of /proc/self/status ("VmRSS", "VmHWM").
qint64 statusKiB(const char* key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

double mib(qint64 kib)
{
    return kib / 1024.0;
}

// The longest time the UI thread went without running a 1 ms timer: any work that blocks the
// event loop (layout, painting, pictures arriving) shows up here.
class StallProbe : public QObject
{
public:
    StallProbe()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(1);
        connect(&_timer, &QTimer::timeout, this, [this] {
            const qint64 now = _clock.nsecsElapsed();
            _longest = std::max(_longest, now - _last);
            _last = now;
        });
    }
    void start()
    {
        _longest = 0;
        _clock.start();
        _last = 0;
        _timer.start();
    }
    double stop()
    {
        _timer.stop();
        return _longest / 1e6;
    }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _longest = 0;
};

struct PassResult
{
    int frames = 0;
    double seconds = 0;
    double longestFrameMs = 0;
    double p99FrameMs = 0;
    double longestStallMs = 0;
    qint64 peakRssKiB = 0;
    int mostCards = 0;
};

// Scrolls from `from` to `to` by `step` pixels per frame, one frame every 16 ms, painting each
// frame at once.
PassResult scrollPass(QWidget& window, GalleryGrid& grid, int from, int to, int step)
{
    PassResult result;
    StallProbe probe;
    QList<double> frameMs;
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(16);
    int offset = from;
    grid.setOffset(offset);
    QElapsedTimer wall;
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        QElapsedTimer frame;
        frame.start();
        offset = std::min(to, offset + step);
        grid.setOffset(offset);
        window.repaint();
        frameMs.append(frame.nsecsElapsed() / 1e6);
        result.mostCards = std::max(result.mostCards, grid.cardWidgetCount());
        if (frameMs.size() % 50 == 0)
            result.peakRssKiB = std::max(result.peakRssKiB, statusKiB("VmRSS"));
        if (offset >= to)
            loop.quit();
    });
    probe.start();
    wall.start();
    ticker.start();
    loop.exec();
    ticker.stop();
    result.seconds = wall.nsecsElapsed() / 1e9;
    result.longestStallMs = probe.stop();
    result.frames = int(frameMs.size());
    std::sort(frameMs.begin(), frameMs.end());
    result.longestFrameMs = frameMs.isEmpty() ? 0 : frameMs.last();
    result.p99FrameMs = frameMs.isEmpty() ? 0 : frameMs.at(int(frameMs.size() * 0.99));
    result.peakRssKiB = std::max(result.peakRssKiB, statusKiB("VmRSS"));
    return result;
}

void report(const char* name, const PassResult& r)
{
    std::printf("%-34s %6d frames in %6.1f s: %5.1f frames/s; frame work p99 %5.2f ms, longest %6.2f ms;"
                " longest UI stall %6.2f ms; card widgets at most %d; RSS peak %6.1f MiB\n",
                name, r.frames, r.seconds, r.frames / std::max(1e-9, r.seconds), r.p99FrameMs,
                r.longestFrameMs, r.longestStallMs, r.mostCards, mib(r.peakRssKiB));
}

int readyCards(GalleryGrid& grid)
{
    int ready = 0;
    for (WallpaperCard* card : grid.cards())
        if (card->image()->status() == WallpaperImage::Status::ready &&
            card->geometry().intersects(grid.viewport()->rect()))
            ++ready;
    return ready;
}

int visibleCards(GalleryGrid& grid)
{
    int count = 0;
    for (WallpaperCard* card : grid.cards())
        if (card->geometry().intersects(grid.viewport()->rect()))
            ++count;
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int records = 10'000;
    int step = 240;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--records"))
            records = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--step"))
            step = args.at(i + 1).toInt();
    }
    const qint64 startRss = statusKiB("VmRSS");

    AppTheme::make(false).apply();
    ControllerHarness harness;
    // 48 distinct 1920 x 1080 JPEG pictures behind 10,000 distinct addresses: every record is a
    // download and a decode of its own.
    QList<QByteArray> pictures;
    for (int i = 0; i < 48; ++i)
        pictures.append(bench::jpeg(bench::scenery(i)));
    harness.server.routePrefix(QStringLiteral("/pic/"), [&pictures](const TestRequest& request) {
        const int n = QStringView(request.path).mid(5).split(u'.').first().toInt();
        return TestResponse::text(pictures.at(n % pictures.size()), 200, "image/jpeg");
    });
    QList<Wallpaper> items;
    items.reserve(records);
    for (int i = 0; i < records; ++i) {
        const QString url = harness.server.url(QStringLiteral("/pic/%1.jpg").arg(i)).toString();
        items.append(Wallpaper(Wallpaper::idFor(url), url, bench::sceneryTitle(i), QStringLiteral("QORV"),
                               1920, 1080, std::nullopt, std::nullopt, false, false));
    }

    ImageCache cache(harness.home() + QStringLiteral("/image-cache"));
    WindowActivity activity;
    QWidget window;
    window.resize(1014, 640);
    activity.attachTo(&window);
    auto* gallery = new WallpaperGallery(harness.controller(), &window, &cache);
    gallery->setGeometry(window.rect());
    window.show();
    QElapsedTimer build;
    build.start();
    gallery->render(WallpaperState().copyWith({.view = LibraryView::discover, .items = items}));
    const double renderMs = build.nsecsElapsed() / 1e6;
    GalleryGrid& grid = *gallery->grid();
    QElapsedTimer firstScreen;
    firstScreen.start();
    while (readyCards(grid) < visibleCards(grid) && firstScreen.elapsed() < 20'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double firstScreenMs = firstScreen.elapsed();
    const qint64 afterFirstScreen = statusKiB("VmRSS");

    std::printf("gallery %d x %d, %d columns, %d records, content %.0f px high\n", gallery->width(),
                gallery->height(), grid.geometry().columns, records, grid.geometry().contentHeight(records));
    std::printf("render of the 10,000-entry state: %.2f ms; first screen of pictures shown after %.0f ms\n",
                renderMs, firstScreenMs);
    std::printf("RSS: at start %.1f MiB, after the first screen %.1f MiB\n", mib(startRss),
                mib(afterFirstScreen));

    const int bottom = grid.verticalScrollBar()->maximum();
    // A brisk scroll through everything, then a slow browse where pictures have time to arrive.
    const PassResult fast = scrollPass(window, grid, 0, bottom, step);
    report("top to bottom, fast", fast);
    const int browseFrom = bottom / 2;
    const PassResult slow = scrollPass(window, grid, browseFrom, std::min(bottom, browseFrom + 12'000), 12);
    report("browse 12,000 px at 12 px/frame", slow);
    std::printf("downloads %d, disk reads %d, decodes %d; decoded cache %.1f MiB in %d images\n",
                cache.counters().downloads, cache.counters().diskReads, cache.counters().decodes,
                cache.decodedBytes() / 1048576.0, cache.decodedCount());
    const qint64 peak = statusKiB("VmHWM");

    activity.setVisible(false);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 hiddenRss = statusKiB("VmRSS");
    malloc_trim(0);
    const qint64 trimmedRss = statusKiB("VmRSS");
    int shownPictures = 0;
    for (WallpaperCard* card : grid.cards())
        shownPictures += card->image()->image().isNull() ? 0 : 1;
    std::printf(
        "peak RSS %.1f MiB; after hiding: RSS %.1f MiB (%.1f MiB after malloc_trim), decoded cache %.1f MiB"
        " in %d images, pictures held by cards %d\n",
        mib(peak), mib(hiddenRss), mib(trimmedRss), cache.decodedBytes() / 1048576.0, cache.decodedCount(),
        shownPictures);
    return 0;
}
