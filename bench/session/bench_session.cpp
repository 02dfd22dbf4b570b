// A scripted session of the real program, then its memory hidden in the tray.
//
// The parent starts Xvfb with a tray host (trayer), the demo service on loopback and, per run, a fresh
// child process that puts the program together as `velvane` does (window, engine, plug-ins, module;
// on xcb, with GNOME's wallpaper settings in a keyfile of its own home). The child browses the online
// gallery at 2560 x 1440 and 3840 x 2160 (every card in view shown before scrolling on; the service's
// whole list at one resolution, then at the other, and so on), opens a preview every 25 pictures, sets every
// 50th picture as the wallpaper, imports 4K photos spread over the session and looks at them in "本地图片",
// then closes the window to the tray and waits. It prints the resident set while browsing and while hidden.
//
//   bench_session [--runs N] [--pictures N] [--imports N] [--hidden-seconds S] [--smaps]
//                 [--trim-after MS | --no-trim]
//
// Defaults: 3 runs of 500 pictures, 20 imports, 60 s hidden. --smaps prints the largest mappings of
// the last run's child at the end (what stays resident while hidden). --trim-after replaces the delay
// after which the hidden program hands back what comes back by itself; --no-trim leaves that out.
// After the hidden time the child opens the tray menu and then shows the window, as a click on the
// tray icon does, and prints how long each took to be drawn and the resident set afterwards.
#include "bench_support.h"

#include "application/app_container.h"
#include "application/wallpaper_controller.h"
#include "domain/process_memory.h"
#include "engine/engine.h"
#include "host/host_window.h"
#include "module/module.h"
#include "module/startup.h"
#include "plugins/qt_tray_icon.h"
#include "ui/image_cache.h"
#include "ui/wallpaper_app.h"
#include "ui/widgets/dialog_host.h"
#include "ui/widgets/gallery_grid.h"
#include "ui/widgets/wallpaper_card.h"
#include "ui/widgets/wallpaper_detail.h"
#include "ui/widgets/wallpaper_gallery.h"
#include "ui/widgets/wallpaper_image.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

using namespace velvane;
using namespace velvane::bench;

namespace {

struct Script
{
    int pictures = 500;
    int imports = 20;
    int hiddenSeconds = 60;
    // The delay before the hidden program's trim; negative: no trim.
    int trimAfterMs = int(HiddenTrimSteps{}.after.count());
    QString importDirectory;
};

// Runs the event loop until `done` or `ms` passed; whether `done` came true.
bool spinUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        // What the program's own event loop does between events: objects closed with deleteLater
        // (a closed preview) go. processEvents() alone leaves them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void spinFor(int ms)
{
    spinUntil([] { return false; }, ms);
}

// Milliseconds from `act` until a widget for which `isTarget` holds has drawn its first frame (the paint
// event handled); -1 when that took more than 10 s.
double untilDrawn(const std::function<bool(QObject*)>& isTarget, const std::function<void()>& act)
{
    struct PaintSeen : QObject
    {
        std::function<bool(QObject*)> isTarget;
        bool seen = false;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && isTarget(watched))
                QTimer::singleShot(0, this, [this] { seen = true; });
            return false;
        }
    } filter;
    filter.isTarget = isTarget;
    qApp->installEventFilter(&filter);
    QElapsedTimer t;
    t.start();
    act();
    const bool drawn = spinUntil([&] { return filter.seen; }, 10000);
    const double ms = t.nsecsElapsed() / 1e6;
    qApp->removeEventFilter(&filter);
    return drawn ? ms : -1;
}

bool settled(WallpaperImage* image)
{
    return image->status() == WallpaperImage::Status::ready ||
           image->status() == WallpaperImage::Status::failed;
}

// Cards in the grid's view, in entry order.
QList<WallpaperCard*> cardsInView(GalleryGrid& grid)
{
    QList<WallpaperCard*> cards;
    for (WallpaperCard* card : grid.cards())
        if (card->geometry().intersects(grid.viewport()->rect()))
            cards.append(card);
    return cards;
}

