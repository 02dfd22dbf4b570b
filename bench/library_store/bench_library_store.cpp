// Times the library store on a real preference file: the UI thread's share of a save call and of a
// read, how long the UI event loop stalls while a save runs, and the time until the save is on disk.
#include "data/library_store.h"
#include "data/preference_store.h"
#include "tests/support/await.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velvane;
using velvane::test::await;

namespace {

LibrarySnapshot library(int records, int round)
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
            QStringLiteral("C:/Users/user/AppData/Roaming/Velvane/media/") + id + QStringLiteral(".png"),
            exported ? std::optional<QString>(QStringLiteral("C:/Users/user/Pictures/Velvane/") + id +
                                              QStringLiteral(".png"))
                     : std::nullopt,
            i % 3 == 0, i % 10 == 0));
    }
    QList<Wallpaper> cached = items.mid(0, std::min(records, 24));
    return LibrarySnapshot(items, cached, AppSettings().copyWith({.rotationMinutes = round % 2 ? 30 : 60}));
}

struct Stats
{
    std::vector<double> ms;
    void add(qint64 ns) { ms.push_back(ns / 1e6); }
    double median()
    {
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
    }
    double max() { return *std::max_element(ms.begin(), ms.end()); }
};

// The longest gap between ticks of a 1 ms timer on the UI thread while `task` runs.
qint64 awaitWatchingStalls(QCoro::Task<> task)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    ticker.start(1);
    await(std::move(task));
    worst = std::max(worst, clock.nsecsElapsed() - last);
    return worst;
}

void run(int records, int rounds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.json"));
    {
        // Start from a stored document so the first save of a fresh store has to check it.
        auto prefs = await(FilePreferenceStore::open(path));
        await(LibraryStore(prefs).save(library(records, 0)));
    }

    QElapsedTimer t;
    t.start();
    auto prefs = await(FilePreferenceStore::open(path));
    const qint64 openNs = t.nsecsElapsed();
    LibraryStore store(prefs);
    t.restart();
    await(store.preload());
    const qint64 preloadNs = t.nsecsElapsed();
    t.restart();
    if (store.read().items().size() != records)
        qFatal("the preloaded document did not read back");
    const qint64 preloadedReadNs = t.nsecsElapsed();

    Stats call, disk, stall, read, build, parse;
    qint64 firstCall = 0, firstDisk = 0;
    for (int round = 1; round <= rounds; ++round) {
        const LibrarySnapshot snapshot = library(records, round);
        t.restart();
        {
            QString text;
            text.reserve(snapshot.items().size() * 256);
            for (const Wallpaper& w : snapshot.items())
                w.writeJson(text);
        }
        build.add(t.nsecsElapsed());
        t.restart();
        QCoro::Task<> saving = store.save(snapshot);
        const qint64 callNs = t.nsecsElapsed();
        const qint64 stallNs = awaitWatchingStalls(std::move(saving));
        const qint64 diskNs = t.nsecsElapsed();
        if (round == 1) {
            firstCall = callNs;
            firstDisk = diskNs;
        } else {
            call.add(callNs);
            disk.add(diskNs);
            stall.add(stallNs);
        }

        t.restart();
        {
            const QByteArray utf8 = prefs->getString(LibraryStore::documentKey)->toUtf8();
            const QJsonDocument doc = QJsonDocument::fromJson(utf8);
            parse.add(t.nsecsElapsed());
        }
        t.restart();
        const LibrarySnapshot back = store.read();
        read.add(t.nsecsElapsed());
        if (back.readError() || back.items().size() != records)
            qFatal("the document did not read back");
    }

    const auto row = [](const char* what, Stats& stats) {
        std::printf("  %-44s median %7.2f ms   max %7.2f ms\n", what, stats.median(), stats.max());
    };
    std::printf("%d records: document %.2f MB in memory (UTF-16), preference file %.2f MB\n", records,
                prefs->getString(LibraryStore::documentKey)->size() * 2 / 1048576.0,
                QFileInfo(path).size() / 1048576.0);
    std::printf("  %-44s %7.2f ms\n", "open the file (thread pool, awaited)", openNs / 1e6);
    std::printf("  %-44s %7.2f ms\n", "preload (thread pool, awaited)", preloadNs / 1e6);
    std::printf("  %-44s %7.2f ms\n", "first read after preload, UI thread", preloadedReadNs / 1e6);
    std::printf("  %-44s %7.2f ms   to disk %7.2f ms\n", "first save after open, UI thread in call",
                firstCall / 1e6, firstDisk / 1e6);
    row("save, UI thread in the call", call);
    row("  of which building the document text", build);
    row("save, longest UI event-loop gap afterwards", stall);
    row("save, total until on disk", disk);
    row("read without preload, UI thread", read);
    row("  of which parsing the JSON text", parse);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = 20;
    std::printf("library store on a real preference file, %d saves and reads per size\n", rounds);
    run(1000, rounds);
    run(10000, rounds);
    return 0;
}
