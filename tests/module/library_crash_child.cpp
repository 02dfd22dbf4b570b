// Saves library documents through the real stores until it is killed. The parent test kills it at
// random moments and checks that the document always reads back whole.
#include "data/library_store.h"
#include "data/preference_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace velvane;

namespace {

// Generation `g` has a fixed number of records, all titled after it, so a reader can tell a whole
// document from a mixed or cut one.
LibrarySnapshot generation(int g)
{
    QList<Wallpaper> items;
    const int count = 200 + (g % 7) * 300;
    for (int i = 0; i < count; ++i) {
        const QString url = QStringLiteral("https://img.example/") + QString::number(g) + QLatin1Char('/') +
                            QString::number(i) + QStringLiteral(".jpg");
        items.append(Wallpaper(Wallpaper::idFor(url), url,
                               QLatin1Char('g') + QString::number(g) + QLatin1Char('-') + QString::number(i),
                               QStringLiteral("QORV"), 1920, 1080, std::nullopt, std::nullopt, i % 3 == 0,
                               false));
    }
    return LibrarySnapshot(items, {},
                           AppSettings().copyWith({.downloadDirectoryBookmark = QString::number(g)}));
}

QCoro::Task<> run(QString path)
{
    try {
        auto prefs = co_await FilePreferenceStore::open(path);
        LibraryStore store(prefs);
        const LibrarySnapshot start = store.read();
        if (start.readError()) {
            std::fputs("library unreadable at start\n", stderr);
            std::exit(3);
        }
        int g = start.settings().downloadDirectoryBookmark().toInt();
        // The parent times its kills from these lines: "open", then each save with how long it took.
        std::puts("open");
        std::fflush(stdout);
        QElapsedTimer timer;
        timer.start();
        const auto report = [&timer](int saved) {
            std::printf("saved %d %lld\n", saved, static_cast<long long>(timer.restart()));
            std::fflush(stdout);
        };
        for (;;) {
            // Two saves queued back to back, then one on its own.
            QCoro::Task<> first = store.save(generation(++g));
            QCoro::Task<> second = store.save(generation(++g));
            co_await first;
            report(g - 1);
            co_await second;
            report(g);
            co_await store.save(generation(++g));
            report(g);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "save failed: %s\n", e.what());
        std::exit(4);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: library_crash_child <preferences file>\n", stderr);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    QTimer::singleShot(0, &app, [path] { run(path); });
    return app.exec();
}
