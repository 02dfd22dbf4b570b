/*
 * Exercises QorvApi at three depths: building the query, parsing a body, and whole fetches against
 * a loopback server. Before a test function or data row runs, init builds a fresh server, clock
 * and API, so spacing and cool-down state do not carry over. The API's spacing and cool-down move
 * on just when a test advances the clock, while network traffic takes real time. Failures are
 * turned into short strings by describe, so tables can hold the expected failure as plain text.
 */
#include "data/qorv_api.h"

#include "tests/loopback/test_http_server.h"
#include "tests/support/await.h"
#include "tests/support/manual_clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using velvane::AppFailure;
using velvane::FormatFailure;
using velvane::HttpBody;
using velvane::HttpFailure;
using velvane::ManualClock;
using velvane::QorvApi;
using velvane::Wallpaper;
using velvane::test::TestHttpServer;
using velvane::test::TestResponse;

// Lets TestResponse be a column type in fetchFailures_data and be read back with QFETCH. It has to
// stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(velvane::test::TestResponse)

namespace {

// Compared in full, punctuation included. An HTTP 429 status has a different text (see
// fetchFailures_data), so the two cannot stand in for each other in a row.
const QString tooFrequent = QStringLiteral("请求过于频繁，请一分钟后重试。");
const QString unavailable = QStringLiteral("壁纸服务暂时不可用，请稍后重试。");
const QString invalidChoice = QStringLiteral("请选择有效的分类和分辨率。");
const QString keywordTooLong = QStringLiteral("关键词不能超过 100 个字符。");
// The base string in parameters_data spells out the same 1920x1080, so the two have to change
// together.
const QString resolution = QStringLiteral("1920x1080");

// Builds one entry of the data list as compact JSON. An empty title leaves the key out instead of
// writing an empty one.
QByteArray item(const QString& url, const QString& title = {})
{
    QJsonObject object{{QStringLiteral("url"), url}};
    if (!title.isEmpty())
        object.insert(QStringLiteral("title"), title);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Joins raw JSON texts without parsing them, so an entry may be a number, null or an object
// without a url, which the bad item rows rely on.
QByteArray answer(const QList<QByteArray>& items)
{
    return R"({"code":200,"data":[)" + items.join(',') + "]}";
}

// What a failure becomes for the test tables: "app: <message>", "format: <text>", "http: <user message>".
QString describe(const std::exception_ptr& failure)
{
    try {
        // Rethrowing is the way to get the concrete type back out of an exception_ptr; the
        // handlers then sort it by class.
        std::rethrow_exception(failure);
    } catch (const AppFailure& f) {
        return QStringLiteral("app: ") + f.message();
    } catch (const FormatFailure& f) {
        return QStringLiteral("format: ") + f.text();
    } catch (const HttpFailure&) {
        // Goes through failureMessage, so http rows pin the text shown to the user and not the
        // kind or reason. cancelDuringSpacingSendsNothing needs those and catches HttpFailure
        // itself.
        return QStringLiteral("http: ") + velvane::failureMessage(failure);
    } catch (...) {
        // No table expects this value, so an unforeseen exception type shows up as a plain
        // mismatch.
        return QStringLiteral("other");
    }
}

// Takes over the task, runs it to its end and drops its result. Tests that need the records await
// the task directly.
template <typename T> QString outcome(QCoro::Task<T> task)
{
    try {
        velvane::test::await(std::move(task));
    } catch (...) {
        return describe(std::current_exception());
    }
    return QStringLiteral("ok");
}

// Keeps the order of the records, so comparing the lines checks order as well as content. A record
// without a title ends in a bare bar.
QStringList summary(const QList<Wallpaper>& records)
{
    QStringList lines;
    for (const Wallpaper& record : records)
        lines.append(record.url() + QLatin1Char('|') + record.title());
    return lines;
}

// Consecutive characters from U+4E00 on. At the counts used here each takes one UTF-16 unit, so
// cjk(100) has size 100 and also 100 code points.
QString cjk(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text.append(QChar(0x4E00 + i));
    return text;
}

} // namespace

class TestQorvApi : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this ahead of each test function and, for table tests, ahead of each row.
    void init()
    {
        _server = std::make_unique<TestHttpServer>();
        QVERIFY(_server->isListening());
        _clock = std::make_shared<ManualClock>();
        // Needs the address of the running server, so the server comes first. The API shares
        // _clock, so a test that advances it moves the time the API sees.
        _api = std::make_unique<QorvApi>(_server->url(QStringLiteral("/api.php")), _clock);
        // Default answer: one record without a title. Tests that want something else route the
        // same path again.
        _server->route(QStringLiteral("/api.php"),
                       TestResponse::json(answer({item(QStringLiteral("https://img.example/a.jpg"))})));
    }
    // The API goes first, while the server and clock it uses still exist. Some tests have already
    // reset _api or _server; resetting an empty pointer does nothing.
    void cleanup()
    {
        _api.reset();
        _server.reset();
        _clock.reset();
    }

