/*
 * Runs HttpClient against a server on loopback and checks what callers get back: decoded bodies,
 * encoded queries, followed redirects, downloaded files, and the kind of failure when something
 * goes wrong. A test sets a route on the server, awaits the client's task, then compares the
 * result with the route and with the requests the server recorded. Expected HTTP failures pass
 * through failureOf, which turns the exception into a value. Server and client are new for every
 * test and data row, while the temporary directory is shared by the whole run. The slow, cut and
 * silent answers are tuned against shortTimeouts, so the delays and the limits have to be changed
 * together.
 */
#include "data/http_client.h"

#include "tests/loopback/test_http_server.h"
#include "tests/support/await.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using velvane::HttpClient;
using velvane::HttpFailure;
using velvane::HttpResponse;
using velvane::HttpTimeouts;
using velvane::test::PieceGate;
using velvane::test::readFile;
using velvane::test::TestHttpServer;
using velvane::test::TestResponse;

// QTest columns and QFETCH carry their values through the meta type system, which needs these
// declarations before the first use.
Q_DECLARE_METATYPE(velvane::test::TestResponse)
Q_DECLARE_METATYPE(velvane::HttpFailure::Kind)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// Short enough to keep the suite quick, long enough for a loaded machine to connect on loopback.
const HttpTimeouts shortTimeouts{.connect = 400ms, .send = 400ms, .receive = 400ms};

// Waits for the task and hands back its HttpFailure. An empty result means that the request
// succeeded, so callers check it before looking inside. Exceptions of other types are not caught
// and pass on to the test.
std::optional<HttpFailure> failureOf(QCoro::Task<HttpResponse> task)
{
    try {
        velvane::test::await(std::move(task));
    } catch (const HttpFailure& failure) {
        return failure;
    }
    return std::nullopt;
}

// Repeats a to z, so a lost or doubled piece shifts the letters unless its length is a multiple of
// 26. Plain ASCII also survives the conversion to QString and back.
QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

} // namespace

