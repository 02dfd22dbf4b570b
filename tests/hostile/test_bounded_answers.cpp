// Answers that would cost unbounded memory or time: oversized and compressed service answers,
// decompression bombs in downloads, and servers that trickle.
#include "data/http_client.h"
#include "data/media_repository.h"
#include "data/qorv_api.h"
#include "tests/hostile/alloc_meter.h"
#include "tests/hostile/flood_server.h"
#include "tests/loopback/test_http_server.h"
#include "tests/support/await.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using velvane::AppFailure;
using velvane::HttpClient;
using velvane::HttpFailure;
using velvane::HttpMinimumProgress;
using velvane::HttpTimeouts;
using velvane::MediaRepository;
using velvane::QorvApi;
using velvane::Wallpaper;
using velvane::test::AllocMeter;
using velvane::test::FloodServer;
using velvane::test::TestHttpServer;
using velvane::test::TestResponse;

Q_DECLARE_METATYPE(velvane::test::FloodServer::Answer)

namespace {

constexpr qint64 MiB = 1024 * 1024;

QString failureOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AppFailure& f) {
        return QStringLiteral("app: ") + f.message();
    } catch (const HttpFailure& f) {
        return QStringLiteral("http %1: %2").arg(int(f.kind())).arg(f.reason());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

template <typename T> QString outcome(QCoro::Task<T> task)
{
    try {
        velvane::test::await(std::move(task), 60s);
    } catch (...) {
        return failureOf(std::current_exception());
    }
    return QStringLiteral("ok");
}

} // namespace

