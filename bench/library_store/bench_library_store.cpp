// The library store at a given number of records, in two parts:
//
// - the store alone, in this process: reading a stored library on the store's thread, the first read
//   after it, and a favourite toggle's save (UI thread in the call, longest event-loop gap until it is on
//   disk, total time, bytes written), for the library in the directory and for one still under the
//   preference key (moved on the first read);
// - the real window, in a fresh child process per run: the host's window, engine and module over a
//   library of that size (offscreen): time from the start of main to the first painted frame and to the
//   library being in the controller's state, resident memory when idle, and a favourite toggle through
//   the controller (UI thread in the call, longest event-loop gap until the store has written it, bytes
//   written).
//
//   build/bench/library_store/bench_library_store [--runs N] [RECORDS...]     (default 0 10000 50000)
#include "bench_support.h"

#include "application/app_container.h"
#include "application/wallpaper_controller.h"
#include "data/library_store.h"
#include "data/preference_store.h"
#include "host/host_window.h"
#include "module/module.h"
#include "module/startup.h"
#include "tests/support/await.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velvane;
using velvane::test::await;
using namespace velvane::bench;

namespace {

LibrarySnapshot library(int records)
{
    QList<Wallpaper> items;
    items.reserve(records);
    for (int i = 0; i < records; ++i) {
        const QString url = QStringLiteral("https://img.example/wallpapers/2024/") + QString::number(i) +
                            QStringLiteral("-full.jpg");
        const QString id = Wallpaper::idFor(url);
        const bool exported = i % 4 == 0;
        items.append(Wallpaper(
            id, url, QStringLiteral("山间晨雾 ") + QString::number(i), QStringLiteral("QORV"), 3840, 2160,
            QStringLiteral("/home/user/.local/share/Velvane/wallpapers/") + id + QStringLiteral(".png"),
            exported ? std::optional<QString>(QStringLiteral("/home/user/Pictures/Velvane/qorv_") + id +
                                              QStringLiteral(".png"))
                     : std::nullopt,
            i % 3 == 0, i % 10 == 0));
    }
    QList<Wallpaper> cached = items.mid(0, std::min(records, 24));
    return LibrarySnapshot(items, cached, AppSettings());
}

// The library as the layout before kept it: one JSON text under a preference key.
QString legacyDocument(const LibrarySnapshot& s)
{
    QJsonArray items;
    for (const Wallpaper& w : s.items())
        items.append(w.toJson());
    QJsonArray cached;
    for (const Wallpaper& w : s.cached())
        cached.append(w.toJson());
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("items"), items},
                                                       {QStringLiteral("cached"), cached},
                                                       {QStringLiteral("settings"), s.settings().toJson()}})
                                 .toJson(QJsonDocument::Compact));
}

// Bytes of every file under `dir`.
qint64 treeBytes(const QString& dir)
{
    qint64 bytes = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

// ---------------------------------------------------------------------------------------------------------
// The store alone.

void storeFigures(int records, int runs)
{
    const LibrarySnapshot start = library(records);
    Stats preload, firstRead, call, gap, total, written, migrate;
    qint64 documentBytes = 0, legacyBytes = 0;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        const QString directory = dir.filePath(QStringLiteral("library"));
        auto prefs = await(FilePreferenceStore::open(path));
        await(LibraryStore(prefs, directory).save(start));
        documentBytes = treeBytes(directory);

        LibraryStore store(prefs, directory);
        QElapsedTimer t;
        t.start();
        await(store.preload());
        preload.add(t.nsecsElapsed() / 1e6);
        t.restart();
        const LibrarySnapshot read = store.read();
        firstRead.add(t.nsecsElapsed() / 1e6);
        if (read.items().size() != records)
            qFatal("the library did not read back");

        // A favourite toggle as the controller persists it: the record moves to the front.
        LibrarySnapshot current = read;
        for (int toggle = 0; toggle < 3 && records > 0; ++toggle) {
            QList<Wallpaper> items = current.items();
            const qsizetype at = records / 2 + toggle;
            Wallpaper w = items.takeAt(at);
            items.prepend(w.copyWith({.favorite = !w.favorite()}));
            const LibrarySnapshot next(items, read.cached(), read.settings());
            current = next;
            const qint64 before = writtenBytes();
            t.restart();
            QCoro::Task<> saving = store.save(next);
            call.add(t.nsecsElapsed() / 1e6);
            gap.add(longestGapMs([&saving] { return saving.isReady(); }));
            await(std::move(saving));
            total.add(t.nsecsElapsed() / 1e6);
            written.add((writtenBytes() - before) / 1024.0);
        }

        // The layout before: the library under the preference key, read and moved on the first read.
        QTemporaryDir old;
        auto oldPrefs = await(FilePreferenceStore::open(old.filePath(QStringLiteral("prefs.json"))));
        await(oldPrefs->setString(LibraryStore::documentKey, legacyDocument(start)));
        legacyBytes = QFileInfo(old.filePath(QStringLiteral("prefs.json"))).size();
        LibraryStore moving(oldPrefs, old.filePath(QStringLiteral("library")));
        t.restart();
        await(moving.preload());
        if (moving.read().items().size() != records)
            qFatal("the library in the layout before did not read back");
        while (oldPrefs->getString(LibraryStore::documentKey))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        migrate.add(t.nsecsElapsed() / 1e6);
    }
    std::printf(
        "%d records, the store alone: library files %.2f MB (the layout before: preference file %.2f MB)\n",
        records, documentBytes / 1048576.0, legacyBytes / 1048576.0);
    preload.print("read on the store's thread (preload), awaited");
    firstRead.print("first read after it, UI thread");
    call.print("favourite toggle: save, UI thread in the call");
    gap.print("  longest UI event-loop gap until on disk");
    total.print("  total until on disk (fsync)");
    written.print("  bytes written", "KiB");
    migrate.print("layout before: read and moved into the directory");
}

