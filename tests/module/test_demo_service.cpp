// Runs tools/demo-service as the README does and reads its answers with the program's own client.

#include "data/http_client.h"
#include "data/qorv_api.h"

#include "tests/support/await.h"
#include "tests/support/manual_clock.h"

#include <QImageReader>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using velvane::HttpClient;
using velvane::HttpFailure;
using velvane::ManualClock;
using velvane::QorvApi;
using velvane::Wallpaper;

namespace {

// The demo program, started with a free port; its first line of output is the endpoint.
class DemoProcess
{
public:
    // Port 0 lets the system pick a free port, so the real address is known only from the
    // program's output. If the start fails, the endpoint stays invalid, which is why the tests
    // check it first.
    explicit DemoProcess(const QString& cacheDir, QStringList extra = {})
    {
        _process.setProgram(QStringLiteral(VELVANE_DEMO_SERVICE));
        _process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                          QStringLiteral("--cache-dir"), cacheDir} +
                              extra);
        // Error output goes straight to the test's own, leaving only standard output to be read,
        // so a diagnostic cannot be taken for the endpoint line.
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start();
        if (!_process.waitForStarted(10000))
            return;
        // One wait may end with only part of a line, so this goes on until a full line is there.
        // It also ends when the program exits early.
        while (!_process.canReadLine() && _process.state() == QProcess::Running)
            _process.waitForReadyRead(10000);
        _endpoint = QUrl(QString::fromUtf8(_process.readLine().trimmed()));
    }
    // Asks the program to stop, and kills it if it has not ended within five seconds. The last
    // wait collects a killed process, so that QProcess is not destroyed while it still runs; after
    // a normal end it returns at once.
    ~DemoProcess()
    {
        _process.terminate();
        if (!_process.waitForFinished(5000))
            _process.kill();
        _process.waitForFinished(5000);
    }
    QUrl endpoint() const { return _endpoint; }

private:
    QProcess _process;
    QUrl _endpoint;
};

// A set ignores order and drops duplicates, so its size equals the number of records only when all
// their ids differ.
QSet<QString> ids(const QList<Wallpaper>& records)
{
    QSet<QString> set;
    for (const Wallpaper& record : records)
        set.insert(record.id());
    return set;
}

} // namespace

// Each test starts its own demo process with the options it needs and talks to it through QorvApi,
// and HttpClient where pictures are fetched. The cache directory is the one thing they share.
class TestDemoService : public QObject
{
    Q_OBJECT

private slots:
    // A failure here makes Qt Test skip the other tests, which could not start the demo without
    // the directory.
    void initTestCase() { QVERIFY(_cache.isValid()); }