class TestHttpClient : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this before each test function and each data row, so the request counts start at
    // zero every time.
    void init()
    {
        _server = std::make_unique<TestHttpServer>();
        QVERIFY(_server->isListening());
        _client = std::make_unique<HttpClient>(shortTimeouts);
        QVERIFY(_dir.isValid());
    }
    // The client goes first, so that its requests end while the server still exists.
    void cleanup()
    {
        _client.reset();
        _server.reset();
    }

    void decodesBodyByContentType_data()
    {
        QTest::addColumn<TestResponse>("response");
        QTest::addColumn<QVariant>("expected"); // QString for text, QJsonValue for JSON

        QTest::newRow("json object") << TestResponse::json(QByteArrayLiteral(R"({"code":200})"))
                                     << QVariant::fromValue(
                                            QJsonValue(QJsonObject{{QStringLiteral("code"), 200}}));
        QTest::newRow("json scalar") << TestResponse::json(QByteArrayLiteral("42"))
                                     << QVariant::fromValue(QJsonValue(42));
        // The structured suffix is enough to make the body JSON, whatever stands before the plus
        // sign.
        QTest::newRow("suffix +json") << TestResponse::text("[true]", 200, "application/problem+json")
                                      << QVariant::fromValue(QJsonValue(QJsonArray{true}));
        // Media types are compared without regard to case.
        QTest::newRow("text/json upper case") << TestResponse::text("null", 200, "Text/JSON")
                                              << QVariant::fromValue(QJsonValue(QJsonValue::Null));
        QTest::newRow("json empty body is null")
            << TestResponse::json(QByteArray()) << QVariant::fromValue(QJsonValue(QJsonValue::Null));
        // A body that is announced as JSON but broken is no failure: the caller receives the raw
        // text.
        QTest::newRow("json that does not parse stays text")
            << TestResponse::json(QByteArrayLiteral("{oops")) << QVariant(QStringLiteral("{oops"));
        // The expected value equals that of the plain "json object" row, so the body must be
        // unpacked before it is parsed.
        QTest::newRow("gzip json") << [] {
            TestResponse r = TestResponse::json(QByteArrayLiteral(R"({"code":200})"));
            r.encoding = TestResponse::Encoding::Gzip;
            return r;
        }() << QVariant::fromValue(QJsonValue(QJsonObject{{QStringLiteral("code"), 200}}));
        // The text looks partly like JSON and must still come back as a string; the Chinese
        // characters take three bytes each in UTF-8.
        QTest::newRow("text utf-8") << TestResponse::text(QStringLiteral("壁纸 {\"code\":200}").toUtf8())
                                    << QVariant(QStringLiteral("壁纸 {\"code\":200}"));
        // A lone 0xE9 is not valid UTF-8, so the right letter appears only if the charset
        // parameter is used.
        QTest::newRow("text latin-1") << TestResponse::text("caf\xe9", 200, "text/plain; charset=ISO-8859-1")
                                      << QVariant(QStringLiteral("caf\u00e9"));
        // Without a content type the body is not guessed from its looks: valid JSON stays text.
        QTest::newRow("no content type") << TestResponse::withStatus(200, R"({"code":200})")
                                         << QVariant(QStringLiteral(R"({"code":200})"));
    }
    void decodesBodyByContentType()
    {
        QFETCH(TestResponse, response);
        QFETCH(QVariant, expected);
        // Added to every row, so each kind of body also proves that the response headers reach the
        // caller.
        response.header("X-Probe", "1");
        _server->route(QStringLiteral("/body"), response);

        const HttpResponse result = velvane::test::await(_client->get(_server->url(QStringLiteral("/body"))));
        QCOMPARE(result.status, 200);
        QVERIFY(result.headers.contains(qMakePair(QByteArray("X-Probe"), QByteArray("1"))));
        // The type stored in the row says which alternative of result.body must be set: a QString
        // means text, anything else JSON.
        if (expected.metaType() == QMetaType::fromType<QString>()) {
            QVERIFY(std::holds_alternative<QString>(result.body));
            QCOMPARE(std::get<QString>(result.body), expected.toString());
        } else {
            QVERIFY(std::holds_alternative<QJsonValue>(result.body));
            QCOMPARE(std::get<QJsonValue>(result.body), expected.value<QJsonValue>());
        }
    }

    void encodesQueryAsUtf8PercentEncoding()
    {
        _server->route(QStringLiteral("/q"), TestResponse::text("ok"));
        const QString tricky = QStringLiteral("C++ & a=b 100%41 壁纸#?");
        QUrlQuery query;
        // QUrlQuery reads its input as percent-encoded: a literal '%' goes in as "%25".
        query.addQueryItem(QStringLiteral("content"), QString(tricky).replace(u'%', QStringLiteral("%25")));
        query.addQueryItem(QStringLiteral("count"), QStringLiteral("10"));
        QUrl url = _server->url(QStringLiteral("/q"));
        // The URL already has a query of its own; the client must keep it and put the given items
        // after it.
        url.setQuery(QStringLiteral("format=json"));

        velvane::test::await(_client->get(url, query));

        QCOMPARE(_server->requestCount(QStringLiteral("/q")), 1);
        const auto request = _server->requests().first();
        // A space becomes %20 and a real plus sign %2B, so a server that reads '+' as a space
        // still gets "C++". The literal "%41" travels as "%2541" and must not turn into "A".
        QCOMPARE(request.rawQuery, QByteArray("format=json&content=C%2B%2B%20%26%20a%3Db%20100%2541%20"
                                              "%E5%A3%81%E7%BA%B8%23%3F&count=10"));
        QCOMPARE(request.queryValue(QStringLiteral("content")), tricky);
    }

    void failsWithKind_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<TestResponse>("response"); // served at /case
        QTest::addColumn<HttpFailure::Kind>("kind");
        QTest::addColumn<int>("status"); // 0: the failure carries no response

        using Kind = HttpFailure::Kind;
        const QString at = QStringLiteral("/case");
        // An error status is thrown as BadResponse, and the failure then carries the response,
        // unlike the rows with status 0.
        QTest::newRow("404") << at << TestResponse::text("missing", 404) << Kind::BadResponse << 404;
        QTest::newRow("429") << at << TestResponse::json(QByteArrayLiteral(R"({"code":429})"), 429)
                             << Kind::BadResponse << 429;
        QTest::newRow("503") << at << TestResponse::withStatus(503) << Kind::BadResponse << 503;
        // The status is known before the body breaks off, and it wins: the same cut under status
        // 200 is a ConnectionError in "closed mid-body".
        QTest::newRow("500 while cut short") << at << [] {
            TestResponse r = TestResponse::text(pattern(100), 500);
            r.closeAfter = 10;
            return r;
        }() << Kind::BadResponse << 500;
        // The connection is made but no head follows, so the receive limit of 400 ms applies and
        // not the connect limit.
        QTest::newRow("silent server") << at << [] {
            TestResponse r = TestResponse::text("late");
            r.stallBeforeHead = true;
            return r;
        }() << Kind::ReceiveTimeout << 0;
        // Although the head with status 200 has arrived, the failure carries no response.
        QTest::newRow("stalled body") << at << [] {
            TestResponse r = TestResponse::text(pattern(100));
            r.stallAfter = 10;
            return r;
        }() << Kind::ReceiveTimeout << 0;
        QTest::newRow("closed mid-body") << at << [] {
            TestResponse r = TestResponse::text(pattern(100));
            r.closeAfter = 10;
            return r;
        }() << Kind::ConnectionError << 0;
        // One hop more than followsFiveRedirects allows. The empty response is only there to fill
        // the column, because this path does not lead to /case.
        QTest::newRow("six redirects") << QStringLiteral("/hop6") << TestResponse() << Kind::Other << 0;
        QTest::newRow("redirect loop") << QStringLiteral("/loop-a") << TestResponse() << Kind::Other << 0;
    }
    void failsWithKind()
    {
        QFETCH(QString, path);
        QFETCH(TestResponse, response);
        QFETCH(HttpFailure::Kind, kind);
        QFETCH(int, status);
        _server->route(QStringLiteral("/case"), response);
        // Set for every row, though just the two redirect rows ask for these paths.
        routeRedirects();

        const auto failure = failureOf(_client->get(_server->url(path)));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), kind);
        QCOMPARE(failure->status().value_or(0), status);
        if (status != 0) {
            // The received body can be shorter than the one sent, as in the 500 row, so it is
            // compared with the beginning of the sent body.
            QCOMPARE(failure->response()->body, response.body.left(failure->response()->body.size()));
            QVERIFY(!failure->response()->headers.isEmpty());
        }
    }

    void refusedConnectionIsConnectionError()
    {
        // Listening without a port number lets the system choose a free one. The probe closes at
        // the end of the block, and the number is then used for a connection that nobody accepts.
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        QUrl url(QStringLiteral("http://127.0.0.1/"));
        url.setPort(port);
        const auto failure = failureOf(_client->get(url));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), HttpFailure::Kind::ConnectionError);
    }

    // Here the connection attempt gets no answer at all, which has to be told apart from a
    // refusal: the client gives up after its 400 ms connect limit and reports ConnectionTimeout.
    void unansweredConnectIsConnectionTimeout()
    {
        velvane::test::UnacceptingListener listener;
        QVERIFY(listener.isValid());
        const auto failure = failureOf(_client->get(listener.url()));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), HttpFailure::Kind::ConnectionTimeout);
    }

    void receiveTimeoutIsPerGapNotTotal()
    {
        // Eight pieces 150 ms apart take longer in total than the 1 s receive timeout.
        HttpClient client(HttpTimeouts{.connect = 1000ms, .send = 1000ms, .receive = 1000ms});
        TestResponse slow = TestResponse::text(pattern(80));
        slow.pieceSize = 10;
        slow.pieceDelay = 150ms;
        // Seven gaps between eight pieces make 1050 ms, and the wait before the head brings the
        // sum to 1200 ms. A limit on the whole answer would therefore strike, while a single gap
        // stays far below 1000 ms.
        slow.delayBeforeHead = 150ms;
        _server->route(QStringLiteral("/slow"), slow);
        const HttpResponse result = velvane::test::await(client.get(_server->url(QStringLiteral("/slow"))));
        QCOMPARE(std::get<QString>(result.body).toLatin1(), pattern(80));
    }

    void followsFiveRedirects()
    {
        routeRedirects();
        const HttpResponse result = velvane::test::await(_client->get(_server->url(QStringLiteral("/hop5"))));
        QCOMPARE(std::get<QString>(result.body), QStringLiteral("arrived"));
        // Qt may send a redirected GET twice; what counts is that every hop was followed.
        QSet<QString> visited;
        for (const auto& request : _server->requests())
            visited.insert(request.path);
        // Five redirects visit six paths, /hop5 down to /hop0.
        QCOMPARE(visited.size(), 6);
        for (int i = 0; i <= 5; ++i)
            QVERIFY(visited.contains(QStringLiteral("/hop%1").arg(i)));
    }

    void redirectedRequestWaitsUnderReceiveTimeout()
    {
        // The answer after a redirect takes longer than the connect timeout but less than the receive one.
        HttpClient client(HttpTimeouts{.connect = 300ms, .send = 300ms, .receive = 3000ms});
        TestResponse late = TestResponse::text("late");
        late.delayBeforeHead = 700ms;
        _server->route(QStringLiteral("/late"), late);
        _server->route(QStringLiteral("/moved"), TestResponse::redirect("/late", 301));
        const HttpResponse result = velvane::test::await(client.get(_server->url(QStringLiteral("/moved"))));
        QCOMPARE(std::get<QString>(result.body), QStringLiteral("late"));
    }

    void cancelledTokenSendsNothing()
    {
        _server->route(QStringLiteral("/x"), TestResponse::text("x"));
        auto token = std::make_shared<velvane::CancelToken>();
        // Cancelled before the request is made; the reason given here must come out again in the
        // failure.
        token->cancel(QStringLiteral("Image too large"));
        const auto failure = failureOf(_client->get(_server->url(QStringLiteral("/x")), {}, token));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), HttpFailure::Kind::Cancellation);
        QCOMPARE(failure->reason(), QStringLiteral("Image too large"));
        QVERIFY(!failure->response());
        // Zero requests show that the token is looked at before anything is sent, not just when
        // the answer arrives.
        QCOMPARE(_server->requestCount(), 0);
    }

    void cancelDuringBodyEndsWithTokenFailure()
    {
        TestResponse slow = TestResponse::text(pattern(100));
        // Ten pieces, 100 ms apart, keep the body under way for about a second, so the second
        // report comes while data is still outstanding.
        slow.pieceSize = 10;
        slow.pieceDelay = 100ms;
        _server->route(QStringLiteral("/slow"), slow);
        auto token = std::make_shared<velvane::CancelToken>();
        const QString target = _dir.filePath(QStringLiteral("slow.part"));
        int reports = 0;
        auto task = _client->download(_server->url(QStringLiteral("/slow")), target, token,
                                      [&](qint64, std::optional<qint64>) {
                                          // Cancels from inside the client's own progress call, so
                                          // the client must cope with the token changing while it
                                          // is reporting.
                                          if (++reports == 2)
                                              token->cancel(QStringLiteral("user"));
                                      });
        const auto failure = failureOf(std::move(task));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), HttpFailure::Kind::Cancellation);
        QCOMPARE(failure->reason(), QStringLiteral("user"));
        // Still two: no progress may be reported once the token is cancelled.
        QCOMPARE(reports, 2);
        // The pieces already written must be gone as well.
        QVERIFY(!QFile::exists(target));
        // The server sees the connection go away.
        QTRY_COMPARE(_server->openConnections(), 0);
    }

    void cancelWhileWaitingForGet()
    {
        TestResponse silent;
        silent.stallBeforeHead = true;
        _server->route(QStringLiteral("/silent"), silent);
        // Uses the default timeouts, as the 400 ms of the shared client could end the request
        // before the token does.
        auto client = std::make_unique<HttpClient>(HttpTimeouts{});
        auto token = std::make_shared<velvane::CancelToken>();
        // Waits for the server to see the request, so the cancellation hits one that is truly in
        // flight. The token is the context object, so the connection ends with it.
        connect(_server.get(), &TestHttpServer::requestReceived, token.get(), [&] { token->cancel(); });
        const auto failure = failureOf(client->get(_server->url(QStringLiteral("/silent")), {}, token));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), HttpFailure::Kind::Cancellation);
    }

    void forcedCloseAbortsInFlight()
    {
        TestResponse silent;
        silent.stallBeforeHead = true;
        _server->route(QStringLiteral("/silent"), silent);
        auto client = std::make_unique<HttpClient>(HttpTimeouts{});
        // Closing on requestReceived makes sure that the request is already at the server when it
        // is aborted.
        connect(_server.get(), &TestHttpServer::requestReceived, client.get(), [&] { client->close(true); });
        auto failure = failureOf(client->get(_server->url(QStringLiteral("/silent"))));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), HttpFailure::Kind::ConnectionError);
        QVERIFY(client->isClosed());

        // A closed client sends nothing more.
        failure = failureOf(client->get(_server->url(QStringLiteral("/silent"))));
        QVERIFY(failure);
        // A different kind from the aborted request: ConnectionError means cut off in flight,
        // Other means refused by the closed client.
        QCOMPARE(failure->kind(), HttpFailure::Kind::Other);
        // Counts only the first request, so the second one never left the client.
        QCOMPARE(_server->requestCount(), 1);
    }

    void destroyingClientEndsItsRequests()
    {
        TestResponse silent;
        silent.stallBeforeHead = true;
        _server->route(QStringLiteral("/silent"), silent);
        // A raw pointer because the handler below deletes the client in the middle of the
        // download; an owner here would delete it a second time.
        auto* client = new HttpClient(HttpTimeouts{});
        const QString target = _dir.filePath(QStringLiteral("gone.part"));
        auto download = client->download(_server->url(QStringLiteral("/silent")), target, {}, {});
        connect(_server.get(), &TestHttpServer::requestReceived, client, [client] { delete client; });
        // The task outlives its client and must still finish with a failure, neither hanging nor
        // using the deleted object.
        const auto failure = failureOf(std::move(download));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), HttpFailure::Kind::ConnectionError);
        QVERIFY(!QFile::exists(target));
    }

    void downloadsPieceByPiece_data()
    {
        QTest::addColumn<TestResponse>("response");
        QTest::addColumn<std::optional<qint64>>("total");

        const QByteArray body = pattern(50000);
        // Each piece goes out once the client reported the one before, so every platform's sockets
        // hand the body over in several reads.
        const auto sliced = [&](auto adjust) {
            TestResponse r = TestResponse::text(body, 200, "application/octet-stream");
            r.pieceSize = 10000;
            // Held by shared pointer, so the copy that QFETCH makes still refers to the same gate
            // and release() in the test reaches it.
            r.gate = std::make_shared<PieceGate>();
            adjust(r);
            return r;
        };
        QTest::newRow("content-length") << sliced([](TestResponse&) {}) << std::optional<qint64>(50000);
        // Without a Content-Length the total is unknown, and the progress call must get an empty
        // value instead of 0.
        QTest::newRow("no content-length")
            << sliced([](TestResponse& r) { r.omitContentLength = true; }) << std::optional<qint64>();
        QTest::newRow("chunked") << sliced([](TestResponse& r) { r.chunked = true; })
                                 << std::optional<qint64>();
        // The repeating letters compress to far less than one 10000-byte piece, so the pieces
        // shrink to 50 bytes to give several reads. The total stays empty, since a length on the
        // wire would count packed bytes while progress counts unpacked ones.
        QTest::newRow("gzip") << sliced([](TestResponse& r) {
            r.encoding = TestResponse::Encoding::Gzip;
            r.pieceSize = 50;
        }) << std::optional<qint64>();
        QTest::newRow("deflate") << sliced([](TestResponse& r) {
            r.encoding = TestResponse::Encoding::Deflate;
            r.pieceSize = 50;
        }) << std::optional<qint64>();
    }
    void downloadsPieceByPiece()
    {
        QFETCH(TestResponse, response);
        QFETCH(std::optional<qint64>, total);
        _server->route(QStringLiteral("/file"), response);
        const QString target = _dir.filePath(QStringLiteral("file.part"));
        {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(pattern(80000)); // longer than the download: must be emptied first
        }

        QList<QPair<qint64, std::optional<qint64>>> reports;
        const HttpResponse result =
            velvane::test::await(_client->download(_server->url(QStringLiteral("/file")), target, {},
                                                   [&](qint64 received, std::optional<qint64> expected) {
                                                       reports.append({received, expected});
                                                       // Lets the server send its next piece. Without this
                                                       // the download would stall and run into the receive
                                                       // timeout.
                                                       response.gate->release();
                                                   }));

        QCOMPARE(result.status, 200);
        QCOMPARE(readFile(target), response.body);
        // At least two reports show that the body was handled in parts and not gathered first.
        QVERIFY(reports.size() >= 2);
        // Each report must repeat the same total, and the received count must grow every time, so
        // a report without new data fails.
        for (qsizetype i = 0; i < reports.size(); ++i) {
            QCOMPARE(reports[i].second, total);
            if (i > 0)
                QVERIFY(reports[i].first > reports[i - 1].first);
        }
        // Progress is measured in unpacked bytes: the gzip and deflate rows must end at 50000 too.
        QCOMPARE(reports.last().first, qint64(response.body.size()));
    }

    void failedDownloadLeavesNoFile_data()
    {
        QTest::addColumn<TestResponse>("response");
        QTest::addColumn<HttpFailure::Kind>("kind");
        QTest::newRow("404") << TestResponse::text("missing", 404) << HttpFailure::Kind::BadResponse;
        // Three of the five pieces are let through before the cut, so there is data for the client
        // to have written by then.
        QTest::newRow("closed mid-body") << [] {
            TestResponse r = TestResponse::text(pattern(5000));
            r.pieceSize = 1000;
            r.closeAfter = 3000;
            return r;
        }() << HttpFailure::Kind::ConnectionError;
        QTest::newRow("stalled body") << [] {
            TestResponse r = TestResponse::text(pattern(5000));
            r.stallAfter = 1000;
            return r;
        }() << HttpFailure::Kind::ReceiveTimeout;
    }
    void failedDownloadLeavesNoFile()
    {
        QFETCH(TestResponse, response);
        QFETCH(HttpFailure::Kind, kind);
        _server->route(QStringLiteral("/file"), response);
        // In a full run this file is still there from downloadsPieceByPiece, because _dir is not
        // renewed between tests. Its absence at the end then means that the client removed it,
        // even for a 404.
        const QString target = _dir.filePath(QStringLiteral("file.part"));
        const auto failure =
            failureOf(_client->download(_server->url(QStringLiteral("/file")), target, {}, {}));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), kind);
        // The body of an error answer belongs in the failure, where callers can read it, and not
        // in the target file.
        if (kind == HttpFailure::Kind::BadResponse)
            QCOMPARE(failure->response()->body, QByteArray("missing"));
        QVERIFY(!QFile::exists(target));
    }

    void downloadIntoUnwritablePathIsFileSystemFailure()
    {
        _server->route(QStringLiteral("/file"), TestResponse::text("x"));
        const QString target = _dir.filePath(QStringLiteral("taken"));
        // A directory with the target's name makes opening the file for writing fail on any
        // platform, whatever rights the user has.
        QVERIFY(QDir(_dir.path()).mkdir(QStringLiteral("taken")));
        // Checked by its own exception type and not through failureOf, which returns nothing but
        // an HttpFailure.
        QVERIFY_THROWS_EXCEPTION(
            velvane::FileSystemFailure,
            velvane::test::await(_client->download(_server->url(QStringLiteral("/file")), target, {}, {})));
        // The target is opened before the request goes out, so a bad path costs no traffic.
        QCOMPARE(_server->requestCount(), 0);
    }

private:
    // Sets up a chain in which /hopN needs exactly N redirects to reach "arrived": /hop5 goes
    // through 4, 3, 2 and 1 to /hop0. Needs the server from init().
    void routeRedirects()
    {
        for (int i = 1; i <= 6; ++i)
            _server->route(QStringLiteral("/hop%1").arg(i),
                           TestResponse::redirect(QStringLiteral("/hop%1").arg(i - 1).toLatin1()));
        _server->route(QStringLiteral("/hop0"), TestResponse::text("arrived"));
        // One half of the loop redirects to an absolute URL and the other to a bare path, so both
        // forms of Location are followed.
        _server->route(QStringLiteral("/loop-a"),
                       TestResponse::redirect(_server->url(QStringLiteral("/loop-b")).toEncoded()));
        _server->route(QStringLiteral("/loop-b"), TestResponse::redirect("/loop-a", 307));
    }

    std::unique_ptr<TestHttpServer> _server;
    std::unique_ptr<HttpClient> _client;
    // Created once with the test object, so files left by one test are visible to later ones that
    // use the same name.
    QTemporaryDir _dir;
};

// Networking needs an event loop but no window system, so a core application is enough.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_http_client.moc"
