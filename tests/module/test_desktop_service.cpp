/*
 * Runs DesktopService against a fake host and a fake login item and checks what crosses each
 * boundary. Wallpaper, website and path calls travel through a BinaryMessenger to the host, which
 * logs the call and answers with a preset reply, while startup calls go to the login item and
 * leave the channel untouched. Errors from either side come back as exceptions, which
 * expectFailure catches by type so that their contents can be compared. Each test builds its own
 * messenger and service, messenger first, so that it outlives the service using it.
 */
#include "data/desktop_service.h"
#include "data/login_item.h"
#include "domain/app_failure.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "tests/support/await.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>

using namespace velvane;

namespace {

// Each operation logs itself first, then may throw, and only then changes `registered`. A failing
// call therefore still appears in `calls` but leaves the state as it was.
class FakeLoginItem : public LoginItem
{
public:
    bool registered = false;
    bool fail = false;
    QStringList calls;

    QCoro::Task<bool> isRegistered() override
    {
        calls << QStringLiteral("query");
        check();
        co_return registered;
    }
    QCoro::Task<> registerAtLogin() override
    {
        calls << QStringLiteral("register");
        check();
        registered = true;
        co_return;
    }
    QCoro::Task<> unregisterAtLogin() override
    {
        calls << QStringLiteral("unregister");
        check();
        registered = false;
        co_return;
    }

private:
    // The throw happens inside a coroutine body, so it is kept in the task and rethrown when the
    // task is awaited, not at the call itself.
    void check() const
    {
        if (fail)
            throw FileSystemFailure(QStringLiteral("Writing"), QStringLiteral("/x"));
    }
};

// The host end of the channel: records each call and answers with `reply`.
struct Host
{
    // Must stay declared before `channel`, whose initializer takes it: members are built in
    // declaration order.
    BinaryMessenger messenger;
    MethodChannel channel{QStringLiteral("qorv/desktop"), messenger};
    QList<MethodCall> calls;
    MethodReply reply = MethodReply::success();

    Host()
    {
        // The handler captures `this`, so a Host must not be copied or moved once built. It reads
        // `reply` at the time of each call, which lets a test change the answer between two calls.
        channel.setMethodCallHandler([this](MethodCall call, MethodResult result) {
            calls << call;
            result.answer(reply);
        });
    }
};

// Awaits the task and returns a copy of the caught failure. An exception of another type passes
// through and fails the test, and a task that ends normally raises runtime_error, so a missing
// failure cannot go unnoticed. The task is created before the try block, so only errors delivered
// through the task count.
template <typename Failure, typename T> Failure expectFailure(QCoro::Task<T> task)
{
    try {
        test::await(std::move(task));
    } catch (const Failure& failure) {
        return failure;
    }
    throw std::runtime_error("the expected failure was not raised");
}

} // namespace

class TestDesktopService : public QObject
{
    Q_OBJECT

private slots:
    void setWallpaperSendsBothTexts_data();
    void setWallpaperSendsBothTexts();
    void otherCallsSendTheirArguments();
    void errorReplyRaisesPlatformFailure();
    void notImplementedRaisesItsOwnFailure();
    void serviceMayGoAwayDuringACall();
    void bookmarksDoNothing();
    void startupGoesThroughTheLoginItem();
    void configureStartupBindsThisProgram();
    void unboundStartupFails();
};

void TestDesktopService::setWallpaperSendsBothTexts_data()
{
    QTest::addColumn<QString>("fit");
    // The capitalised and the empty value are there because the service has to forward the text as
    // given, without checking or normalising it. The quotes in the row name keep the empty case
    // readable.
    for (const char* fit : {"fill", "fit", "stretch", "center", "Fill", ""})
        QTest::addRow("\"%s\"", fit) << QString::fromUtf8(fit);
}