// Memory figures of /proc/self/smaps_rollup, in MiB.
QByteArray rollup()
{
    QFile file(QStringLiteral("/proc/self/smaps_rollup"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray out;
    for (const QByteArray& line : file.readAll().split('\n')) {
        for (const char* key : {"Rss:", "Anonymous:", "Shared_Clean:", "Private_Clean:", "Private_Dirty:"}) {
            if (line.startsWith(key)) {
                const double mib = line.mid(qstrlen(key)).trimmed().split(' ').value(0).toDouble() / 1024.0;
                out += QByteArray(key) + QByteArray::number(mib, 'f', 1) + ' ';
            }
        }
    }
#ifdef __GLIBC__
    // What the allocator holds: in use, free but kept, and blocks mapped on their own.
    const struct mallinfo2 m = mallinfo2();
    out += "malloc-in-use:" + QByteArray::number((m.uordblks + m.hblkhd) / 1048576.0, 'f', 1) +
           " malloc-free-kept:" + QByteArray::number(m.fordblks / 1048576.0, 'f', 1) +
           " malloc-mmapped:" + QByteArray::number(m.hblkhd / 1048576.0, 'f', 1);
#endif
    return out.trimmed();
}

// The largest resident mappings of this process, grouped by what they map ("[anon]" for anonymous).
void printLargestMappings()
{
    QFile file(QStringLiteral("/proc/self/smaps"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    std::map<QByteArray, std::pair<qint64, int>> byName;
    std::vector<std::pair<qint64, QByteArray>> anonymous;
    QByteArray name, range;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 5 && parts[0].contains('-') && !parts[0].endsWith(':')) {
            name = parts.size() >= 6 ? parts.mid(5).join(' ') : QByteArray("[anon]");
            range = parts[0];
            ++byName[name].second;
        } else if (line.startsWith("Rss:")) {
            byName[name].first += parts.value(1).toLongLong();
            if (name == "[anon]") {
                const QList<QByteArray> ends = range.split('-');
                const qint64 size =
                    (ends.value(1).toLongLong(nullptr, 16) - ends.value(0).toLongLong(nullptr, 16)) >> 10;
                anonymous.emplace_back(parts.value(1).toLongLong(),
                                       "of " + QByteArray::number(size / 1024.0, 'f', 1) + " MiB at " +
                                           range);
            }
        }
    }
    std::vector<std::pair<qint64, QByteArray>> sorted;
    sorted.reserve(byName.size());
    for (const auto& [n, v] : byName)
        sorted.emplace_back(v.first, n + " (" + QByteArray::number(v.second) + " mappings)");
    std::sort(sorted.rbegin(), sorted.rend());
    std::printf("largest resident mappings while hidden:\n");
    for (size_t i = 0; i < std::min<size_t>(sorted.size(), 14); ++i)
        std::printf("  %8.1f MiB  %s\n", sorted[i].first / 1024.0, sorted[i].second.constData());
    std::sort(anonymous.rbegin(), anonymous.rend());
    std::printf("largest anonymous mappings (resident of size):\n");
    for (size_t i = 0; i < std::min<size_t>(anonymous.size(), 10); ++i)
        std::printf("  %8.1f MiB  %s\n", anonymous[i].first / 1024.0, anonymous[i].second.constData());
}

// The child: one session. Prints "timeline <pictures> <seconds> <rss MiB> <peak so far MiB>" lines, then
// "figures <peak visible> <visible at end> <hidden at 1 s> <hidden at the end> <VmHWM>".
int sessionChild(const Script& script, bool smaps)
{
    ProgramApplication application;
    QElapsedTimer clock;
    clock.start();

    Program program;
    if (!program.created())
        return 1;
    // The program's own trim, timed.
    program.start(QStringLiteral(VELVANE_TRAY_ICON), [&script, &clock](module::StartupOptions& options) {
        HiddenTrimSteps& steps = options.hiddenTrim;
        if (script.trimAfterMs < 0) {
            steps.onPool = nullptr;
            return;
        }
        steps.after = std::chrono::milliseconds(script.trimAfterMs);
        const auto timed = [&clock](const char* half, const std::function<void()>& step) {
            const double before = rssMiB();
            QElapsedTimer t;
            t.start();
            step();
            std::printf("trim %s at %.1f s: %.2f ms, %.1f -> %.1f MiB\n", half, clock.elapsed() / 1000.0,
                        t.nsecsElapsed() / 1e6, before, rssMiB());
            std::fflush(stdout);
        };
        steps.onPool = [timed, pool = steps.onPool]() -> std::function<void()> {
            std::function<void()> onUiThread;
            timed("pool", [&] { onUiThread = pool(); });
            return [timed, onUiThread] { timed("ui-thread", onUiThread); };
        };
    });
    const auto controller = []() -> WallpaperController* {
        AppContainer* container = module::currentContainer();
        return container ? &container->wallpaperProvider() : nullptr;
    };
    WallpaperGallery* gallery = nullptr;
    if (!spinUntil(
            [&] {
                gallery = program.window()->findChild<WallpaperGallery*>();
                return gallery && controller() && program.tray().isShown() && program.window()->isVisible();
            },
            60000)) {
        std::fprintf(stderr, "the window or the tray did not come up\n");
        return 2;
    }
    WallpaperController& c = *controller();
    GalleryGrid* grid = gallery->grid();

    double peak = 0;
    const auto sample = [&](int browsed) {
        const double rss = rssMiB();
        peak = std::max(peak, rss);
        std::printf("timeline %d %.1f %.1f %.1f\n", browsed, clock.elapsed() / 1000.0, rss,
                    statusKiB("VmHWM") / 1024.0);
        std::fflush(stdout);
    };
    const auto waitIdle = [&] { spinUntil([&] { return !c.state().busy(); }, 120000); };
    const auto showInView = [&] {
        spinUntil(
            [&] {
                const QList<WallpaperCard*> cards = cardsInView(*grid);
                return std::all_of(cards.begin(), cards.end(),
                                   [](WallpaperCard* card) { return settled(card->image()); });
            },
            30000);
        return cardsInView(*grid);
    };

    const QStringList resolutions{QStringLiteral("2560x1440"), QStringLiteral("3840x2160")};
    const QStringList importFiles =
        QDir(script.importDirectory).entryList({QStringLiteral("*.jpg")}, QDir::Files);
    int browsed = 0, nextPreview = 25, nextUse = 50, imported = 0, chapter = 0;
    const int importEvery = script.imports > 0 ? std::max(1, script.pictures / script.imports) : 0;
    int nextImport = importEvery;
    bool newChapter = true;
    QSet<QString> seen;
    sample(0);
    while (browsed < script.pictures) {
        if (newChapter) {
            // The service's whole list at the other resolution, from the top.
            newChapter = false;
            waitIdle();
            c.updateSettings(c.state().settings().copyWith({.resolution = resolutions[chapter++ % 2]}));
            waitIdle();
            c.load({.keyword = QString(), .category = QString()});
            spinUntil([&] { return !c.state().loading() && !c.state().items().isEmpty(); }, 60000);
            spinFor(100);
            grid->setOffset(0);
            seen.clear();
        }
        const QList<WallpaperCard*> cards = showInView();
        int fresh = 0;
        for (WallpaperCard* card : cards)
            if (!seen.contains(card->image()->wallpaper().id())) {
                seen.insert(card->image()->wallpaper().id());
                ++fresh;
            }
        browsed += fresh;
        if (browsed >= nextPreview && !cards.isEmpty()) {
            nextPreview += 25;
            gallery->openPreview(cards.last()->image()->wallpaper());
            QPointer<DialogHost> preview = gallery->preview();
            auto* detail = preview ? preview->findChild<WallpaperDetail*>() : nullptr;
            if (detail)
                spinUntil([&] { return settled(detail->image()); }, 30000);
            spinFor(200);
            if (preview)
                preview->reject();
        }
        if (browsed >= nextUse && !cards.isEmpty()) {
            nextUse += 50;
            waitIdle();
            c.useWallpaper(cards.first()->image()->wallpaper());
            waitIdle();
        }
        if (importEvery && browsed >= nextImport &&
            imported < std::min<int>(script.imports, importFiles.size())) {
            nextImport += importEvery;
            waitIdle();
            c.importFile(script.importDirectory + u'/' + importFiles[imported++]);
            waitIdle();
            if (imported % 5 == 0) {
                // Look at the imported pictures, then go back to browsing where it was.
                const int offset = grid->offset();
                c.changeView(LibraryView::local);
                spinFor(100);
                showInView();
                c.changeView(LibraryView::discover);
                spinFor(100);
                grid->setOffset(offset);
            }
        }
        sample(browsed);
        // Scroll one view on; at the end of what is loaded, load more; when nothing more comes, the
        // next chapter.
        QScrollBar* bar = grid->verticalScrollBar();
        if (bar->value() >= bar->maximum()) {
            const qsizetype before = c.state().items().size();
            waitIdle();
            c.loadMore();
            spinUntil([&] { return !c.state().loading(); }, 60000);
            spinFor(50);
            if (c.state().items().size() == before) {
                newChapter = true;
                continue;
            }
        }
        grid->setOffset(std::min(bar->maximum(), bar->value() + grid->viewport()->height()));
    }
    waitIdle();
    spinFor(2000);
    const double visibleEnd = rssMiB();
    sample(browsed);

    // Closing the window keeps the program in the tray.
    program.window()->close();
    if (!spinUntil([&] { return !program.window()->isVisible(); }, 10000) || !program.tray().isShown()) {
        std::fprintf(stderr, "the window did not go to the tray\n");
        return 3;
    }
    QElapsedTimer hidden;
    hidden.start();
    double hiddenFirst = 0;
    for (int at : {1, 5, 10, 30, 60, 120, 300}) {
        if (at > script.hiddenSeconds)
            break;
        spinUntil([&] { return hidden.elapsed() >= at * 1000; }, at * 1000 + 1000);
        const double rss = rssMiB();
        if (at == 1)
            hiddenFirst = rss;
        qint64 held = 0;
        int views = 0;
        for (WallpaperImage* view : program.window()->findChildren<WallpaperImage*>()) {
            held += view->image().sizeInBytes();
            ++views;
        }
        std::printf("hidden %d %.1f %s decoded-cache:%.1f views:%d view-images:%.1f\n", at, rss,
                    rollup().constData(), ImageCache::shared().decodedBytes() / 1048576.0, views,
                    held / 1048576.0);
        std::fflush(stdout);
    }
    spinUntil([&] { return hidden.elapsed() >= script.hiddenSeconds * 1000; },
              script.hiddenSeconds * 1000 + 1000);
    const double hiddenEnd = rssMiB();
    if (smaps)
        printLargestMappings();
    std::printf("figures %.1f %.1f %.1f %.1f %.1f\n", peak, visibleEnd, hiddenFirst, hiddenEnd,
                statusKiB("VmHWM") / 1024.0);
    std::fflush(stdout);

    // What the trim costs when the program is used again: the tray menu (a right click on the icon),
    // then the window (a left click), each timed until its first frame is drawn.
    QSystemTrayIcon* icon = program.tray().systemTrayIcon();
    QWidget* root = program.window() ? program.window()->findChild<WallpaperApp*>() : nullptr;
    if (icon && root) {
        const double menuMs = untilDrawn([&](QObject* o) { return o == program.tray().menu(); },
                                         [&] { emit icon->activated(QSystemTrayIcon::Context); });
        if (QMenu* menu = program.tray().menu())
            menu->hide();
        spinFor(1000);
        const double afterMenu = rssMiB();
        const double showMs = untilDrawn([&](QObject* o) { return o == root; },
                                         [&] { emit icon->activated(QSystemTrayIcon::Trigger); });
        spinFor(1000);
        std::printf("afterwards %.1f %.1f %.1f %.1f\n", menuMs, afterMenu, showMs, rssMiB());
        std::fflush(stdout);
    }
    // For a heap profile of what is held while hidden: end here, so what was not freed is that.
    if (qEnvironmentVariableIsSet("BENCH_SESSION_EXIT_HIDDEN"))
        _exit(0);
    program.stop();
    return 0;
}

// A 3840 x 2160 photo-like JPEG: soft gradients and shapes, with grain so it does not compress away.
void writePhoto(const QString& path, int seed)
{
    QImage image(3840, 2160, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, image.height());
    sky.setColorAt(0, QColor::fromHsv(random.bounded(360), 120, 230));
    sky.setColorAt(1, QColor::fromHsv(random.bounded(360), 160, 90));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 60; ++i) {
        painter.setBrush(QColor::fromHsv(random.bounded(360), random.bounded(60, 200),
                                         random.bounded(60, 255), random.bounded(40, 160)));
        painter.drawEllipse(QPoint(random.bounded(3840), random.bounded(2160)), random.bounded(40, 700),
                            random.bounded(40, 500));
    }
    painter.end();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(random.bounded(17)) - 8;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255),
                           std::clamp(qBlue(p) + n, 0, 255));
        }
    }
    image.save(path, "JPEG", 90);
}