// ---------------------------------------------------------------------------------------------------------
// The real window, one child process per run.

struct WindowRun
{
    double firstFrame = 0, libraryShown = 0, idleRss = 0, toggleCall = 0, toggleGap = 0, toggleKiB = 0;
};

int windowChild(int records)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    ProgramApplication application;

    Program program;
    if (!program.created())
        return 1;
    double firstFrame = -1;
    QObject::connect(program.window(), &HostWindow::firstFramePainted,
                     [&] { firstFrame = sinceStart.nsecsElapsed() / 1e6; });
    program.start();

    const auto controller = []() -> WallpaperController* {
        AppContainer* container = module::currentContainer();
        return container ? &container->wallpaperProvider() : nullptr;
    };
    const auto shown = [&] {
        WallpaperController* c = controller();
        return c && c->state().library().size() == records;
    };
    QElapsedTimer limit;
    limit.start();
    while ((firstFrame < 0 || !shown()) && limit.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (firstFrame < 0 || !shown())
        return 2;
    const double libraryShown = sinceStart.nsecsElapsed() / 1e6;

    // Idle: what start-up left in memory once its work is done.
    const qint64 idleUntil = sinceStart.elapsed() + 3000;
    while (sinceStart.elapsed() < idleUntil)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double idleRss = rssMiB();

    double toggleCall = 0, toggleGap = 0, toggleKiB = 0;
    if (records > 0) {
        WallpaperController& c = *controller();
        const Wallpaper w = c.state().library().at(records / 2);
        const qint64 before = writtenBytes();
        QElapsedTimer t;
        t.start();
        QCoro::Task<> toggling = c.toggleFavorite(w);
        toggleCall = t.nsecsElapsed() / 1e6;
        toggleGap = longestGapMs([&toggling] { return toggling.isReady(); });
        toggleKiB = (writtenBytes() - before) / 1024.0;
    }
    std::printf("window %.3f %.3f %.3f %.3f %.3f %.3f\n", firstFrame, libraryShown, idleRss, toggleCall,
                toggleGap, toggleKiB);
    std::fflush(stdout);
    program.stop();
    return 0;
}

// The library where the program keeps it, in a home of its own.
void seedHome(int records, const QString& home)
{
    auto prefs = await(FilePreferenceStore::open(home + QStringLiteral("/config/Velvane/preferences.json")));
    await(LibraryStore(prefs, home + QStringLiteral("/config/Velvane/library")).save(library(records)));
}

void windowFigures(int records, int runs, const QString& self)
{
    QTemporaryDir home;
    seedHome(records, home.path());
    Stats first, shown, rss, call, gap, written;
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Nobody answers there: the first online load fails at once and does not disturb the figures.
        env.insert(QStringLiteral("VELVANE_SERVICE_URL"), QStringLiteral("http://127.0.0.1:9/api.php"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(self, {QStringLiteral("--window-child"), QString::number(records)});
        if (!child.waitForFinished(120000) || child.exitCode() != 0) {
            std::fprintf(stderr, "window run failed (exit %d)\n", child.exitCode());
            continue;
        }
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> v = line.split(' ');
            if (v.size() == 7 && v[0] == "window") {
                first.add(v[1].toDouble());
                shown.add(v[2].toDouble());
                rss.add(v[3].toDouble());
                call.add(v[4].toDouble());
                gap.add(v[5].toDouble());
                written.add(v[6].toDouble());
            }
        }
    }
    std::printf("%d records, the real window (offscreen, a fresh process per run)\n", records);
    first.print("first frame painted, from the start of main");
    shown.print("library in the controller's state, from the start");
    rss.print("resident memory 3 s after start-up", "MiB");
    if (records > 0) {
        call.print("favourite toggle: UI thread in the controller's call");
        gap.print("  longest UI event-loop gap until written");
        written.print("  bytes written", "KiB");
    }
}

} // namespace

// A failure ends the bench with the exception (std::terminate prints it).
int main(int argc, char** argv) // NOLINT(bugprone-exception-escape)
{
    if (argc == 3 && qstrcmp(argv[1], "--window-child") == 0)
        return windowChild(QByteArray(argv[2]).toInt());

    QCoreApplication app(argc, argv);
    // For profiling the window child by hand: a home holding a library of that size.
    if (argc == 4 && qstrcmp(argv[1], "--seed-home") == 0) {
        seedHome(QByteArray(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]));
        return 0;
    }
    int runs = 5;
    QList<int> counts;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--runs") && i + 1 < args.size())
            runs = args[++i].toInt();
        else
            counts.append(args[i].toInt());
    }
    if (counts.isEmpty())
        counts = {0, 10000, 50000};
    std::printf("library store, %d runs per figure; load average at start: %s\n", runs,
                loadAverage().constData());
    for (int records : counts) {
        storeFigures(records, runs);
        windowFigures(records, runs, QCoreApplication::applicationFilePath());
    }
    return 0;
}