void TestDesktopService::setWallpaperSendsBothTexts()
{
    QFETCH(QString, fit);
    Host host;
    DesktopService service(host.messenger, std::make_shared<FakeLoginItem>());
    // Non-ASCII characters and a space show that the path arrives without being escaped or
    // re-encoded.
    const QString path = QStringLiteral("/media/壁纸/a b.png");
    test::await(service.setWallpaper(path, fit));

    QCOMPARE(host.calls.size(), 1);
    QCOMPARE(host.calls.first().method, QStringLiteral("setWallpaper"));
    const QVariant arguments = host.calls.first().arguments;
    QCOMPARE(arguments.typeId(), QMetaType::QVariantMap);
    const QVariantMap map = arguments.toMap();
    // QVariantMap keeps its keys sorted, so "fit" comes before "path" whatever the order of
    // insertion.
    QCOMPARE(map.keys(), (QStringList{QStringLiteral("fit"), QStringLiteral("path")}));
    // The types are checked on their own because toString() would also convert other types to
    // matching text.
    QCOMPARE(map.value(QStringLiteral("path")).typeId(), QMetaType::QString);
    QCOMPARE(map.value(QStringLiteral("fit")).typeId(), QMetaType::QString);
    QCOMPARE(map.value(QStringLiteral("path")).toString(), path);
    QCOMPARE(map.value(QStringLiteral("fit")).toString(), fit);
}

void TestDesktopService::otherCallsSendTheirArguments()
{
    Host host;
    // A success value that nobody asked for must not disturb calls that return nothing.
    host.reply = MethodReply::success(QStringLiteral("ignored value"));
    DesktopService service(host.messenger, std::make_shared<FakeLoginItem>());
    test::await(service.openWebsite());
    test::await(service.openPath(QStringLiteral("/home/u/Downloads/Wallpapers")));

    QCOMPARE(host.calls.size(), 2);
    QCOMPARE(host.calls.at(0).method, QStringLiteral("openWebsite"));
    // A call without arguments sends an invalid QVariant, not an empty map.
    QVERIFY(!host.calls.at(0).arguments.isValid());
    QCOMPARE(host.calls.at(1).method, QStringLiteral("openPath"));
    QVariantMap path;
    path.insert(QStringLiteral("path"), QStringLiteral("/home/u/Downloads/Wallpapers"));
    QCOMPARE(host.calls.at(1).arguments, QVariant(path));
}

void TestDesktopService::errorReplyRaisesPlatformFailure()
{
    Host host;
    host.reply =
        MethodReply::error(QStringLiteral("invalid_fit"), QStringLiteral("Unsupported wallpaper position."),
                           qlonglong(-2147221164));
    DesktopService service(host.messenger, std::make_shared<FakeLoginItem>());

    // The refusal comes from the host's reply, not from the service. Code, message and details
    // must all survive the trip, and the message is also what failureMessage() shows.
    const auto failure = expectFailure<PlatformFailure>(
        service.setWallpaper(QStringLiteral("/a.png"), QStringLiteral("Fill")));
    QCOMPARE(failure.code(), QStringLiteral("invalid_fit"));
    QCOMPARE(failure.message(), std::optional<QString>(QStringLiteral("Unsupported wallpaper position.")));
    QCOMPARE(failure.details(), QVariant(qlonglong(-2147221164)));
    QCOMPARE(failureMessage(std::make_exception_ptr(failure)),
             QStringLiteral("Unsupported wallpaper position."));

    host.reply = MethodReply::error(QStringLiteral("open_failed"), QStringLiteral("Unable to open browser."));
    QCOMPARE(expectFailure<PlatformFailure>(service.openWebsite()).code(), QStringLiteral("open_failed"));
    QCOMPARE(expectFailure<PlatformFailure>(service.openPath(QStringLiteral("/x"))).code(),
             QStringLiteral("open_failed"));
}