class TestBoundedAnswers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(AllocMeter::active(), "the allocation meter sees no allocations in this build");
    }

    // The service's answer is held in memory: past a few megabytes it is refused at once with the
    // service's own message, whatever the headers say, and the memory it takes stays bounded.
    void oversizedServiceAnswerIsRefused_data()
    {
        QTest::addColumn<FloodServer::Answer>("answer");
        FloodServer::Answer announced = FloodServer::endlessServiceAnswer();
        announced.length = 64 * MiB;
        announced.announceLength = true;
        QTest::newRow("64 MB with Content-Length") << announced;
        FloodServer::Answer unannounced = announced;
        unannounced.announceLength = false;
        QTest::newRow("64 MB without Content-Length") << unannounced;
        FloodServer::Answer bomb = FloodServer::gzipBomb();
        bomb.length = 1 * MiB; // about 160 MB inflated
        QTest::newRow("gzip bomb") << bomb;
    }
    void oversizedServiceAnswerIsRefused()
    {
        QFETCH(FloodServer::Answer, answer);
        FloodServer server(answer);
        QorvApi api(server.url(QStringLiteral("/api.php")));
        const std::size_t before = AllocMeter::current();
        AllocMeter::resetPeak();
        const QString result = outcome(api.fetch({}, QString(), QString(), QStringLiteral("1920x1080")));
        const qint64 peak = qint64(AllocMeter::peak()) - qint64(before);
        QCOMPARE(result, QStringLiteral("app: 壁纸服务暂时不可用，请稍后重试。"));
        QVERIFY2(peak < 24 * MiB, qPrintable(QStringLiteral("peak %1 MiB").arg(peak / MiB)));
        QVERIFY2(server.sent() < 32 * MiB,
                 qPrintable(QStringLiteral("sent %1 MiB").arg(server.sent() / MiB)));
    }

    // An answer within the limit is still read, also when it is larger than a read buffer.
    void largeButBoundedAnswerIsRead()
    {
        TestHttpServer server;
        QByteArray body = R"({"code":200,"data":[)";
        for (int i = 0; i < 5000; ++i)
            body += R"({"url":"https://pictures.example/)" + QByteArray::number(i) + R"(.jpg"},)";
        body.chop(1);
        body += "]}";
        QVERIFY(body.size() > 128 * 1024 && body.size() < HttpClient::defaultBodyLimit);
        server.route(QStringLiteral("/api.php"), TestResponse::json(body));
        QorvApi api(server.url(QStringLiteral("/api.php")));
        const QList<Wallpaper> records =
            velvane::test::await(api.fetch({}, QString(), QString(), QStringLiteral("1920x1080")));
        QCOMPARE(records.size(), 5000);
    }

    // A small compressed picture that inflates past the download limit is stopped as soon as the
    // inflated bytes pass the limit, with the too-large outcome, and leaves no file behind.
    void gzipBombDownloadIsTooLarge()
    {
        FloodServer::Answer bomb = FloodServer::gzipBomb();
        bomb.length = 13 * MiB; // about 2 GiB inflated
        FloodServer server(bomb);
        MediaRepository media(nullptr);
        const Wallpaper record(QStringLiteral("0123456789abcdef01234567"),
                               server.url(QStringLiteral("/bomb.png")).toString(), QStringLiteral("bomb"),
                               QString(), 0, 0, std::nullopt, std::nullopt, false, false);
        auto token = std::make_shared<velvane::CancelToken>();
        const std::size_t before = AllocMeter::current();
        AllocMeter::resetPeak();
        const QString result = outcome(media.materialize(record, token, {}));
        const qint64 peak = qint64(AllocMeter::peak()) - qint64(before);
        QCOMPARE(result,
                 QStringLiteral("http %1: Image too large").arg(int(HttpFailure::Kind::Cancellation)));
        QVERIFY2(peak < 24 * MiB, qPrintable(QStringLiteral("peak %1 MiB").arg(peak / MiB)));
        // Stopped at the limit, not at the end of the stream.
        QVERIFY2(server.sent() < bomb.length.value() / 2,
                 qPrintable(QStringLiteral("sent %1 KiB").arg(server.sent() / 1024)));
        const QString directory = velvane::test::await(media.storageDirectory());
        QCOMPARE(QDir(directory).entryList(QDir::Files), QStringList());
    }

    // A body that keeps coming but too slowly fails as a network failure once a window passes with
    // less than the least progress; one that keeps up arrives whole.
    void tricklingBodyFailsOnLeastProgress_data()
    {
        QTest::addColumn<qint64>("pieceSize");
        QTest::addColumn<bool>("download");
        QTest::addColumn<QString>("expected");
        const QString timeout = QStringLiteral("http %1: Less than 4096 bytes within 300 ms")
                                    .arg(int(HttpFailure::Kind::ReceiveTimeout));
        QTest::newRow("trickle, get") << qint64(16) << false << timeout;
        QTest::newRow("trickle, download") << qint64(16) << true << timeout;
        QTest::newRow("steady, get") << qint64(4096) << false << QStringLiteral("ok");
        QTest::newRow("steady, download") << qint64(4096) << true << QStringLiteral("ok");
    }
    void tricklingBodyFailsOnLeastProgress()
    {
        QFETCH(qint64, pieceSize);
        QFETCH(bool, download);
        QFETCH(QString, expected);
        TestHttpServer server;
        TestResponse response = TestResponse::text(QByteArray(64 * 1024, 'a'));
        response.pieceSize = pieceSize;
        response.pieceDelay = 20ms; // each piece well inside the receive timeout
        if (pieceSize < 1024)
            response.stallAfter = 4096; // never finishes on its own
        server.route(QStringLiteral("/slow"), response);
        HttpClient client(
            HttpTimeouts{.connect = 5s, .receive = 5s, .progress = HttpMinimumProgress{4096, 300ms}});
        QTemporaryDir directory;
        const QString file = directory.filePath(QStringLiteral("body"));
        const QString result =
            download ? outcome(client.download(server.url(QStringLiteral("/slow")), file, {}, {}))
                     : outcome(client.get(server.url(QStringLiteral("/slow"))));
        QCOMPARE(result, expected);
        QCOMPARE(QFileInfo::exists(file), download && expected == QStringLiteral("ok"));
    }
};

QTEST_GUILESS_MAIN(TestBoundedAnswers)
#include "test_bounded_answers.moc"
