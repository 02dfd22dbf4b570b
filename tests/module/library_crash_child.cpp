// Saves library snapshots through the real stores until it is killed. The parent test kills it at
// random moments and checks that the library always reads back as one whole saved state.
#include "data/library_store.h"
#include "data/preference_store.h"
#include "tests/module/library_crash_states.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace velvane;

namespace {

QCoro::Task<> run(QString preferences, QString directory)
{
    try {
        auto prefs = co_await FilePreferenceStore::open(preferences);
        LibraryStore store(prefs, directory);
        const LibrarySnapshot start = store.read();
        if (start.readError()) {
            std::fputs("library unreadable at start\n", stderr);
            std::exit(3);
        }
        int g = crash::stateOf(start);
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
            QCoro::Task<> first = store.save(crash::state(++g));
            QCoro::Task<> second = store.save(crash::state(++g));
            co_await first;
            report(g - 1);
            co_await second;
            report(g);
            co_await store.save(crash::state(++g));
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
    if (argc != 3) {
        std::fputs("usage: library_crash_child <preferences file> <library directory>\n", stderr);
        return 2;
    }
    const QString preferences = QString::fromLocal8Bit(argv[1]);
    const QString directory = QString::fromLocal8Bit(argv[2]);
    QTimer::singleShot(0, &app, [preferences, directory] { run(preferences, directory); });
    return app.exec();
}
