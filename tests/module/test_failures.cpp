/*
 * Checks which sentence the user sees for each sort of exception, and that a CancelToken fires
 * once and keeps its first reason. The table rows carry ready-made exception_ptr values, built
 * directly by the `http` helper or captured from real throwing code by `caught`. One test function
 * then passes each of them to the free function failureMessage() and compares the text. The token
 * test reuses `caught` and ends in the same function, which ties cancelling to the sentence shown
 * for it.
 */
#include "domain/app_failure.h"
#include "domain/wallpaper.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <stdexcept>

using namespace velvane;

// Lets an exception_ptr be stored as a column of a QtTest data table.
Q_DECLARE_METATYPE(std::exception_ptr)

namespace {

// Without a status the failure carries no response at all, as when a request never got an answer.
std::exception_ptr http(HttpFailure::Kind kind, std::optional<int> status = std::nullopt)
{
    std::optional<HttpResponseInfo> response;
    if (status)
        response = HttpResponseInfo{*status, {}, {}};
    return std::make_exception_ptr(HttpFailure(kind, QString(), response));
}

// Returns whatever the call throws, including things that are not std::exception, or null if it
// returns normally.
template <typename Call> std::exception_ptr caught(Call call)
{
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The fallback for HTTP failures that have no sentence of their own; kGeneral is the one for
// everything that no other rule covers.
const QString kNetwork = QStringLiteral("网络连接失败，请检查网络后重试。");
const QString kGeneral = QStringLiteral("操作未完成，请重试。");

} // namespace

class TestFailures : public QObject
{
    Q_OBJECT

private slots:
    void failureMessage_data()
    {
        using K = HttpFailure::Kind;
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<QString>("expected");

        QTest::newRow("app failure") << std::make_exception_ptr(
                                            AppFailure(QStringLiteral("无法读取该图片。")))
                                     << QStringLiteral("无法读取该图片。");
        QTest::newRow("429") << http(K::BadResponse, 429) << QStringLiteral("请求过于频繁，请稍后再试。");
        QTest::newRow("503") << http(K::BadResponse, 503)
                             << QStringLiteral("壁纸来源暂时不可用，请稍后重试。");
        // The status tests come before the kind.
        QTest::newRow("cancellation with 429")
            << http(K::Cancellation, 429) << QStringLiteral("请求过于频繁，请稍后再试。");
        // Having a response is not enough to change the text: 404 and 500 fall back to the network
        // sentence, unlike 429 and 503.
        QTest::newRow("404") << http(K::BadResponse, 404) << kNetwork;
        QTest::newRow("500") << http(K::BadResponse, 500) << kNetwork;
        QTest::newRow("cancellation") << http(K::Cancellation) << QStringLiteral("操作已取消。");
        QTest::newRow("connection timeout") << http(K::ConnectionTimeout) << kNetwork;
        QTest::newRow("send timeout") << http(K::SendTimeout) << kNetwork;
        QTest::newRow("receive timeout") << http(K::ReceiveTimeout) << kNetwork;
        QTest::newRow("connection error") << http(K::ConnectionError) << kNetwork;
        QTest::newRow("other") << http(K::Other) << kNetwork;
        QTest::newRow("file system") << std::make_exception_ptr(FileSystemFailure(QStringLiteral("copy"),
                                                                                  QStringLiteral("/missing")))
                                     << QStringLiteral("文件无法读写，请检查文件是否存在以及目录权限。");
        QTest::newRow("platform with message") << std::make_exception_ptr(PlatformFailure(
                                                      QStringLiteral("wallpaper_failed"),
                                                      QStringLiteral("Windows could not set the wallpaper.")))
                                               << QStringLiteral("Windows could not set the wallpaper.");
        // The platform's own message is shown when there is one. Without it a fixed sentence is
        // used, and the internal code stays out of the text.
        QTest::newRow("platform without message")
            << std::make_exception_ptr(PlatformFailure(QStringLiteral("wallpaper_failed")))
            << QStringLiteral("系统操作失败，请重试。");
        QTest::newRow("format") << std::make_exception_ptr(FormatFailure(QStringLiteral("Invalid data")))
                                << QStringLiteral("返回的图片数据格式不正确，请稍后重试。");
        // The call runs while the table is being built. If fromApi() accepted the ftp address,
        // `caught` would give null and the row would fail with the general sentence.
        QTest::newRow("invalid image url") << caught([] {
            Wallpaper::fromApi(QJsonObject{{QStringLiteral("url"), QStringLiteral("ftp://x/y")}});
        }) << QStringLiteral("返回的图片数据格式不正确，请稍后重试。");
        QTest::newRow("general") << std::make_exception_ptr(
                                        GeneralFailure(QStringLiteral("decoder rejected")))
                                 << kGeneral;
        // The method name inside the failure must not leak into the sentence.
        QTest::newRow("not implemented")
            << std::make_exception_ptr(NotImplementedFailure(QStringLiteral("setWallpaper"))) << kGeneral;
        QTest::newRow("std exception") << std::make_exception_ptr(std::runtime_error("boom")) << kGeneral;
        // A thrown int matches no class in the hierarchy, so failureMessage() needs a handler that
        // takes any type.
        QTest::newRow("not an exception") << std::make_exception_ptr(42) << kGeneral;
        // Rethrowing a null exception_ptr is undefined behaviour, so null has to be recognised
        // before anything is rethrown.
        QTest::newRow("no value") << std::exception_ptr() << kGeneral;
    }

    void failureMessage()
    {
        QFETCH(std::exception_ptr, failure);
        QFETCH(QString, expected);
        // The namespace is needed because this slot has the same name and would hide the free
        // function.
        QCOMPARE(velvane::failureMessage(failure), expected);
    }

    void cancelTokenCancelsOnce()
    {
        CancelToken token;
        QSignalSpy spy(&token, &CancelToken::cancelled);
        QVERIFY(!token.isCancelled());
        token.throwIfCancelled(); // does nothing yet

        token.cancel(QStringLiteral("Image too large"));
        // The second call must neither emit again nor replace the reason, so listeners and later
        // readers of the token see the same cause.
        token.cancel(QStringLiteral("second reason"));
        QCOMPARE(spy.count(), 1);
        QVERIFY(token.isCancelled());
        QCOMPARE(token.failure().kind(), HttpFailure::Kind::Cancellation);
        QCOMPARE(token.failure().reason(), QStringLiteral("Image too large"));
        QVERIFY(!token.failure().response());

        const std::exception_ptr thrown = caught([&] { token.throwIfCancelled(); });
        // Has to come before the rethrow below, which requires a non-null pointer.
        QVERIFY(thrown);
        try {
            std::rethrow_exception(thrown);
        } catch (const HttpFailure& f) {
            QCOMPARE(f.reason(), QStringLiteral("Image too large"));
        }
        QCOMPARE(velvane::failureMessage(thrown), QStringLiteral("操作已取消。"));
    }
};

QTEST_GUILESS_MAIN(TestFailures)
#include "test_failures.moc"
