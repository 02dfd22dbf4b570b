// Scrolls a gallery of 10,000 online pictures (served over loopback) from top to bottom and reports
// frames per second, the longest UI-thread stall, peak memory, and memory after the window hides.
//
//   gallery_bench [--records N] [--step PIXELS]

#include "gallery_scene.h"
#include "scenery.h"
#include "tests/loopback/test_http_server.h"
#include "ui/app_theme.h"
#include "ui/image_cache.h"
#include "ui/widgets/gallery_grid.h"
#include "ui/widgets/wallpaper_card.h"
#include "ui/widgets/wallpaper_gallery.h"
#include "ui/widgets/wallpaper_image.h"
#include "ui/window_activity.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QPaintEvent>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

using namespace velvane;
using velvane::test::TestHttpServer;
using velvane::test::TestRequest;
using velvane::test::TestResponse;

namespace {

// Moves the calling thread to the cores this process was not pinned to; leaves it where it is when the
// process may use every core.
void moveOffTheBenchCores()
{
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    if (sched_getaffinity(0, sizeof pinned, &pinned) != 0)
        return;
    cpu_set_t others;
    CPU_ZERO(&others);
    const int cores = int(sysconf(_SC_NPROCESSORS_ONLN));
    for (int core = 0; core < cores && core < CPU_SETSIZE; ++core)
        if (!CPU_ISSET(core, &pinned))
            CPU_SET(core, &others);
    if (CPU_COUNT(&others) > 0)
        sched_setaffinity(0, sizeof others, &others);
}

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

// The monotonic clock perf stamps its samples with (perf record -k CLOCK_MONOTONIC), in nanoseconds.
qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// With VELVANE_BENCH_FRAMES=FILE every scroll frame is written there as one line: the pass, when
// its step started (monotonic ns), the step's and the paint's milliseconds, and the cards shown.
FILE* frameLog()
{
    static FILE* log = [] {
        const QByteArray path = qgetenv("VELVANE_BENCH_FRAMES");
        return path.isEmpty() ? nullptr : std::fopen(path.constData(), "w");
    }();
    return log;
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

// Times every paint of a top-level window (the backing store's update request).
class TimingApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        // Only the UI thread's events, named before delivery: a receiver may delete itself.
        if (traceSlow && QThread::currentThread() == thread()) {
            const int type = int(event->type());
            const QByteArray name = QByteArray(receiver->metaObject()->className()) + " (" +
                                    receiver->objectName().toUtf8() + ')';
            QElapsedTimer timer;
            timer.start();
            const bool result = notifyTimed(receiver, event);
            if (timer.nsecsElapsed() > 12'000'000)
                std::printf("  slow event %d to %s: %.1f ms\n", type, name.constData(),
                            timer.nsecsElapsed() / 1e6);
            return result;
        }
        return notifyTimed(receiver, event);
    }
    bool notifyTimed(QObject* receiver, QEvent* event)
    {
        if (event->type() != QEvent::UpdateRequest || !receiver->isWidgetType() ||
            !static_cast<QWidget*>(receiver)->isWindow())
            return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        paintStartNs = monotonicNs();
        const bool result = QApplication::notify(receiver, event);
        if (onPaint)
            onPaint(timer.nsecsElapsed() / 1e6);
        return result;
    }
    std::function<void(double)> onPaint;
    qint64 paintStartNs = 0;
    bool traceSlow = qEnvironmentVariableIsSet("VELVANE_BENCH_TRACE");
};

// Adds up the pixels of the viewport's paint events (the region Qt repainted rather than moved).
class PaintedArea : public QObject
{
public:
    qint64 pixels = 0;
    int rects = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            for (const QRect& rect : static_cast<QPaintEvent*>(event)->region()) {
                pixels += qint64(rect.width()) * rect.height();
                ++rects;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

struct Percentiles
{
    int count = 0;
    double p50 = 0, p99 = 0, max = 0;
    int over16ms = 0;

    static Percentiles of(QList<double> ms)
    {
        Percentiles p;
        p.count = int(ms.size());
        if (ms.isEmpty())
            return p;
        std::sort(ms.begin(), ms.end());
        p.p50 = ms.at(ms.size() / 2);
        p.p99 = ms.at(std::min<qsizetype>(ms.size() - 1, qsizetype(ms.size() * 0.99)));
        p.max = ms.last();
        p.over16ms = int(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 16; }));
        return p;
    }
};

struct PassResult
{
    int ticks = 0;
    double seconds = 0;
    // A scroll frame: one step's work (the grid's layout) and the paint that shows it.
    Percentiles scroll;
    // Paints with no step before them: pictures arriving, renditions replacing scaled paints.
    Percentiles arrival;
    double longestStallMs = 0;
    qint64 peakRssKiB = 0;
    int mostCards = 0;
};