    void answersWithRecordsAndPictures()
    {
        DemoProcess demo(_cache.path());
        QVERIFY(demo.endpoint().isValid());
        QCOMPARE(demo.endpoint().host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(demo.endpoint().path(), QStringLiteral("/api.php"));

        // This clock moves only when told to, so the test steps it on by two seconds before a
        // further fetch through the same api object.
        auto clock = std::make_shared<ManualClock>();
        QorvApi api(demo.endpoint(), clock);
        const auto first =
            velvane::test::await(api.fetch({}, QString(), QString(), QStringLiteral("1280x720")));
        QCOMPARE(first.size(), 10);
        // Ten records with ten different ids: no picture comes twice within a batch.
        QCOMPARE(ids(first).size(), 10);

        // Paging: the next batch holds other pictures.
        clock->advance(2s);
        const auto second =
            velvane::test::await(api.fetch({}, QString(), QString(), QStringLiteral("1280x720")));
        QCOMPARE(second.size(), 10);
        QVERIFY(!ids(first).intersects(ids(second)));

        // Every format the demo serves decodes at the announced size.
        QTemporaryDir downloads;
        HttpClient http(velvane::HttpTimeouts{.connect = 15s, .send = 15s, .receive = 40s});
        QSet<QByteArray> formats;
        // Four pictures from each batch, eight in all; between them they must cover the four
        // formats compared at the end.
        for (const Wallpaper& record : first.mid(0, 4) + second.mid(0, 4)) {
            const QUrl url(record.url());
            QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
            const QString file = downloads.filePath(record.id());
            velvane::test::await(http.download(url, file, {}, {}));
            QImageReader reader(file);
            // The file is named after the record's id, so the format has to come from the bytes
            // and not from a suffix.
            reader.setDecideFormatFromContent(true);
            QCOMPARE(reader.size(), QSize(1280, 720));
            formats.insert(reader.format());
            // The address must end in the suffix that fits the actual bytes. Qt calls the format
            // "jpeg" where the address says "jpg"; the other names are the same in both.
            QCOMPARE(url.path().section(QLatin1Char('.'), -1), reader.format() == "jpeg"
                                                                   ? QStringLiteral("jpg")
                                                                   : QString::fromLatin1(reader.format()));
        }
        QCOMPARE(formats, (QSet<QByteArray>{"jpeg", "png", "webp", "bmp"}));
    }

    void searchesTitlesAndCategories()
    {
        DemoProcess demo(_cache.path());
        QVERIFY(demo.endpoint().isValid());
        auto clock = std::make_shared<ManualClock>();
        QorvApi api(demo.endpoint(), clock);

        // The search text is padded with spaces on purpose. The titles are checked for the bare
        // word, so the padding must not keep the search from matching.
        const auto valleys = velvane::test::await(
            api.fetch({}, QString(), QStringLiteral(" 山谷 "), QStringLiteral("1920x1080")));
        QVERIFY(!valleys.isEmpty());
        for (const Wallpaper& record : valleys)
            QVERIFY2(record.title().contains(QStringLiteral("山谷")), qPrintable(record.title()));

        clock->advance(2s);
        const auto english = velvane::test::await(
            api.fetch({}, QString(), QStringLiteral("valley"), QStringLiteral("1920x1080")));
        // The English word has to find the same pictures as the Chinese one; comparing sets leaves
        // their order open.
        QCOMPARE(ids(english), ids(valleys));

        clock->advance(2s);
        const auto space = velvane::test::await(
            api.fetch({}, QStringLiteral("space"), QString(), QStringLiteral("3840x2160")));
        QCOMPARE(space.size(), 10);
        clock->advance(2s);
        const auto nature = velvane::test::await(
            api.fetch({}, QStringLiteral("nature"), QString(), QStringLiteral("3840x2160")));
        // The two categories may not share a picture, which would happen if the category were
        // ignored and the same records came back.
        QVERIFY(!ids(space).intersects(ids(nature)));
        QVERIFY(space.first().url().contains(QStringLiteral("3840x2160")));

        clock->advance(2s);
        const auto nothing = velvane::test::await(
            api.fetch({}, QString(), QStringLiteral("zzz"), QStringLiteral("1920x1080")));
        // A search without a match is an empty list and not an error: a thrown failure would end
        // the test before this line.
        QVERIFY(nothing.isEmpty());
    }

    // Each row pairs a start option of the demo with the message the user would see for that
    // answer.
    void failureModes_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("message");
        QTest::newRow("429") << QStringLiteral("--fail-429") << QStringLiteral("请求过于频繁，请稍后再试。");
        QTest::newRow("503") << QStringLiteral("--fail-503")
                             << QStringLiteral("壁纸来源暂时不可用，请稍后重试。");
    }
    void failureModes()
    {
        QFETCH(QString, option);
        QFETCH(QString, message);
        DemoProcess demo(_cache.path(), {option});
        QVERIFY(demo.endpoint().isValid());
        QorvApi api(demo.endpoint(), std::make_shared<ManualClock>());
        try {
            velvane::test::await(api.fetch({}, QString(), QString(), QStringLiteral("1920x1080")));
            QFAIL("the demo answered");
        } catch (const HttpFailure&) {
            // The message is made from the exception being handled, so this has to stay inside the
            // handler. Another exception type is not caught here and fails the test.
            QCOMPARE(velvane::failureMessage(std::current_exception()), message);
        }
    }

    // With this option the list of records still arrives as usual; it is the picture's body that
    // breaks off, so the failure shows only in the download.
    void brokenBodiesFailDownloads()
    {
        DemoProcess demo(_cache.path(), {QStringLiteral("--broken-body")});
        QVERIFY(demo.endpoint().isValid());
        QorvApi api(demo.endpoint(), std::make_shared<ManualClock>());
        const auto records =
            velvane::test::await(api.fetch({}, QString(), QString(), QStringLiteral("1280x720")));
        QVERIFY(!records.isEmpty());
        QTemporaryDir downloads;
        HttpClient http(velvane::HttpTimeouts{.connect = 15s, .send = 15s, .receive = 40s});
        const QString file = downloads.filePath(QStringLiteral("broken.part"));
        try {
            velvane::test::await(http.download(QUrl(records.first().url()), file, {}, {}));
            QFAIL("the broken body arrived whole");
        } catch (const HttpFailure& failure) {
            QCOMPARE(failure.kind(), HttpFailure::Kind::ConnectionError);
        }
        // The failed download must leave nothing at the target path, or half a picture could be
        // taken for a whole one.
        QVERIFY(!QFile::exists(file));
    }

private:
    // Lives as long as the test object and deletes its directory at the end. The demo processes
    // are locals of the tests, so they have been stopped by then.
    QTemporaryDir _cache;
};

// The test needs an event loop for its requests but no window, so it runs with a core application
// and without a display.
QTEST_GUILESS_MAIN(TestDemoService)
#include "test_demo_service.moc"