bool startLine(QProcess& process, const QString& program, const QStringList& arguments, QByteArray* line)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForStarted() || !spinUntil([&] { return process.canReadLine(); }, 20000))
        return false;
    if (line)
        *line = process.readLine().trimmed();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Script script;
    int runs = 3;
    bool smaps = false, child = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        const auto next = [&] { return i + 1 < argc ? QByteArray(argv[++i]).toInt() : 0; };
        if (a == "--runs")
            runs = next();
        else if (a == "--pictures")
            script.pictures = next();
        else if (a == "--imports")
            script.imports = next();
        else if (a == "--hidden-seconds")
            script.hiddenSeconds = next();
        else if (a == "--smaps")
            smaps = true;
        else if (a == "--trim-after")
            script.trimAfterMs = next();
        else if (a == "--no-trim")
            script.trimAfterMs = -1;
        else if (a == "--child")
            child = true;
        else if (a == "--import-dir" && i + 1 < argc)
            script.importDirectory = QString::fromLocal8Bit(argv[++i]);
    }
    if (child)
        return sessionChild(script, smaps);

    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    std::printf("session bench: %d runs of %d pictures, %d imports, %d s hidden, %s; load average at start: "
                "%s\n",
                runs, script.pictures, script.imports, script.hiddenSeconds,
                script.trimAfterMs < 0
                    ? "no trim when hidden"
                    : qPrintable(QStringLiteral("trim %1 ms after hiding").arg(script.trimAfterMs)),
                loadAverage().constData());
    std::fflush(stdout);

    script.importDirectory = work.filePath(QStringLiteral("imports"));
    QDir().mkpath(script.importDirectory);
    for (int i = 0; i < script.imports; ++i)
        writePhoto(script.importDirectory + QStringLiteral("/photo-%1.jpg").arg(i, 2, 10, QLatin1Char('0')),
                   i);

    QProcess xvfb, trayer, demo;
    QByteArray display, endpoint;
    if (!startLine(xvfb, QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                    QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1920x1080x24")},
                   &display)) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    display.prepend(':');
    QProcessEnvironment x = QProcessEnvironment::systemEnvironment();
    x.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    trayer.setProcessEnvironment(x);
    trayer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"),
                                            QStringLiteral("--align"), QStringLiteral("right")});
    // The demo service paints each picture once into its cache; the runs share it.
    if (!startLine(demo, QStringLiteral(VELVANE_DEMO_SERVICE),
                   {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--cache-dir"),
                    work.filePath(QStringLiteral("demo"))},
                   &endpoint)) {
        std::fprintf(stderr, "the demo service did not start\n");
        return 1;
    }

    Stats peak, visibleEnd, hiddenFirst, hiddenEnd, hwm, menuMs, afterMenu, showMs, afterShow;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir home;
        QProcessEnvironment env = x;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        env.insert(QStringLiteral("VELVANE_SERVICE_URL"), QString::fromUtf8(endpoint));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        QProcess session;
        session.setProcessEnvironment(env);
        session.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QStringLiteral("--child"),
                              QStringLiteral("--pictures"),
                              QString::number(script.pictures),
                              QStringLiteral("--imports"),
                              QString::number(script.imports),
                              QStringLiteral("--hidden-seconds"),
                              QString::number(script.hiddenSeconds),
                              QStringLiteral("--import-dir"),
                              script.importDirectory,
                              QStringLiteral("--trim-after"),
                              QString::number(script.trimAfterMs)};
        if (smaps && run == runs - 1)
            arguments.append(QStringLiteral("--smaps"));
        // BENCH_SESSION_WRAPPER="heaptrack -o FILE" (or valgrind ...) profiles the child.
        QStringList wrapper =
            QString::fromLocal8Bit(qgetenv("BENCH_SESSION_WRAPPER")).split(u' ', Qt::SkipEmptyParts);
        arguments.prepend(QCoreApplication::applicationFilePath());
        if (!wrapper.isEmpty())
            arguments = wrapper.mid(1) + arguments;
        session.start(wrapper.isEmpty() ? arguments.takeFirst() : wrapper.first(), arguments);
        bool ok = session.waitForStarted();
        while (ok && session.state() != QProcess::NotRunning) {
            session.waitForReadyRead(1000);
            while (session.canReadLine()) {
                const QByteArray line = session.readLine().trimmed();
                const QList<QByteArray> v = line.split(' ');
                if (v.value(0) == "figures" && v.size() == 6) {
                    peak.add(v[1].toDouble());
                    visibleEnd.add(v[2].toDouble());
                    hiddenFirst.add(v[3].toDouble());
                    hiddenEnd.add(v[4].toDouble());
                    hwm.add(v[5].toDouble());
                }
                if (v.value(0) == "afterwards" && v.size() == 5) {
                    menuMs.add(v[1].toDouble());
                    afterMenu.add(v[2].toDouble());
                    showMs.add(v[3].toDouble());
                    afterShow.add(v[4].toDouble());
                }
                if (v.value(0) != "timeline" || v.value(1).toInt() % 50 < 8 || run == 0)
                    std::printf("  [run %d] %s\n", run + 1, line.constData());
            }
            std::fflush(stdout);
        }
        if (!ok || session.exitCode() != 0)
            std::fprintf(stderr, "run %d failed (exit %d)\n", run + 1, session.exitCode());
    }
    // The helpers hold nothing that needs a clean end.
    for (QProcess* helper : {&demo, &trayer, &xvfb}) {
        helper->kill();
        helper->waitForFinished(5000);
    }
    std::printf("%d pictures at 2560x1440 / 3840x2160, %d imports; load average at the end: %s\n",
                script.pictures, script.imports, loadAverage().constData());
    peak.print("RSS while visible: highest sample", "MiB");
    visibleEnd.print("RSS visible at the end of the session", "MiB");
    hiddenFirst.print("RSS hidden in the tray, 1 s after", "MiB");
    hiddenEnd.print("RSS hidden in the tray at the end", "MiB");
    hwm.print("peak resident set (VmHWM)", "MiB");
    menuMs.print("then the tray menu: click until drawn", "ms");
    afterMenu.print("RSS 1 s after the menu closed", "MiB");
    showMs.print("then the window: click until drawn", "ms");
    afterShow.print("RSS 1 s after the window showed", "MiB");
    return 0;
}