// Scrolls from `from` to `to` by `step` pixels every 16 ms. A scroll frame is one step (the
// gallery's layout) and the paint that follows it; other paints are counted apart. With
// `fullRepaint` every step repaints the whole window instead of only what scrolling exposed.
PassResult scrollPass(TimingApplication& app, QWidget& window, GalleryGrid& grid, int from, int to, int step,
                      bool fullRepaint, const char* name)
{
    PassResult result;
    StallProbe probe;
    QList<double> frameMs, arrivalMs;
    double pendingTick = 0;
    qint64 tickStartNs = 0;
    bool stepped = false;
    FILE* log = frameLog();
    PaintedArea painted;
    if (log)
        grid.viewport()->installEventFilter(&painted);
    app.onPaint = [&](double paintMs) {
        if (stepped) {
            frameMs.append(pendingTick + paintMs);
            if (log)
                std::fprintf(log, "%s %lld %.3f %lld %.3f %d %lld %d\n", name, tickStartNs, pendingTick,
                             app.paintStartNs, paintMs, int(grid.cards().size()), painted.pixels,
                             painted.rects);
        } else {
            arrivalMs.append(paintMs);
        }
        pendingTick = 0;
        stepped = false;
        painted.pixels = 0;
        painted.rects = 0;
    };
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(16);
    int offset = from;
    grid.setOffset(offset);
    QCoreApplication::processEvents();
    QElapsedTimer wall;
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        QElapsedTimer tick;
        tick.start();
        tickStartNs = monotonicNs();
        offset = std::min(to, offset + step);
        grid.setOffset(offset);
        ++result.ticks;
        if (fullRepaint) {
            window.repaint();
            frameMs.append(tick.nsecsElapsed() / 1e6);
            if (log)
                std::fprintf(log, "%s %lld %.3f 0 0 %d\n", name, tickStartNs, tick.nsecsElapsed() / 1e6,
                             int(grid.cards().size()));
        } else {
            pendingTick += tick.nsecsElapsed() / 1e6;
            stepped = true;
        }
        result.mostCards = std::max(result.mostCards, grid.cardWidgetCount());
        if (result.ticks % 50 == 0)
            result.peakRssKiB = std::max(result.peakRssKiB, statusKiB("VmRSS"));
        if (offset >= to)
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
    });
    probe.start();
    wall.start();
    ticker.start();
    loop.exec();
    ticker.stop();
    app.onPaint = nullptr;
    result.seconds = wall.nsecsElapsed() / 1e9;
    result.longestStallMs = probe.stop();
    result.scroll = Percentiles::of(frameMs);
    result.arrival = Percentiles::of(arrivalMs);
    result.peakRssKiB = std::max(result.peakRssKiB, statusKiB("VmRSS"));
    return result;
}