void TestDesktopService::notImplementedRaisesItsOwnFailure()
{
    BinaryMessenger messenger; // no host answers this channel
    DesktopService service(messenger, std::make_shared<FakeLoginItem>());
    // A failed QCOMPARE returns only from this lambda, so the remaining calls are still checked
    // while the test is marked as failed.
    const auto check = [](const NotImplementedFailure& failure) {
        QCOMPARE(failureMessage(std::make_exception_ptr(failure)), QStringLiteral("操作未完成，请重试。"));
    };
    check(expectFailure<NotImplementedFailure>(service.openWebsite()));
    check(expectFailure<NotImplementedFailure>(service.openPath(QStringLiteral("/x"))));
    check(expectFailure<NotImplementedFailure>(
        service.setWallpaper(QStringLiteral("/x"), QStringLiteral("fill"))));
}

// The service is destroyed between starting the call and awaiting it, so the rest of the coroutine
// must not depend on the service object.
void TestDesktopService::serviceMayGoAwayDuringACall()
{
    Host host;
    auto service = std::make_unique<DesktopService>(host.messenger, std::make_shared<FakeLoginItem>());
    auto call = service->setWallpaper(QStringLiteral("/a.png"), QStringLiteral("fill"));
    service.reset();
    test::await(std::move(call));
    QCOMPARE(host.calls.size(), 1);
}

void TestDesktopService::bookmarksDoNothing()
{
    Host host;
    auto login = std::make_shared<FakeLoginItem>();
    DesktopService service(host.messenger, login);
    // A null and a filled argument give the same outcome: no bookmark is returned, and neither the
    // host nor the login item hears of it.
    for (const QString& path : {QString(), QStringLiteral("/home/u/Downloads")})
        QCOMPARE(test::await(service.createSecurityScopedBookmark(path)), std::optional<QString>());
    for (const QString& bookmark : {QString(), QStringLiteral("bookmark")})
        test::await(service.restoreSecurityScopedBookmark(bookmark));
    QVERIFY(host.calls.isEmpty());
    QVERIFY(login->calls.isEmpty());
}

void TestDesktopService::startupGoesThroughTheLoginItem()
{
    Host host;
    auto login = std::make_shared<FakeLoginItem>();
    DesktopService service(host.messenger, login);
    service.configureStartup();

    QCOMPARE(test::await(service.startupEnabled()), false);
    test::await(service.setStartup(true));
    QCOMPARE(test::await(service.startupEnabled()), true);
    test::await(service.setStartup(false));
    QCOMPARE(test::await(service.startupEnabled()), false);
    // The log proves that one service call makes exactly one login item call; registering, for
    // instance, is not preceded by a query.
    QCOMPARE(login->calls,
             (QStringList{QStringLiteral("query"), QStringLiteral("register"), QStringLiteral("query"),
                          QStringLiteral("unregister"), QStringLiteral("query")}));

    // From here the fake throws, and its failure must reach the caller with its type unchanged.
    login->fail = true;
    expectFailure<FileSystemFailure>(service.setStartup(true));
    expectFailure<FileSystemFailure>(service.startupEnabled());
    QVERIFY(host.calls.isEmpty());
}

void TestDesktopService::configureStartupBindsThisProgram()
{
    Host host;
    auto login = std::make_shared<FakeLoginItem>();
    DesktopService service(host.messenger, login);
    QVERIFY(!login->isBound());
    service.configureStartup();
    QVERIFY(login->isBound());
    QCOMPARE(login->appName(), QStringLiteral("Velvane"));
    QCOMPARE(login->command(), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    // canonicalFilePath() is empty for a file that does not exist, so the comparison above could
    // hold between two empty strings; this check rules that out.
    QVERIFY(QFileInfo(login->command()).isAbsolute());
}

// Without configureStartup() there is no program to register, so reading and both ways of writing
// raise GeneralFailure.
void TestDesktopService::unboundStartupFails()
{
    Host host;
    DesktopService service(host.messenger); // the system's own facility, not yet bound
    expectFailure<GeneralFailure>(service.startupEnabled());
    expectFailure<GeneralFailure>(service.setStartup(true));
    expectFailure<GeneralFailure>(service.setStartup(false));
}

QTEST_GUILESS_MAIN(TestDesktopService)
#include "test_desktop_service.moc"
