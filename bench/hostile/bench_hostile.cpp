// Hostile inputs measured in processes of their own, so each figure is that scenario's peak
// resident set. Without arguments it runs every scenario; with one, just that one.
#include "data/qorv_api.h"
#include "engine/binary_messenger.h"
#include "tests/hostile/flood_server.h"
#include "tests/hostile/uniform_png.h"
#include "ui/image_cache.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

using namespace velvane;
using namespace velvane::test;

namespace {

// Linux gives ru_maxrss in KiB, hence the division. It is a high-water mark that does not fall
// when memory is freed, so a scenario's preparation counts towards its figure too.
double peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Reads the peak at the moment of printing, so it has to be called after the scenario's work is
// finished.
void report(const char* scenario, const QString& outcome, qint64 ms)
{
    std::printf("%-34s %-34s %8lld ms  peak RSS %7.1f MiB\n", scenario, qPrintable(outcome), ms, peakMiB());
}

// Ten copies of one picture shown on cards at once.
void thumbnails(const char* scenario, int width, int height, int depth)
{
    // Declared before the cache, so the directory is removed only after the cache has been
    // destroyed.
    QTemporaryDir dir;
    const QByteArray png = uniformPng(width, height, depth, true);
    QStringList paths;
    for (int i = 0; i < 10; ++i) {
        paths.append(dir.filePath(QStringLiteral("p%1.png").arg(i)));
        QFile file(paths.last());
        file.open(QIODevice::WriteOnly);
        file.write(png);
    }
    ImageCache cache(dir.filePath(QStringLiteral("cache")));
    QElapsedTimer timer;
    // Started after the files are written: the time covers loading only, whereas the peak also
    // includes building the PNG.
    timer.start();
    int done = 0;
    int shown = 0;
    QEventLoop loop;
    // Holds the ten tickets until the function returns, so they outlive the event loop that waits
    // for the pictures.
    QList<ImageCache::TicketPtr> tickets;
    for (const QString& path : paths)
        tickets.append(cache.loadFile(path, 720, [&](QImage image) {
            // A null image counts as finished but not as shown, so refused pictures still let the
            // loop end. Three of them would give "7 of 10 shown".
            shown += image.isNull() ? 0 : 1;
            if (++done == int(paths.size()))
                loop.quit();
        }));
    loop.exec();
    report(scenario, QStringLiteral("%1 of 10 shown").arg(shown), timer.elapsed());
}

// Fetches once from a local server that gives the hostile answer. Both a record count and a
// failure message are valid outcomes, and either is reported with its time.
void serviceAnswer(const char* scenario, FloodServer::Answer answer)
{
    FloodServer server(std::move(answer));
    QorvApi api(server.url(QStringLiteral("/api.php")));
    QElapsedTimer timer;
    timer.start();
    QString outcome = QStringLiteral("records");
    QEventLoop loop;
    // The coroutine reaches its captures through this closure, so the lambda is kept in a named
    // variable that lives until the loop has ended. Calling a temporary lambda would leave them
    // dangling after the first suspension.
    auto run = [&]() -> QCoro::Task<> {
        try {
            const QList<Wallpaper> records =
                co_await api.fetch({}, QString(), QString(), QStringLiteral("1920x1080"));
            outcome = QString::number(records.size()) + QStringLiteral(" records");
        } catch (...) {
            outcome = failureMessage(std::current_exception());
        }
        // Placed after the try block so that success and failure both end the loop.
        loop.quit();
    };
    auto task = run();
    // A quit() issued before exec() has no effect, so the fetch has to finish from within this
    // loop.
    loop.exec();
    report(scenario, outcome, timer.elapsed());
}

// `count` calls whose answers the handler keeps until all have arrived.
void messengerFlood(const char* scenario, int count)
{
    BinaryMessenger messenger;
    std::vector<BinaryMessenger::Reply> kept;
    // Reserved up front so that growing the vector adds no reallocation copies to the measured
    // peak.
    kept.reserve(count);
    QEventLoop loop;
    messenger.setMessageHandler(QStringLiteral("flood"), [&](QByteArray, BinaryMessenger::Reply reply) {
        // The reply is stored and not called, so every call stays unanswered while the count
        // builds up. The last arrival ends the loop.
        kept.push_back(reply);
        if (int(kept.size()) == count)
            loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    // All messages are sent before the loop runs, so the full count is queued at once instead of
    // being sent and handled in turn.
    for (int i = 0; i < count; ++i)
        messenger.send(QStringLiteral("flood"), QByteArray("x"));
    loop.exec();
    report(scenario, QStringLiteral("%1 delivered").arg(kept.size()), timer.elapsed());
}

// The names double as the child's command-line argument and must match the comparisons in main. A
// name added only here makes its child end with the unknown-scenario message.
const QStringList scenarios{
    QStringLiteral("thumbnails-16bit-6324"), QStringLiteral("thumbnails-16bit-3000x2000"),
    QStringLiteral("thumbnails-8bit-6324"),  QStringLiteral("answer-256MB"),
    QStringLiteral("answer-gzip-bomb"),      QStringLiteral("messenger-10k"),
    QStringLiteral("messenger-40k"),
};

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    if (arguments.isEmpty()) {
        for (const QString& scenario : scenarios) {
            QProcess child;
            // Children print straight to this process's output, so their report lines need no
            // collecting here.
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(application.applicationFilePath(), {scenario});
            // Waits without a time limit, since -1 turns off the default of 30 seconds. Waiting
            // inside the loop also runs the scenarios one after another, so they do not compete
            // for memory or processor time.
            child.waitForFinished(-1);
        }
        return 0;
    }
    const QString& scenario = arguments.first();
    // `name` points into this array, so the array must stay alive until the scenario has reported.
    const QByteArray utf8 = scenario.toUtf8();
    const char* name = utf8.constData();
    if (scenario == QLatin1String("thumbnails-16bit-6324"))
        thumbnails(name, 6324, 6324, 16);
    else if (scenario == QLatin1String("thumbnails-16bit-3000x2000"))
        thumbnails(name, 3000, 2000, 16);
    else if (scenario == QLatin1String("thumbnails-8bit-6324"))
        thumbnails(name, 6324, 6324, 8);
    else if (scenario == QLatin1String("answer-256MB")) {
        FloodServer::Answer answer = FloodServer::endlessServiceAnswer();
        // Replaces the preset's length with 268,435,456 bytes.
        answer.length = 256ll * 1024 * 1024;
        answer.announceLength = false;
        serviceAnswer(name, answer);
    } else if (scenario == QLatin1String("answer-gzip-bomb")) {
        FloodServer::Answer answer = FloodServer::gzipBomb();
        answer.length = 13ll * 1024 * 1024; // about 2 GiB inflated
        serviceAnswer(name, answer);
    } else if (scenario == QLatin1String("messenger-10k"))
        messengerFlood(name, 10'000);
    else if (scenario == QLatin1String("messenger-40k"))
        messengerFlood(name, 40'000);
    else {
        std::fprintf(stderr, "unknown scenario %s; one of: %s\n", name,
                     qPrintable(scenarios.join(QStringLiteral(", "))));
        // A mistyped name gets exit code 2 and the list of names on stderr, leaving stdout to the
        // figures.
        return 2;
    }
    return 0;
}