void report(const char* name, const PassResult& r)
{
    std::printf(
        "%s\n    %d steps in %.1f s (%.1f steps/s); scroll frames (step + its paint): p50 %.2f, p99 %.2f,"
        " max %.2f ms, %d over 16 ms\n    other paints (pictures arriving): %d, p50 %.2f, p99 %.2f, max"
        " %.2f ms; longest UI-thread stall %.2f ms; card widgets at most %d; RSS peak %.1f MiB\n",
        name, r.ticks, r.seconds, r.ticks / std::max(1e-9, r.seconds), r.scroll.p50, r.scroll.p99,
        r.scroll.max, r.scroll.over16ms, r.arrival.count, r.arrival.p50, r.arrival.p99, r.arrival.max,
        r.longestStallMs, r.mostCards, mib(r.peakRssKiB));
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
    TimingApplication app(argc, argv);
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
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly))
        std::printf("load average at start: %s", loadavg.readAll().constData());

    AppTheme::make(false).apply();
    // 48 distinct 1920 x 1080 JPEG pictures behind 10,000 distinct addresses: every record is a
    // download and a decode of its own.
    QList<QByteArray> pictures;
    for (int i = 0; i < 48; ++i)
        pictures.append(bench::jpeg(bench::scenery(i)));
    // The picture server answers on a thread of its own, so its work does not show as the gallery's.
    auto* server = new TestHttpServer;
    server->routePrefix(QStringLiteral("/pic/"), [&pictures](const TestRequest& request) {
        const int n = QStringView(request.path).mid(5).split(u'.').first().toInt();
        return TestResponse::text(pictures.at(n % pictures.size()), 200, "image/jpeg");
    });
    QThread serverThread;
    server->moveToThread(&serverThread);
    QObject::connect(&serverThread, &QThread::finished, server, &QObject::deleteLater);
    // The server stands for the network: on cores other than the ones the bench was given (taskset),
    // when the machine has others, so that serving the pictures is not counted as the gallery's work.
    QObject::connect(
        &serverThread, &QThread::started, server, [] { moveOffTheBenchCores(); }, Qt::DirectConnection);
    serverThread.start();
    QList<Wallpaper> items;
    items.reserve(records);
    for (int i = 0; i < records; ++i) {
        const QString url = server->url(QStringLiteral("/pic/%1.jpg").arg(i)).toString();
        items.append(Wallpaper(Wallpaper::idFor(url), url, bench::sceneryTitle(i), QStringLiteral("QORV"),
                               1920, 1080, std::nullopt, std::nullopt, false, false));
    }

    // The gallery only renders states here; the service is never asked.
    bench::GalleryScene scene(server->url(QStringLiteral("/api.php")));
    ImageCache cache(scene.home() + QStringLiteral("/image-cache"));
    WindowActivity activity;
    QWidget window;
    window.resize(1014, 640);
    activity.attachTo(&window);
    auto* gallery = new WallpaperGallery(scene.controller(), &window, &cache);
    gallery->setGeometry(window.rect());
    window.show();
    QElapsedTimer build;
    build.start();
    gallery->render(WallpaperState().copyWith({.view = LibraryView::discover, .items = items}));
    const double renderMs = build.nsecsElapsed() / 1e6;
    const WallpaperState big = WallpaperState().copyWith({.view = LibraryView::discover, .items = items});
    build.restart();
    gallery->render(big);
    const double againMs = build.nsecsElapsed() / 1e6;
    build.restart();
    const qsizetype visible = big.visibleItems().size();
    const double visibleItemsMs = build.nsecsElapsed() / 1e6;
    GalleryGrid& grid = *gallery->grid();
    QElapsedTimer firstScreen;
    firstScreen.start();
    while (readyCards(grid) < visibleCards(grid) && firstScreen.elapsed() < 20'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double firstScreenMs = firstScreen.elapsed();
    const qint64 afterFirstScreen = statusKiB("VmRSS");

    std::printf("gallery %d x %d, %d columns, %d records, content %.0f px high\n", gallery->width(),
                gallery->height(), grid.geometry().columns, records, grid.geometry().contentHeight(records));
    std::printf(
        "render of the 10,000-entry state: first %.2f ms, again %.2f ms; first screen of pictures shown"
        " after %.0f ms\n",
        renderMs, againMs, firstScreenMs);
    std::printf("(of which the state's visibleItems() of %lld entries: %.2f ms)\n", qint64(visible),
                visibleItemsMs);
    std::printf("RSS: at start %.1f MiB, after the first screen %.1f MiB\n", mib(startRss),
                mib(afterFirstScreen));

    const int bottom = grid.verticalScrollBar()->maximum();
    // A brisk scroll through everything, a slow browse where pictures have time to arrive, and the
    // worst case of repainting the whole window on every step.
    const PassResult fast = scrollPass(app, window, grid, 0, bottom, step, false, "fast");
    report("top to bottom at 240 px per 16 ms step", fast);
    const int browseFrom = bottom / 2;
    const PassResult slow =
        scrollPass(app, window, grid, browseFrom, std::min(bottom, browseFrom + 12'000), 12, false, "slow");
    report("browse 12,000 px at 12 px per step", slow);
    const PassResult full = scrollPass(app, window, grid, 0, std::min(bottom, 40'000), 40, true, "full");
    report("40,000 px at 40 px per step, whole window repainted every step", full);
    std::printf(
        "downloads %d, disk reads %d, decodes %d, disk writes %d (%d skipped); decoded cache %.1f MiB in %d"
        " images\n",
        cache.counters().downloads, cache.counters().diskReads, cache.counters().decodes,
        cache.counters().diskWrites, cache.counters().diskWritesSkipped, cache.decodedBytes() / 1048576.0,
        cache.decodedCount());
    const qint64 peak = statusKiB("VmHWM");

    activity.setVisible(false);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 hiddenRss = statusKiB("VmRSS");
    QElapsedTimer drain;
    drain.start();
    while (cache.queuedDiskWrites() > 0 && drain.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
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
    int connections = 0, requests = 0;
    QMetaObject::invokeMethod(
        server,
        [&] {
            connections = server->openConnections();
            requests = server->requestCount();
        },
        Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    std::printf("pending loads %d, replies alive %d, server connections open %d, requests recorded %d\n",
                cache.pendingLoads(), int(cache.findChildren<QNetworkReply*>().size()), connections,
                requests);
    return 0;
}
