// Scrolls a gallery of 10,000 online pictures (served over loopback) from top to bottom and reports
// the scroll frames' times, the longest UI-thread stall (both also less the time the host took the
// core), peak memory, and memory after the window hides.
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

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QPaintEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// While a pass runs, a timer on the monotonic clock signals the UI thread every 0.5 ms, except while its
// event loop sleeps in poll. A signal that comes much later than due, with no switch of the thread since
// the one before, means its core ran nothing of this system in between, not even the timer's interrupt,
// though the kernel charged the time to the thread as CPU time (a virtual core the host held without
// counting it as steal). That time is added up as "unseen". A switch (a sleep, a wait for a core) voids
// the interval: it stays the program's. The watch covers the event loop's own work between events too.
namespace watch {
constexpr qint64 periodNs = 500'000;
std::atomic<qint64> lastNs{0};
std::atomic<long> lastSwitches{0};
std::atomic<qint64> unseenNs{0};
timer_t timer{};
bool installed = false;

long threadSwitches()
{
    rusage usage{};
    syscall(SYS_getrusage, RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

void onSignal(int)
{
    const int savedErrno = errno;
    const qint64 now = monotonicNs();
    const long switches = threadSwitches();
    const qint64 last = lastNs.exchange(now);
    const long lastSwitch = lastSwitches.exchange(switches);
    if (last > 0 && switches == lastSwitch && now - last > 4 * periodNs)
        unseenNs += now - last - periodNs;
    errno = savedErrno;
}

void install()
{
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    const int signal = SIGRTMIN + 5;
    if (sigaction(signal, &action, nullptr) != 0)
        return;
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal;
    event._sigev_un._tid = gettid(); // sigev_notify_thread_id, which this glibc does not name
    installed = timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;
}

void arm(bool on)
{
    if (!installed)
        return;
    if (on) {
        lastSwitches = threadSwitches();
        lastNs = monotonicNs();
    } else {
        lastNs = 0;
    }
    const timespec period{0, on ? periodNs : 0};
    const itimerspec every{period, period};
    timer_settime(timer, 0, &every, nullptr);
}

// Whether a pass is being watched: from start() to stop(), the watch runs but for the event loop's polls.
bool watching = false;

void start()
{
    watching = true;
    arm(true);
}

void stop()
{
    watching = false;
    arm(false);
}
} // namespace watch

// How long the UI thread's event loop slept in poll beyond the timeout it asked for, in total. The
// loop asks to be woken for the 1 ms stall probe; sleeping longer means its core was not given back to
// it in time. Measured by wrapping glib's poll function when the event loop is glib's (looked up at run
// time: glib is loaded with Qt, its headers are not needed), and zero otherwise.
qint64 overslept = 0;
using PollFunction = int (*)(pollfd*, unsigned, int);
PollFunction glibPoll = nullptr;

int timedPoll(pollfd* fds, unsigned count, int timeoutMs)
{
    // A sleep is not time on the core; no signal of the watch interrupts it.
    if (watch::watching)
        watch::arm(false);
    const qint64 start = monotonicNs();
    const int result = glibPoll(fds, count, timeoutMs);
    const qint64 slept = monotonicNs() - start;
    if (watch::watching)
        watch::arm(true);
    if (timeoutMs >= 0 && slept > qint64(timeoutMs) * 1'000'000)
        overslept += slept - qint64(timeoutMs) * 1'000'000;
    return result;
}

void measureOversleeping()
{
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib"))
        return;
    auto contextDefault = reinterpret_cast<void* (*)()>(dlsym(RTLD_DEFAULT, "g_main_context_default"));
    auto getPoll =
        reinterpret_cast<PollFunction (*)(void*)>(dlsym(RTLD_DEFAULT, "g_main_context_get_poll_func"));
    auto setPoll =
        reinterpret_cast<void (*)(void*, PollFunction)>(dlsym(RTLD_DEFAULT, "g_main_context_set_poll_func"));
    if (!contextDefault || !getPoll || !setPoll)
        return;
    glibPoll = getPoll(contextDefault());
    if (glibPoll)
        setPoll(contextDefault(), timedPoll);
}

// The UI thread's clocks: wall and CPU time, the time it waited for a core in this system (the
// kernel's run delay), its oversleeping in the event loop, its unseen time, and how often it left its
// core. On a guest
// whose kernel accounts steal time, CPU time leaves out what the host gave the core to others.
struct ThreadTimes
{
    qint64 wallNs = 0;
    qint64 cpuNs = 0;
    qint64 runDelayNs = 0;
    qint64 oversleptNs = 0;
    qint64 unseenNs = 0;
    long switches = 0;

    static ThreadTimes now()
    {
        ThreadTimes t;
        t.wallNs = monotonicNs();
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        t.cpuNs = qint64(cpu.tv_sec) * 1'000'000'000 + cpu.tv_nsec;
        t.switches = watch::threadSwitches();
        // "run time, run delay, slices" in nanoseconds.
        static const int schedstat = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        char text[96] = {};
        if (schedstat >= 0 && pread(schedstat, text, sizeof text - 1, 0) > 0) {
            long long run = 0, delay = 0;
            if (std::sscanf(text, "%lld %lld", &run, &delay) == 2)
                t.runDelayNs = delay;
        }
        t.oversleptNs = overslept;
        t.unseenNs = watch::unseenNs;
        return t;
    }
};

// A stretch of the UI thread's time between two readings, in milliseconds.
struct Stretch
{
    double wall = 0, cpu = 0, runDelay = 0, overslept = 0, unseen = 0;
    long switches = 0;

    Stretch() = default;
    Stretch(const ThreadTimes& from, const ThreadTimes& to)
        : wall((to.wallNs - from.wallNs) / 1e6), cpu((to.cpuNs - from.cpuNs) / 1e6),
          runDelay((to.runDelayNs - from.runDelayNs) / 1e6),
          overslept((to.oversleptNs - from.oversleptNs) / 1e6), unseen((to.unseenNs - from.unseenNs) / 1e6),
          switches(to.switches - from.switches)
    {
    }
    Stretch& operator+=(const Stretch& other)
    {
        wall += other.wall;
        cpu += other.cpu;
        runDelay += other.runDelay;
        overslept += other.overslept;
        unseen += other.unseen;
        switches += other.switches;
        return *this;
    }

    // What of it the host took: the unseen time, and more. With no switch the thread kept its core in
    // this system, and whatever of the wall time is not its CPU time (steal) went to others on the
    // host. After a switch, only what the event loop overslept and did not spend waiting for a core
    // here is counted; time lost to waiting on the program's own threads, or to other threads here,
    // stays the program's.
    double host() const
    {
        const double notRun = std::max(0.0, wall - cpu);
        const double away = switches == 0 ? notRun : std::clamp(overslept - runDelay, 0.0, notRun);
        return std::min(wall, away + unseen);
    }
};

// With VELVANE_BENCH_FRAMES=FILE every scroll frame is written there as one line: the pass, when its
// step started (monotonic ns), the step's milliseconds, when its paint started, the paint's
// milliseconds, the cards shown, the pixels and rectangles painted, the step's and the paint's CPU
// milliseconds, and in the whole frame the UI thread's switches, run delay, oversleeping and unseen time
// (ms). Then a line for each stall over 12 ms ("stall-" and the pass): when it started, its
// milliseconds, CPU milliseconds, switches, run delay, oversleeping, unseen time, and how many times
// slower than usual the reference arithmetic ran right after it.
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

// A fixed piece of arithmetic in registers, timed in the UI thread's CPU time (microseconds): how fast
// its core runs the same instructions now. Neither memory nor the program's state is involved, so a run
// much slower than usual means the core itself was slower (shared or throttled by the host).
volatile quint64 referenceSink = 0;

double referenceMicros()
{
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    quint64 x = quint64(start.tv_nsec) | 1;
    for (int i = 0; i < 8000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
    }
    referenceSink = x;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return (end.tv_sec - start.tv_sec) * 1e6 + (end.tv_nsec - start.tv_nsec) / 1e3;
}

// The longest time the UI thread went without running a 1 ms timer: any work that blocks the event loop
// (layout, painting, pictures arriving) shows up here, also less what the host took of it. Each gap over
// 12 ms is kept with when it started. Every fourth tick also times the reference arithmetic.
class StallProbe : public QObject
{
public:
    struct Gap
    {
        qint64 startNs = 0;
        Stretch stretch;
    };

    StallProbe()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(1);
        connect(&_timer, &QTimer::timeout, this, [this] {
            const ThreadTimes now = ThreadTimes::now();
            const Stretch gap(_last, now);
            _longest = std::max(_longest, gap.wall);
            _longestOwn = std::max(_longestOwn, gap.wall - gap.host());
            if (gap.wall > 12)
                _gaps.append({_last.wallNs, gap});
            if (++_ticks % 4 == 0)
                _speed.append({now.wallNs, referenceMicros()});
            _last = now;
        });
    }
    void start()
    {
        _longest = _longestOwn = 0;
        _ticks = 0;
        _gaps.clear();
        _speed.clear();
        _last = ThreadTimes::now();
        _timer.start();
    }
    void stop()
    {
        _timer.stop();
        QList<double> times;
        for (const auto& [at, us] : _speed)
            times.append(us);
        std::sort(times.begin(), times.end());
        _usualMicros = times.isEmpty() ? 0 : times.at(times.size() / 2);
    }
    double longest() const { return _longest; }
    double longestOwn() const { return _longestOwn; }
    const QList<Gap>& gaps() const { return _gaps; }
    double usualMicros() const { return _usualMicros; }
    // How many times slower than usual the reference ran first after `ns` (1 when not known).
    double slowdownAfter(qint64 ns) const
    {
        const auto next =
            std::lower_bound(_speed.begin(), _speed.end(), ns,
                             [](const std::pair<qint64, double>& m, qint64 t) { return m.first < t; });
        return next == _speed.end() || _usualMicros <= 0 ? 1.0 : next->second / _usualMicros;
    }

private:
    QTimer _timer;
    ThreadTimes _last;
    double _longest = 0, _longestOwn = 0;
    int _ticks = 0;
    QList<Gap> _gaps;
    QList<std::pair<qint64, double>> _speed;
    double _usualMicros = 0;
};

// Times every paint of a top-level window (the backing store's update request).
class TimingApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        // Named before delivery: a receiver may delete itself.
        if (traceSlow) {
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
        paintStart = ThreadTimes::now();
        const bool result = QApplication::notify(receiver, event);
        paintEnd = ThreadTimes::now();
        if (onPaint)
            onPaint();
        return result;
    }
    std::function<void()> onPaint;
    ThreadTimes paintStart, paintEnd;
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
    // The same frames less the time the host took their core.
    Percentiles scrollOwn;
    int scrollOver16msByHost = 0;
    // Paints with no step before them: pictures arriving, renditions replacing scaled paints.
    Percentiles arrival;
    double longestStallMs = 0;
    double longestOwnStallMs = 0;
    int stallsOver16ms = 0, stallsOver16msByHost = 0;
    // Of the rest over 16 ms, those with the core at under half its usual speed right after.
    int scrollOver16msSlowCore = 0, stallsOver16msSlowCore = 0;
    double usualReferenceMicros = 0;
    // All the unseen time in the pass.
    double unseenMs = 0;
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
    FILE* log = frameLog();
    PaintedArea painted;
    if (log)
        grid.viewport()->installEventFilter(&painted);
    QList<double> frameMs, frameOwnMs, arrivalMs;
    // When the frames over 16 ms ended, to see how fast the core ran right after.
    QList<qint64> slowFrameEnds;
    auto addFrame = [&](const Stretch& frame, double host, qint64 endNs) {
        const double own = frame.wall - host;
        frameMs.append(frame.wall);
        frameOwnMs.append(own);
        if (frame.wall > 16 && own <= 16)
            ++result.scrollOver16msByHost;
        else if (frame.wall > 16)
            slowFrameEnds.append(endNs);
    };
    auto logFrame = [&](qint64 stepStartNs, const Stretch& step, qint64 paintStartNs, const Stretch& paint) {
        if (log)
            std::fprintf(log, "%s %lld %.3f %lld %.3f %d %lld %d %.3f %.3f %ld %.3f %.3f %.3f\n", name,
                         stepStartNs, step.wall, paintStartNs, paint.wall, int(grid.cards().size()),
                         painted.pixels, painted.rects, step.cpu, paint.cpu, step.switches + paint.switches,
                         step.runDelay + paint.runDelay, step.overslept + paint.overslept,
                         step.unseen + paint.unseen);
    };
    // The steps since the last paint.
    Stretch pending;
    qint64 tickStartNs = 0;
    bool stepped = false;
    app.onPaint = [&] {
        const Stretch paint(app.paintStart, app.paintEnd);
        if (stepped) {
            Stretch frame = pending;
            // The steps and the paint are apart: each kept its core or not.
            const double host = pending.host() + paint.host();
            frame += paint;
            addFrame(frame, host, app.paintEnd.wallNs);
            logFrame(tickStartNs, pending, app.paintStart.wallNs, paint);
        } else {
            arrivalMs.append(paint.wall);
        }
        pending = Stretch();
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
        const ThreadTimes start = ThreadTimes::now();
        tickStartNs = start.wallNs;
        offset = std::min(to, offset + step);
        grid.setOffset(offset);
        ++result.ticks;
        if (fullRepaint)
            window.repaint();
        const ThreadTimes end = ThreadTimes::now();
        const Stretch tick(start, end);
        if (fullRepaint) {
            addFrame(tick, tick.host(), end.wallNs);
            logFrame(tickStartNs, tick, 0, Stretch());
        } else {
            pending += tick;
            stepped = true;
        }
        result.mostCards = std::max(result.mostCards, grid.cardWidgetCount());
        if (result.ticks % 50 == 0)
            result.peakRssKiB = std::max(result.peakRssKiB, statusKiB("VmRSS"));
        if (offset >= to)
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
    });
    const qint64 unseenAtStart = watch::unseenNs;
    probe.start();
    watch::start();
    wall.start();
    ticker.start();
    loop.exec();
    ticker.stop();
    watch::stop();
    app.onPaint = nullptr;
    result.seconds = wall.nsecsElapsed() / 1e9;
    probe.stop();
    result.unseenMs = (watch::unseenNs - unseenAtStart) / 1e6;
    result.longestStallMs = probe.longest();
    result.longestOwnStallMs = probe.longestOwn();
    // A core at under half its usual speed right after is the host's doing too.
    constexpr double slowCore = 2.0;
    result.usualReferenceMicros = probe.usualMicros();
    for (qint64 end : slowFrameEnds)
        result.scrollOver16msSlowCore += probe.slowdownAfter(end) >= slowCore ? 1 : 0;
    for (const StallProbe::Gap& gap : probe.gaps()) {
        const Stretch& g = gap.stretch;
        const qint64 endNs = gap.startNs + qint64(g.wall * 1e6);
        const double slowdown = probe.slowdownAfter(endNs);
        if (g.wall > 16) {
            ++result.stallsOver16ms;
            if (g.wall - g.host() <= 16)
                ++result.stallsOver16msByHost;
            else if (slowdown >= slowCore)
                ++result.stallsOver16msSlowCore;
        }
        if (log)
            std::fprintf(log, "stall-%s %lld %.3f %.3f %ld %.3f %.3f %.3f %.2f\n", name, gap.startNs, g.wall,
                         g.cpu, g.switches, g.runDelay, g.overslept, g.unseen, slowdown);
    }
    result.scroll = Percentiles::of(frameMs);
    result.scrollOwn = Percentiles::of(frameOwnMs);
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
    std::printf(
        "    less the time the host took the core: scroll frames p50 %.2f, p99 %.2f, max %.2f ms (%d of"
        " the %d over 16 ms by the host); longest stall %.2f ms (%d of the %d over 16 ms by the host)\n"
        "    of the rest over 16 ms, on a core at under half its usual speed right after (reference"
        " arithmetic, usually %.1f us): scroll frames %d, stalls %d; unseen time in the pass %.1f ms\n",
        r.scrollOwn.p50, r.scrollOwn.p99, r.scrollOwn.max, r.scrollOver16msByHost, r.scroll.over16ms,
        r.longestOwnStallMs, r.stallsOver16msByHost, r.stallsOver16ms, r.usualReferenceMicros,
        r.scrollOver16msSlowCore, r.stallsOver16msSlowCore, r.unseenMs);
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
    measureOversleeping();
    watch::install();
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