    // The whole list is compared, so a new, renamed or moved category has to be entered here too.
    // The first key is empty and means no category filter, as the first parameters row shows.
    void categoriesInOrder()
    {
        QStringList keys;
        for (const auto& category : velvane::wallpaperCategories())
            keys.append(category.key);
        QCOMPARE(keys, (QStringList{QString(), QStringLiteral("nature"), QStringLiteral("anime"),
                                    QStringLiteral("game"), QStringLiteral("animal"), QStringLiteral("city"),
                                    QStringLiteral("abstract"), QStringLiteral("space"),
                                    QStringLiteral("car"), QStringLiteral("girl"), QStringLiteral("sport")}));
        QCOMPARE(velvane::wallpaperCategories().first().label, QStringLiteral("全部"));
        QCOMPARE(velvane::wallpaperCategories().last().label, QStringLiteral("运动"));
    }

    void parameters_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("resolution");
        QTest::addColumn<QString>("expected"); // "key=value&..." decoded, or the failure

        // Item order is part of the expectation: format, count, resolution, then at most one of
        // category and content.
        const QString base = QStringLiteral("format=json&count=10&resolution=1920x1080");
        QTest::newRow("all categories, no keyword") << QString() << QString() << resolution << base;
        QTest::newRow("category only")
            << u"nature"_s << QString() << resolution << base + u"&category=nature"_s;
        // The keyword is trimmed at both ends, its inner space is kept, and the valid category is
        // left out altogether.
        QTest::newRow("keyword wins over category") << u"nature"_s << QStringLiteral("  猫 咪 ") << resolution
                                                    << base + QStringLiteral("&content=猫 咪");
        QTest::newRow("blank keyword is none")
            << u"anime"_s << u" \t "_s << resolution << base + u"&category=anime"_s;
        // Length is measured after trimming: the input has 2 + 100 + 1 = 103 characters and still
        // passes.
        QTest::newRow("100 CJK trimmed") << QString() << u"  "_s + cjk(100) + u"\n"_s << resolution
                                         << base + QStringLiteral("&content=") + cjk(100);
        QTest::newRow("101 CJK") << QString() << cjk(101) << resolution
                                 << QStringLiteral("app: ") + keywordTooLong;
        // U+1F600 takes two UTF-16 units, so this string has size 200 but 100 code points. It must
        // pass, which rules out a limit based on QString::size().
        QString astral;
        for (int i = 0; i < 100; ++i)
            astral += QString::fromUcs4(U"\U0001F600");
        QTest::newRow("100 code points outside the BMP") << QString() << astral << u"3840x2160"_s
                                                         << QStringLiteral("format=json&count=10&resolution="
                                                                           "3840x2160&content=") +
                                                                astral;
        // Characters with a meaning in a query must come back as typed: + not as a space, %41 not
        // as A, and & and = not as separators.
        QTest::newRow("delimiters kept") << QString() << u"C++ 100%41 a&b=c"_s << resolution
                                         << base + QStringLiteral("&content=C++ 100%41 a&b=c");
        QTest::newRow("capital category")
            << u"Nature"_s << QString() << resolution << u"app: "_s + invalidChoice;
        // Unlike the keyword, the category is matched without trimming.
        QTest::newRow("category with space")
            << u"nature "_s << QString() << resolution << u"app: "_s + invalidChoice;
        QTest::newRow("unknown category")
            << u"food"_s << QString() << resolution << u"app: "_s + invalidChoice;
        QTest::newRow("capital X") << QString() << QString() << u"1920X1080"_s << u"app: "_s + invalidChoice;
        QTest::newRow("unlisted resolution")
            << QString() << QString() << u"1024x768"_s << u"app: "_s + invalidChoice;
        QTest::newRow("keyword checked before category")
            << u"Nature"_s << cjk(101) << resolution << u"app: "_s + keywordTooLong;
    }
    void parameters()
    {
        QFETCH(QString, category);
        QFETCH(QString, keyword);
        QFETCH(QString, resolution);
        QFETCH(QString, expected);
        QString actual;
        try {
            const QUrlQuery query = QorvApi::parameters(category, keyword, resolution);
            QStringList pairs;
            // Full decoding lets the rows hold plain text. The encoded form on the wire is checked
            // in fetchSendsTheQuery.
            for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
                pairs.append(key + QLatin1Char('=') + value);
            actual = pairs.join(QLatin1Char('&'));
        } catch (...) {
            actual = describe(std::current_exception());
        }
        QCOMPARE(actual, expected);
    }

    void fetchSendsTheQuery()
    {
        const auto records = velvane::test::await(
            _api->fetch({}, QStringLiteral("nature"), QStringLiteral("  ") + cjk(100) + QStringLiteral(" "),
                        QStringLiteral("2560x1440")));
        QCOMPARE(summary(records), QStringList{QStringLiteral("https://img.example/a.jpg|")});
        QCOMPARE(_server->requestCount(QStringLiteral("/api.php")), 1);
        const auto request = _server->requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.queryValue(QStringLiteral("content")), cjk(100));
        QVERIFY(!request.query.hasQueryItem(QStringLiteral("category")));
        QCOMPARE(request.queryValue(QStringLiteral("resolution")), QStringLiteral("2560x1440"));
        // Checks the encoded bytes: U+4E00, the first character of cjk, is E4 B8 80 in UTF-8. The
        // leading spaces were trimmed, so it follows content= directly.
        QVERIFY(request.rawQuery.startsWith("format=json&count=10&resolution=2560x1440&content=%E4%B8%80"));

        // Bad arguments fail before anything is sent, and do not count as a request for the spacing.
        QCOMPARE(outcome(_api->fetch({}, QString(), cjk(101), resolution)), u"app: "_s + keywordTooLong);
        // The clock has not moved since the good call, so the error has to come without waiting
        // out the two seconds.
        QCOMPARE(outcome(_api->fetch({}, QStringLiteral("Nature"), QString(), resolution)),
                 u"app: "_s + invalidChoice);
        QCOMPARE(_server->requestCount(), 1);
    }

    void parse_data()
    {
        QTest::addColumn<QVariant>("body"); // QString (text body) or QJsonValue (decoded body)
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QString>("failure");

        // Text that does not parse becomes an empty array here without a warning, so a typo in a
        // row would test a different body than intended.
        const auto json = [](const QByteArray& text) {
            return QVariant::fromValue(QJsonDocument::fromJson(text).isObject()
                                           ? QJsonValue(QJsonDocument::fromJson(text).object())
                                           : QJsonValue(QJsonDocument::fromJson(text).array()));
        };
        const QString a = QStringLiteral("https://img.example/a.jpg");
        const QString b = QStringLiteral("http://img.example/b.png");
        QTest::newRow("array") << json(answer({item(a, u"A"_s), item(b, u"B"_s)}))
                               << QStringList{a + u"|A"_s, b + u"|B"_s} << QString();
        QTest::newRow("single object") << json(R"({"code":200,"data":)" + item(a, u"A"_s) + "}")
                                       << QStringList{a + u"|A"_s} << QString();
        // An empty list is a success without records, in contrast to the rows below where data has
        // entries but none can be used.
        QTest::newRow("empty array") << json(R"({"code":200,"data":[]})") << QStringList() << QString();
        // Three entries, two addresses: a keeps the first position but takes the title of its last
        // entry, so the result is a|second, b|B.
        QTest::newRow("duplicates keep the first place, later value")
            << json(answer({item(a, u"first"_s), item(b, u"B"_s), item(a, u"second"_s)}))
            << QStringList{a + u"|second"_s, b + u"|B"_s} << QString();
        // Of six entries one survives. A number, null, a missing url, an ftp address and an empty
        // host are dropped without failing the answer.
        QTest::newRow("bad items skipped")
            << json(answer({"5", "null", R"({"title":"no url"})", item(u"ftp://img.example/c.jpg"_s),
                            item(a, u"A"_s), item(u"https:///no-host.jpg"_s)}))
            << QStringList{a + u"|A"_s} << QString();
        QTest::newRow("only bad items")
            << json(answer({R"({"title":"no url"})", item(u"ftp://x.example/c.jpg"_s)})) << QStringList()
            << u"format: No valid image URLs"_s;
        QTest::newRow("only non-objects")
            << json(answer({"1", R"("text")"})) << QStringList() << u"format: No valid image URLs"_s;
        QTest::newRow("data missing")
            << json(R"({"code":200})") << QStringList() << u"format: Invalid data"_s;
        QTest::newRow("data a string")
            << json(R"({"code":200,"data":"x"})") << QStringList() << u"format: Invalid data"_s;
        // The code must be the JSON number 200; the string "200" counts as a failed answer.
        QTest::newRow("code as string")
            << json(R"({"code":"200","data":[]})") << QStringList() << u"app: "_s + unavailable;
        // The code is judged ahead of the data: this body has no data, yet the result is not
        // "Invalid data".
        QTest::newRow("code 429") << json(R"({"code":429})") << QStringList() << u"app: "_s + tooFrequent;
        QTest::newRow("code 500") << json(R"({"code":500,"data":[]})") << QStringList()
                                  << u"app: "_s + unavailable;
        QTest::newRow("no code") << json(R"({"data":[]})") << QStringList() << u"app: "_s + unavailable;
        QTest::newRow("not an object") << json("[1]") << QStringList() << u"app: "_s + unavailable;
        QTest::newRow("JSON null (empty JSON body)")
            << QVariant::fromValue(QJsonValue(QJsonValue::Null)) << QStringList() << u"app: "_s + unavailable;
        QTest::newRow("text holding JSON") << QVariant(QString::fromUtf8(answer({item(a, u"壁纸"_s)})))
                                           << QStringList{a + QStringLiteral("|壁纸")} << QString();
        QTest::newRow("text holding code 429")
            << QVariant(QStringLiteral(R"({"code":429})")) << QStringList() << u"app: "_s + tooFrequent;
        // A bare number is valid JSON but not an object, so it ends as unavailable and not as "not
        // JSON".
        QTest::newRow("text holding a number")
            << QVariant(QStringLiteral("7")) << QStringList() << u"app: "_s + unavailable;
        QTest::newRow("text not JSON")
            << QVariant(QStringLiteral("<html>")) << QStringList() << "format: Response is not JSON";
        QTest::newRow("empty text") << QVariant(QString()) << QStringList() << "format: Response is not JSON";
    }
    void parse()
    {
        QFETCH(QVariant, body);
        QFETCH(QStringList, records);
        QFETCH(QString, failure);
        // Picks the form of HttpBody by the stored type: QString rows go in as text, QJsonValue
        // rows as decoded JSON.
        const HttpBody input = body.metaType() == QMetaType::fromType<QString>()
                                   ? HttpBody(body.toString())
                                   : HttpBody(body.value<QJsonValue>());
        QStringList actual;
        QString actualFailure;
        try {
            actual = summary(QorvApi::parse(input));
        } catch (...) {
            actualFailure = describe(std::current_exception());
        }
        // Failure first: when parse throws against expectation, the report names the exception and
        // not just a shorter list.
        QCOMPARE(actualFailure, failure);
        QCOMPARE(actual, records);
    }

    // Passes data as a single object and mixes a string width with a numeric height, both of which
    // have to be read. The id comes from the address as sent, capitals included.
    void parseGivesFromApiRecords()
    {
        const auto records = QorvApi::parse(QJsonValue(
            QJsonObject{{QStringLiteral("code"), 200},
                        {QStringLiteral("data"),
                         QJsonObject{{QStringLiteral("url"), QStringLiteral("HTTPS://img.example/A.jpg")},
                                     {QStringLiteral("width"), QStringLiteral("1920")},
                                     {QStringLiteral("height"), 1080}}}}));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].id(), Wallpaper::idFor(QStringLiteral("HTTPS://img.example/A.jpg")));
        QCOMPARE(records[0].source(), QStringLiteral("QORV"));
        QCOMPARE(records[0].width(), 1920);
        QCOMPARE(records[0].height(), 1080);
        QVERIFY(!records[0].localPath());
    }

    void fetchFailures_data()
    {
        QTest::addColumn<TestResponse>("response");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("coolDown");

        const QString network = QStringLiteral("http: 网络连接失败，请检查网络后重试。");
        const QString format = QStringLiteral("format: ");
        QTest::newRow("HTTP 429") << TestResponse::json(QByteArrayLiteral(R"({"code":429})"), 429)
                                  << QStringLiteral("http: 请求过于频繁，请稍后再试。") << true;
        QTest::newRow("HTTP 503") << TestResponse::text("down", 503)
                                  << QStringLiteral("http: 壁纸来源暂时不可用，请稍后重试。") << false;
        // 404 and 500 share the text of a broken connection, while 429 and 503 have their own.
        QTest::newRow("HTTP 404") << TestResponse::text("missing", 404) << network << false;
        QTest::newRow("HTTP 500") << TestResponse::withStatus(500) << network << false;
        // The lambda is called on the spot, so the row can set closeAfter on a json response.
        QTest::newRow("connection closed mid-body") << [] {
            TestResponse r = TestResponse::json(answer({item(QStringLiteral("https://img.example/a.jpg"))}));
            r.closeAfter = 12;
            return r;
        }() << network << false;
        // The HTTP status is fine here and the code inside the body reports the limit. It starts
        // the cool-down just as an HTTP 429 does.
        QTest::newRow("body code 429 as JSON")
            << TestResponse::json(QByteArrayLiteral(R"({"code":429})")) << u"app: "_s + tooFrequent << true;
        // The same body sent as text gives the same message but starts no cool-down.
        QTest::newRow("body code 429 as text")
            << TestResponse::text(R"({"code":429})") << u"app: "_s + tooFrequent << false;
        QTest::newRow("body code 503")
            << TestResponse::json(QByteArrayLiteral(R"({"code":503})")) << u"app: "_s + unavailable << false;
        QTest::newRow("body not an object")
            << TestResponse::json(QByteArrayLiteral("[]")) << u"app: "_s + unavailable << false;
        QTest::newRow("empty JSON body")
            << TestResponse::json(QByteArray()) << u"app: "_s + unavailable << false;
        QTest::newRow("text not JSON")
            << TestResponse::text("<html></html>") << format + u"Response is not JSON"_s << false;
        QTest::newRow("JSON type, broken JSON") << TestResponse::json(QByteArrayLiteral(R"({"code":200,)"))
                                                << format + u"Response is not JSON"_s << false;
        QTest::newRow("data of the wrong type")
            << TestResponse::json(QByteArrayLiteral(R"({"code":200,"data":1})")) << format + u"Invalid data"_s
            << false;
        QTest::newRow("only unusable items")
            << TestResponse::json(answer({item(QStringLiteral("mailto:x@example.com"))}))
            << format + u"No valid image URLs"_s << false;
    }
    // Makes two calls per row: the first meets the routed failure, the second shows whether the
    // API now refuses by itself.
    void fetchFailures()
    {
        QFETCH(TestResponse, response);
        QFETCH(QString, failure);
        QFETCH(bool, coolDown);
        _server->route(QStringLiteral("/api.php"), response);

        QCOMPARE(outcome(_api->fetch({}, QString(), QString(), resolution)), failure);
        QCOMPARE(_server->requestCount(), 1);

        // The next call, once the spacing has passed, is refused at once during a cool-down.
        _clock->advance(2s);
        // The server answers well from here on, so a tooFrequent from the second call has to come
        // from the API's own cool-down.
        _server->route(QStringLiteral("/api.php"),
                       TestResponse::json(answer({item(QStringLiteral("https://img.example/a.jpg"))})));
        QCOMPARE(outcome(_api->fetch({}, QString(), QString(), resolution)),
                 coolDown ? u"app: "_s + tooFrequent : QStringLiteral("ok"));
        QCOMPARE(_server->requestCount(), coolDown ? 1 : 2);
    }

    void receiveTimeoutAndRefusedConnection()
    {
        // The manual clock is not advanced in this test, so the timeout has to run on real time;
        // 400 ms keeps the wait short.
        _api->http().setTimeouts({.connect = 400ms, .send = 400ms, .receive = 400ms});
        TestResponse silent;
        silent.stallBeforeHead = true;
        _server->route(QStringLiteral("/api.php"), silent);
        QCOMPARE(outcome(_api->fetch({}, QString(), QString(), resolution)),
                 QStringLiteral("http: 网络连接失败，请检查网络后重试。"));

        const QUrl url = _server->url(QStringLiteral("/api.php"));
        _server.reset(); // nothing listens there any more
        // A new API has no earlier request to keep its distance from, so the call goes out at once
        // although the clock stands still.
        QorvApi api(url, _clock);
        QCOMPARE(outcome(api.fetch({}, QString(), QString(), resolution)),
                 QStringLiteral("http: 网络连接失败，请检查网络后重试。"));
    }

    // Timeline on the manual clock: first request at 0 ms, second call at 500 ms, still waiting at
    // 1999 ms, second request at 2000 ms.
    void spacesRequestsTwoSecondsApart()
    {
        QList<ManualClock::TimePoint> sent;
        connect(_server.get(), &TestHttpServer::requestReceived, this, [&] { sent.append(_clock->now()); });
        velvane::test::await(_api->fetch({}, QString(), QString(), resolution));

        _clock->advance(500ms);
        // The task starts running when fetch is called, so its wait is registered with the clock
        // before the task is awaited.
        auto second = _api->fetch({}, QString(), QString(), resolution);
        QCOMPARE(_clock->pendingSleeps(), 1);
        _clock->advance(1499ms);
        // Gives a request sent too early the chance to reach the server before the count is
        // checked.
        QCoreApplication::processEvents();
        QCOMPARE(_clock->pendingSleeps(), 1);
        QCOMPARE(_server->requestCount(), 1);
        _clock->advance(1ms);
        velvane::test::await(std::move(second));

        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[1] - sent[0], 2000ms);

        // A call more than 2 s after the last request leaves at once.
        _clock->advance(2001ms);
        // The clock is at 4001 ms and the last request left at 2000 ms, so there is nothing to
        // wait for.
        auto third = _api->fetch({}, QString(), QString(), resolution);
        QCOMPARE(_clock->pendingSleeps(), 0);
        velvane::test::await(std::move(third));
        QCOMPARE(_server->requestCount(), 3);
    }

    // Walks up to the limit from below: refused at 30 s and at 59.999 s, allowed at 60 s.
    void coolDownLastsSixtySeconds()
    {
        _server->route(QStringLiteral("/api.php"), TestResponse::withStatus(429));
        QCOMPARE(outcome(_api->fetch({}, QString(), QString(), resolution)),
                 QStringLiteral("http: 请求过于频繁，请稍后再试。"));
        _server->route(QStringLiteral("/api.php"),
                       TestResponse::json(answer({item(QStringLiteral("https://img.example/a.jpg"))})));

        _clock->advance(30s);
        // Refused before the arguments are even checked.
        QCOMPARE(outcome(_api->fetch({}, QStringLiteral("bogus"), cjk(200), QStringLiteral("x"))),
                 u"app: "_s + tooFrequent);
        _clock->advance(30s - 1ms);
        QCOMPARE(outcome(_api->fetch({}, QString(), QString(), resolution)), u"app: "_s + tooFrequent);
        // Refusal is immediate: no call is parked until the cool-down ends.
        QCOMPARE(_clock->pendingSleeps(), 0);
        QCOMPARE(_server->requestCount(), 1);

        _clock->advance(1ms);
        // Also shows that the two refused calls did not extend the cool-down; it still ends 60 s
        // after the 429.
        QCOMPARE(outcome(_api->fetch({}, QString(), QString(), resolution)), QStringLiteral("ok"));
        QCOMPARE(_server->requestCount(), 2);
    }

    void cancelDuringSpacingSendsNothing()
    {
        velvane::test::await(_api->fetch({}, QString(), QString(), resolution));
        auto token = std::make_shared<velvane::CancelToken>();
        auto second = _api->fetch(token, QString(), QString(), resolution);
        QCOMPARE(_clock->pendingSleeps(), 1);
        token->cancel(QStringLiteral("superseded"));
        // Time runs to the end of the spacing, so a call that ignored the token would send now.
        _clock->advance(2s);
        // outcome would give just the message; kind and reason need the exception itself.
        try {
            velvane::test::await(std::move(second));
            QFAIL("the cancelled call succeeded");
        } catch (const HttpFailure& failure) {
            QCOMPARE(failure.kind(), HttpFailure::Kind::Cancellation);
            QCOMPARE(failure.reason(), QStringLiteral("superseded"));
        }
        QCOMPARE(_server->requestCount(), 1);

        // The cancelled call did not count as a request: the next one leaves at once.
        auto third = _api->fetch({}, QString(), QString(), resolution);
        QCOMPARE(_clock->pendingSleeps(), 0);
        velvane::test::await(std::move(third));
    }

    void cancelDuringBodyIsCancellation()
    {
        TestResponse slow = TestResponse::json(answer({item(QStringLiteral("https://img.example/a.jpg"))}));
        // The answer stops partway, which keeps the call open until the token ends it.
        slow.stallAfter = 10;
        _server->route(QStringLiteral("/api.php"), slow);
        auto token = std::make_shared<velvane::CancelToken>();
        // The token is the context object of both the connection and the timer, so neither fires
        // once it is gone. The 100 ms give the first part of the answer time to arrive.
        connect(_server.get(), &TestHttpServer::requestReceived, token.get(),
                [&] { QTimer::singleShot(100ms, token.get(), [&] { token->cancel(); }); });
        QCOMPARE(outcome(_api->fetch(token, QString(), QString(), resolution)),
                 QStringLiteral("http: 操作已取消。"));
        // The server learns of the closed connection through the event loop, so the check is
        // retried instead of made once.
        QTRY_COMPARE(_server->openConnections(), 0);
    }

    // The task belongs to the test and outlives the API, so it has to end with a failure instead
    // of hanging. Two moments are covered: waiting for an answer and waiting out the spacing.
    void destroyedWhileInFlight()
    {
        TestResponse silent;
        silent.stallBeforeHead = true;
        _server->route(QStringLiteral("/api.php"), silent);
        auto task = _api->fetch({}, QString(), QString(), resolution);
        const auto destroyer =
            connect(_server.get(), &TestHttpServer::requestReceived, this, [&] { _api.reset(); });
        QCOMPARE(outcome(std::move(task)), QStringLiteral("http: 网络连接失败，请检查网络后重试。"));
        QVERIFY(!_api);
        // Otherwise the next request would destroy the API created below as well.
        disconnect(destroyer);

        // Destroyed during the spacing wait: the call ends without sending.
        _api = std::make_unique<QorvApi>(_server->url(QStringLiteral("/api.php")), _clock);
        _server->route(QStringLiteral("/api.php"),
                       TestResponse::json(answer({item(QStringLiteral("https://img.example/a.jpg"))})));
        velvane::test::await(_api->fetch({}, QString(), QString(), resolution));
        auto waiting = _api->fetch({}, QString(), QString(), resolution);
        _api.reset();
        _clock->advance(2s);
        QCOMPARE(outcome(std::move(waiting)), QStringLiteral("http: 网络连接失败，请检查网络后重试。"));
        // The silent request and the good one make two; the waiting call adds none.
        QCOMPARE(_server->requestCount(), 2);
    }

    // The variable is consulted on each call: the result changes within one process once it is
    // unset.
    void endpointFromEnvironment()
    {
        qputenv("VELVANE_SERVICE_URL", "http://127.0.0.1:9/api.php");
        QCOMPARE(QorvApi::defaultEndpoint(), QUrl(QStringLiteral("http://127.0.0.1:9/api.php")));
        qunsetenv("VELVANE_SERVICE_URL");
        QCOMPARE(QorvApi::defaultEndpoint().scheme(), QStringLiteral("https"));
        QCOMPARE(QorvApi::defaultEndpoint().path(), QStringLiteral("/api.php"));
    }

private:
    std::unique_ptr<TestHttpServer> _server;
    // Shared because the same clock is also handed to the extra QorvApi objects that two tests
    // create.
    std::shared_ptr<ManualClock> _clock;
    std::unique_ptr<QorvApi> _api;
};

// Provides an application object without a GUI, so the tests have an event loop but need no
// display.
QTEST_GUILESS_MAIN(TestQorvApi)
#include "test_qorv_api.moc"
