/*
 * Drives DesktopChannel from the caller's end: method calls travel through a BinaryMessenger, the
 * channel turns them into platform calls, and RecordingPlatform writes those down as strings and
 * answers as the test tells it to. Most tests compare both the reply and the full call log, so a
 * refusal must also happen at the right step. The two data tables send one call per row on a fresh
 * Fixture. The other tests cover queued calls, an answer that is dropped, the DesktopService
 * client, the built-in website address, and pictures rendered to real files.
 */
#include "data/desktop_service.h"
#include "domain/app_failure.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "host/desktop_channel.h"
#include "tests/host/recording_platform.h"
#include "tests/support/await.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace velvane;
using test::RecordingPlatform;

namespace {

// Passed to the channel by Fixture, so the openUrl entries are checked against a known address
// instead of the one from the build.
const QString Site = QStringLiteral("https://site.test/");
// The space, the non-ASCII letters and the emoji, which takes two UTF-16 units, must come through
// the messenger unchanged, or the path would not match its entry in kinds and the expected log.
const QString Image = QStringLiteral("/pictures/壁纸 😀.png");
const QString Folder = QStringLiteral("/pictures");
// The host names the system that failed.
#ifdef Q_OS_WIN
const QString WallpaperFailed = QStringLiteral("Windows could not set the wallpaper.");
#else
const QString WallpaperFailed = QStringLiteral("The desktop could not set the wallpaper.");
#endif

// Builds the string-keyed map that a call carries. Rows use it directly when a key has to be
// missing or misnamed, which pathArgs and wallpaperArgs cannot express.
QVariantMap args(std::initializer_list<std::pair<QString, QVariant>> entries)
{
    QVariantMap map;
    for (const auto& [key, value] : entries)
        map.insert(key, value);
    return map;
}

QVariant pathArgs(QVariant path)
{
    return args({{QStringLiteral("path"), std::move(path)}});
}

QVariant wallpaperArgs(QVariant path, QVariant fit)
{
    return args({{QStringLiteral("path"), std::move(path)}, {QStringLiteral("fit"), std::move(fit)}});
}

// Turns a plain literal into a QString variant, so the fit arrives as text. A call such as
// wallpaperArgs(Image, 4) still picks the overload above and sends a number.
QVariant wallpaperArgs(QVariant path, const char* fit)
{
    return wallpaperArgs(std::move(path), QVariant(QString::fromUtf8(fit)));
}

// QString keeps the characters after the NUL, but an interface that takes zero-terminated text
// would stop at "/pictures/a" and act on another file. The channel is expected to refuse such a
// path before it reaches the platform.
QString withNul()
{
    return QStringLiteral("/pictures/a") + QChar(u'\0') + QStringLiteral(".png");
}

// Member order matters: the channel and the caller are built from the messenger, and the channel
// from the platform, so those two come first and are destroyed last. The platform is shared, which
// lets a test change outcomes and read the log after the channel has been given it.
struct Fixture
{
    BinaryMessenger messenger;
    std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
    DesktopChannel channel{messenger, platform, Site};
    // The two ends have only the messenger in common, so this name has to be the one
    // DesktopChannel serves.
    MethodChannel caller{QStringLiteral("qorv/desktop"), messenger};

    Fixture()
    {
        // Only the kind is registered; no such file needs to exist on disk. A path left out of
        // kinds, such as /nowhere, is the one that gets missing_file.
        platform->kinds.insert(Image, PathKind::File);
        platform->kinds.insert(Folder, PathKind::Directory);
    }
};

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot it is named after.
class TestDesktopChannel : public QObject
{
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void callsRunOneAtATime();
    void droppedPlatformAnswerStillReplies();
    void serviceRaisesReplies();
    void websiteIsBuiltIn();
    void screensReplies_data();
    void screensReplies();
    void mixedFitsAreRenderedWhereThePositionIsGlobal();
};

// Each row is one call with its expected reply and platform log. Together the rows fix the order
// of checks: the path must be usable text, then it must exist, then its kind must suit the method,
// and the fit is judged last. A log that stops early shows which check ended the call.
void TestDesktopChannel::replies_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariant>("arguments");
    // Makes the website, path and wallpaper outcomes all fail; the row's method decides which one
    // is met.
    QTest::addColumn<bool>("platformFails");
    // Switched on in some rows and off in others, so that replies are checked for both kinds of
    // platform answer.
    QTest::addColumn<bool>("answerLater");
    QTest::addColumn<QString>("reply"); // "ok", "not implemented" or the error code
    QTest::addColumn<QString>("message");
    // An invalid QVariant here means that the error must carry no details.
    QTest::addColumn<QVariant>("details");
    QTest::addColumn<QStringList>("calls");

    const QString invalidPath = QStringLiteral("Invalid file path.");
    const QString missing = QStringLiteral("File or directory does not exist.");
    const QString wallpaperFailed = WallpaperFailed;
    const QString kindOfImage = QStringLiteral("pathKind ") + Image;
    // An empty log: the call must be answered without touching the platform.
    const QStringList none;

    QTest::newRow("website") << "openWebsite" << QVariant() << false << false << "ok"
                             << "" << QVariant() << QStringList{QStringLiteral("openUrl ") + Site};
    QTest::newRow("website ignores arguments")
        << "openWebsite" << pathArgs(Image) << false << true << "ok"
        << "" << QVariant() << QStringList{QStringLiteral("openUrl ") + Site};
    QTest::newRow("website fails") << "openWebsite" << QVariant() << true << false << "open_failed"
                                   << "Unable to open browser." << QVariant()
                                   << QStringList{QStringLiteral("openUrl ") + Site};
    // Method names are matched exactly, case included. This row, the next and the empty name must
    // all end as not implemented, not as an error with a code.
    QTest::newRow("lower-case name") << "openwebsite" << QVariant() << false << false << "not implemented"
                                     << "" << QVariant() << none;
    QTest::newRow("other name") << "setwallpaper" << wallpaperArgs(Image, "fill") << false << false
                                << "not implemented"
                                << "" << QVariant() << none;
    QTest::newRow("empty name") << "" << QVariant() << false << false << "not implemented"
                                << "" << QVariant() << none;

    // The list holds a good path, but the channel looks for a map with the key "path", so a list
    // counts as having none.
    QTest::newRow("open list arguments") << "openPath" << QVariant(QVariantList{Image}) << false << false
                                         << "invalid_path" << invalidPath << QVariant() << none;
    QTest::newRow("open no arguments")
        << "openPath" << QVariant() << false << false << "invalid_path" << invalidPath << QVariant() << none;
    QTest::newRow("open missing key")
        << "openPath" << QVariant(args({{QStringLiteral("file"), Image}})) << false << false << "invalid_path"
        << invalidPath << QVariant() << none;
    // QVariant would gladly turn 42 into the text "42", and the bytes of the next row into the
    // right path. Both must be refused, so the type has to be checked before any conversion.
    QTest::newRow("open path not text") << "openPath" << pathArgs(42) << false << false << "invalid_path"
                                        << invalidPath << QVariant() << none;
    QTest::newRow("open path as bytes") << "openPath" << pathArgs(Image.toUtf8()) << false << false
                                        << "invalid_path" << invalidPath << QVariant() << none;
    QTest::newRow("open empty path") << "openPath" << pathArgs(QString()) << false << false << "invalid_path"
                                     << invalidPath << QVariant() << none;
    QTest::newRow("open path with NUL") << "openPath" << pathArgs(withNul()) << false << false
                                        << "invalid_path" << invalidPath << QVariant() << none;
    // A QString cannot carry broken UTF-8, so the raw bytes go in a MalformedText. The byte ff
    // never occurs in valid UTF-8, and the dot after it ends the hex escape.
    QTest::newRow("open invalid UTF-8")
        << "openPath" << pathArgs(QVariant::fromValue(MalformedText{QByteArray("/pictures/\xff.png")}))
        << false << false << "invalid_path" << invalidPath << QVariant() << none;
    // The kind lookup is logged but no openPath follows: the platform is not asked to open what it
    // could not find.
    QTest::newRow("open missing") << "openPath" << pathArgs(QStringLiteral("/nowhere")) << false << false
                                  << "missing_file" << missing << QVariant()
                                  << QStringList{QStringLiteral("pathKind /nowhere")};
    QTest::newRow("open directory") << "openPath" << pathArgs(Folder) << false << true << "ok"
                                    << "" << QVariant()
                                    << QStringList{QStringLiteral("pathKind ") + Folder,
                                                   QStringLiteral("openPath ") + Folder};
    QTest::newRow("open file") << "openPath" << pathArgs(Image) << false << false << "ok"
                               << "" << QVariant()
                               << QStringList{kindOfImage, QStringLiteral("openPath ") + Image};
    // The lookup succeeds and the opening itself fails, so both calls are logged. The reply has
    // its own message and, unlike a failed wallpaper, no details.
    QTest::newRow("open fails") << "openPath" << pathArgs(Image) << true << false << "open_failed"
                                << "Unable to open file or directory." << QVariant()
                                << QStringList{kindOfImage, QStringLiteral("openPath ") + Image};

    // Both arguments are bad: the path is empty and there is no fit at all. The path is judged
    // first, so the reply is invalid_path and the log stays empty.
    QTest::newRow("set bad path before missing fit")
        << "setWallpaper" << pathArgs(QString()) << false << false << "invalid_path" << invalidPath
        << QVariant() << none;
    QTest::newRow("set list arguments")
        << "setWallpaper" << QVariant(QVariantList{Image, QStringLiteral("fill")}) << false << false
        << "invalid_path" << invalidPath << QVariant() << none;
    // C0 AF is an overlong form of the slash, which strict UTF-8 decoding refuses. A lenient
    // decoder would turn it into "/".
    QTest::newRow("set invalid UTF-8")
        << "setWallpaper"
        << wallpaperArgs(QVariant::fromValue(MalformedText{QByteArray("\xc0\xaf")}), QStringLiteral("fill"))
        << false << false << "invalid_path" << invalidPath << QVariant() << none;
    QTest::newRow("set path with NUL") << "setWallpaper" << wallpaperArgs(withNul(), "fill") << false << false
                                       << "invalid_path" << invalidPath << QVariant() << none;
    // "Fill" would be refused as well, but the file is looked up before the fit is read, so
    // missing_file wins.
    QTest::newRow("set missing before bad fit")
        << "setWallpaper" << wallpaperArgs(QStringLiteral("/nowhere"), "Fill") << false << false
        << "missing_file" << missing << QVariant() << QStringList{QStringLiteral("pathKind /nowhere")};
    // The same folder is fine for openPath. Here its kind is looked up and then refused, with
    // invalid_path but a message of its own.
    QTest::newRow("set directory") << "setWallpaper" << wallpaperArgs(Folder, "fill") << false << true
                                   << "invalid_path"
                                   << "Wallpaper must be an image file." << QVariant()
                                   << QStringList{QStringLiteral("pathKind ") + Folder};
    // Near misses: wrong case, empty, a trailing space and another spelling. The fit is neither
    // trimmed nor case-folded, and it is refused only after the file has been found, hence the one
    // pathKind entry.
    for (const char* fit : {"Fill", "", "FILL", "fill ", "centre"}) {
        QTest::addRow("set fit \"%s\"", fit)
            << "setWallpaper" << wallpaperArgs(Image, QString::fromUtf8(fit)) << false << false
            << "invalid_fit"
            << "Unsupported wallpaper position." << QVariant() << QStringList{kindOfImage};
    }
    QTest::newRow("set fit missing") << "setWallpaper" << pathArgs(Image) << false << false << "invalid_fit"
                                     << "Unsupported wallpaper position." << QVariant()
                                     << QStringList{kindOfImage};
    // 4 is the very number that "fill" becomes, yet the caller must send the name and not the
    // number.
    QTest::newRow("set fit not text")
        << "setWallpaper" << wallpaperArgs(Image, 4) << false << false << "invalid_fit"
        << "Unsupported wallpaper position." << QVariant() << QStringList{kindOfImage};
    // The names a caller may send and the number each becomes in the platform's log. The screens
    // table relies on the same numbers after the @ sign.
    const QList<std::pair<const char*, int>> fits{{"fill", 4}, {"fit", 3}, {"stretch", 2}, {"center", 0}};
    for (const auto& [fit, position] : fits) {
        // Even positions are answered later, so fill, stretch and center take that way and fit the
        // other. Chaining arg() works because Image has no percent sign, which the second call
        // could take for a marker.
        QTest::addRow("set %s", fit) << "setWallpaper" << wallpaperArgs(Image, QString::fromUtf8(fit))
                                     << false << (position % 2 == 0) << "ok"
                                     << "" << QVariant()
                                     << QStringList{
                                            kindOfImage,
                                            QStringLiteral("setWallpaper %1 %2").arg(Image).arg(position),
                                            QStringLiteral("wallpaperDone ") + Image};
    }
    // 0x80040154 is 2147746132 unsigned; less 4294967296 it is the signed -2147221164 expected
    // here. wallpaperDone is logged after a failure too, just as after a success.
    QTest::newRow("set fails") << "setWallpaper" << wallpaperArgs(Image, "fit") << true << true
                               << "wallpaper_failed" << wallpaperFailed << QVariant(qlonglong(-2147221164))
                               << QStringList{kindOfImage, QStringLiteral("setWallpaper %1 3").arg(Image),
                                              QStringLiteral("wallpaperDone ") + Image};
}

void TestDesktopChannel::replies()
{
    QFETCH(QString, method);
    QFETCH(QVariant, arguments);
    QFETCH(bool, platformFails);
    QFETCH(bool, answerLater);
    QFETCH(QString, reply);
    QFETCH(QString, message);
    QFETCH(QVariant, details);
    QFETCH(QStringList, calls);

    // A new fixture for each row, so no outcome or log entry leaks into the next.
    Fixture f;
    f.platform->answerLater = answerLater;
    if (platformFails) {
        f.platform->openUrlOutcome = PlatformOutcome::failure();
        f.platform->openPathOutcome = PlatformOutcome::failure();
        // The cast to 32 bits makes the code negative before it is widened. Widened directly, it
        // would stay 2147746132 and not match the details in the table.
        f.platform->wallpaperOutcome = PlatformOutcome::failure(std::int64_t(std::int32_t(0x80040154)));
    }
    const MethodReply answer = test::await(f.caller.invokeMethod(method, arguments));

    // Compares order and number as well as content, so a repeated lookup fails the row just as a
    // missing one does.
    QCOMPARE(f.platform->calls, calls);
    if (reply == u"ok") {
        QVERIFY(answer.isSuccess());
        // Success carries no value: these methods only report that they are done.
        QVERIFY(!answer.value().isValid());
    } else if (reply == u"not implemented") {
        QVERIFY(answer.isNotImplemented());
    } else {
        QVERIFY(answer.isError());
        QCOMPARE(answer.errorCode(), reply);
        QCOMPARE(answer.errorMessage().value_or(QString()), message);
        // QVariant compares numbers by value, so an int and a qlonglong can be equal. The type is
        // therefore compared on its own first.
        QCOMPARE(answer.errorDetails().userType(), details.userType());
        QCOMPARE(answer.errorDetails(), details);
    }
}

// Sends three calls before waiting for any, while the platform answers late. Were they not queued,
// the website or the second picture's lookup could appear in the log before the first
// wallpaperDone. The first call also fails, which must not hold up the others.
void TestDesktopChannel::callsRunOneAtATime()
{
    Fixture f;
    f.platform->answerLater = true;
    const QString other = QStringLiteral("/pictures/b.png");
    f.platform->kinds.insert(other, PathKind::File);
    // A failure made from text instead of a number: the details must then arrive as a string.
    f.platform->wallpaperOutcome = PlatformOutcome::failure(std::string("gsettings: No such schema"));

    auto first = f.caller.invokeMethod(QStringLiteral("setWallpaper"), wallpaperArgs(Image, "fill"));
    auto second = f.caller.invokeMethod(QStringLiteral("openWebsite"));
    auto third = f.caller.invokeMethod(QStringLiteral("setWallpaper"), wallpaperArgs(other, "center"));
    // All three calls are already on their way, so the order of these waits does not decide the
    // order in which they run.
    const MethodReply a = test::await(std::move(first));
    const MethodReply b = test::await(std::move(second));
    const MethodReply c = test::await(std::move(third));

    QCOMPARE(a.errorCode(), QStringLiteral("wallpaper_failed"));
    QCOMPARE(a.errorDetails(), QVariant(QStringLiteral("gsettings: No such schema")));
    QVERIFY(b.isSuccess());
    QCOMPARE(c.errorCode(), QStringLiteral("wallpaper_failed"));
    // Each call ran to its end before the next began.
    QCOMPARE(f.platform->calls,
             (QStringList{QStringLiteral("pathKind ") + Image, QStringLiteral("setWallpaper %1 4").arg(Image),
                          QStringLiteral("wallpaperDone ") + Image, QStringLiteral("openUrl ") + Site,
                          QStringLiteral("pathKind ") + other, QStringLiteral("setWallpaper %1 0").arg(other),
                          QStringLiteral("wallpaperDone ") + other}));
}

void TestDesktopChannel::droppedPlatformAnswerStillReplies()
{
    Fixture f;
    // The platform lets go of the wallpaper request without answering. The caller must still get
    // an error, reply_dropped, instead of waiting for ever.
    f.platform->dropWallpaper = true;
    const MethodReply dropped =
        test::await(f.caller.invokeMethod(QStringLiteral("setWallpaper"), wallpaperArgs(Image, "fill")));
    QCOMPARE(dropped.errorCode(), QStringLiteral("reply_dropped"));
    // The queue goes on.
    QVERIFY(test::await(f.caller.invokeMethod(QStringLiteral("openWebsite"))).isSuccess());
}

// Uses DesktopService as the client in place of the bare caller. Where the caller gets an error
// reply, the service throws a PlatformFailure with the same code, message and details.
void TestDesktopChannel::serviceRaisesReplies()
{
    Fixture f;
    // As a signed number 0x80070005 is 2147942405 - 4294967296 = -2147024891, the value expected
    // in the details below. Only the wallpaper outcome fails, so the website and the folder still
    // open.
    f.platform->wallpaperOutcome = PlatformOutcome::failure(std::int64_t(std::int32_t(0x80070005)));
    DesktopService service(f.messenger);

    test::await(service.openWebsite());
    test::await(service.openPath(Folder));
    try {
        test::await(service.setWallpaper(Image, QStringLiteral("stretch")));
        QFAIL("no failure");
    } catch (const PlatformFailure& failure) {
        QCOMPARE(failure.code(), QStringLiteral("wallpaper_failed"));
        QCOMPARE(failure.message(), std::optional<QString>(WallpaperFailed));
        QCOMPARE(failure.details(), QVariant(qlonglong(-2147024891)));
        // std::current_exception() holds the failure only while it is being handled, so this check
        // has to stay inside the catch block.
        QCOMPARE(failureMessage(std::current_exception()), WallpaperFailed);
    }
    try {
        // The service does not check the fit itself: "Fill" travels to the channel, which looks up
        // the file and then refuses.
        test::await(service.setWallpaper(Image, QStringLiteral("Fill")));
        QFAIL("no failure");
    } catch (const PlatformFailure& failure) {
        QCOMPARE(failure.code(), QStringLiteral("invalid_fit"));
    }
    // One lookup for each of the two setWallpaper calls, the second included although its fit was
    // bad.
    QCOMPARE(f.platform->calls.count(QStringLiteral("pathKind ") + Image), 2);

    // The module's per-screen set arrives as the platform's.
    QList<WallpaperItem> items{{QStringLiteral("DP-1"), Image, QStringLiteral("fit")}};
    // The same outcome also governs setWallpapers, so the failure set above has to be cleared
    // first.
    f.platform->wallpaperOutcome = PlatformOutcome::success();
    test::await(service.setWallpapers(QStringLiteral("screens"), items));
    QCOMPARE(f.platform->calls.last(), QStringLiteral("setWallpapers screens DP-1=%1@3").arg(Image));
}

void TestDesktopChannel::websiteIsBuiltIn()
{
    // QStringLiteral needs a literal, so the macro must expand to a quoted string.
    QCOMPARE(DesktopChannel::defaultWebsiteUrl(), QStringLiteral(VELVANE_WEBSITE_URL));
    QVERIFY(DesktopChannel::defaultWebsiteUrl().startsWith(u"https://"));
}

namespace {

// One entry of the "items" list. For a span the screen is an empty string, since the picture
// belongs to no single screen.
QVariantMap item(const QString& screen, const QString& path, const QString& fit)
{
    return args(
        {{QStringLiteral("screen"), screen}, {QStringLiteral("path"), path}, {QStringLiteral("fit"), fit}});
}

QVariant screensArgs(const QString& mode, QVariant items)
{
    return args({{QStringLiteral("mode"), mode}, {QStringLiteral("items"), std::move(items)}});
}

} // namespace

// The rows fix this order of checks: the mode, the shape of the list with its screen names, the
// text of all paths, and then for each item its kind followed by its fit. Up to the path texts the
// log must stay empty.
void TestDesktopChannel::screensReplies_data()
{
    QTest::addColumn<QVariant>("arguments");
    QTest::addColumn<QString>("reply"); // "ok" or the error code
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("calls");

    const QString other = QStringLiteral("/pictures/b.png");
    const QString kindOfImage = QStringLiteral("pathKind ") + Image;
    const QString invalidScreens = QStringLiteral("Invalid screen list.");
    const QStringList none;
    // A good pair that other rows reuse or spoil in one place. Its fits differ, so the log must
    // show @4 for DP-1 and @3 for HDMI-1.
    const QVariantList two{item(QStringLiteral("DP-1"), Image, QStringLiteral("fill")),
                           item(QStringLiteral("HDMI-1"), other, QStringLiteral("fit"))};

    QTest::newRow("no mode") << QVariant(args({{QStringLiteral("items"), two}})) << "invalid_mode"
                             << "Unsupported wallpaper mode." << none;
    QTest::newRow("mode in capitals") << screensArgs(QStringLiteral("Span"), two) << "invalid_mode"
                                      << "Unsupported wallpaper mode." << none;
    // A bare list has no "mode" to read, and the mode is read first, so the complaint is about the
    // mode and not about the screens.
    QTest::newRow("not a map") << QVariant(two) << "invalid_mode"
                               << "Unsupported wallpaper mode." << none;
    QTest::newRow("no items") << QVariant(args({{QStringLiteral("mode"), QStringLiteral("screens")}}))
                              << "invalid_screens" << invalidScreens << none;
    // An empty list is treated like a missing one, not as a request with nothing to do.
    QTest::newRow("empty items") << screensArgs(QStringLiteral("screens"), QVariantList())
                                 << "invalid_screens" << invalidScreens << none;
    QTest::newRow("item not a map") << screensArgs(QStringLiteral("screens"), QVariantList{Image})
                                    << "invalid_screens" << invalidScreens << none;
    QTest::newRow("screen without a name")
        << screensArgs(QStringLiteral("screens"),
                       QVariantList{item(QString(), Image, QStringLiteral("fill"))})
        << "invalid_screens" << invalidScreens << none;
    // Picture and fit differ between the two entries, but a screen may be named only once; neither
    // entry wins.
    QTest::newRow("screen named twice")
        << screensArgs(QStringLiteral("screens"),
                       QVariantList{two[0], item(QStringLiteral("DP-1"), other, QStringLiteral("fit"))})
        << "invalid_screens" << invalidScreens << none;
    // The reverse of the rule for "screens": there each item needs a name, while a span must not
    // have one.
    QTest::newRow("span names a screen") << screensArgs(QStringLiteral("span"), QVariantList{two[0]})
                                         << "invalid_screens" << invalidScreens << none;
    QTest::newRow("span of two") << screensArgs(QStringLiteral("span"),
                                                QVariantList{item(QString(), Image, QStringLiteral("fill")),
                                                             item(QString(), other, QStringLiteral("fill"))})
                                 << "invalid_screens" << invalidScreens << none;
    // Paths are read before any is looked at, then each item is checked in turn.
    QTest::newRow("second path bad")
        << screensArgs(QStringLiteral("screens"),
                       QVariantList{two[0], item(QStringLiteral("HDMI-1"), withNul(), QStringLiteral("fit"))})
        << "invalid_path"
        << "Invalid file path." << none;
    // The first item passes, so its lookup is logged before the second one fails. "Fit" is wrong
    // too, but the missing file is found first.
    QTest::newRow("second file missing")
        << screensArgs(QStringLiteral("screens"),
                       QVariantList{two[0], item(QStringLiteral("HDMI-1"), QStringLiteral("/nowhere"),
                                                 QStringLiteral("Fit"))})
        << "missing_file"
        << "File or directory does not exist."
        << QStringList{kindOfImage, QStringLiteral("pathKind /nowhere")};
    QTest::newRow("directory") << screensArgs(QStringLiteral("span"),
                                              QVariantList{item(QString(), Folder, QStringLiteral("fill"))})
                               << "invalid_path"
                               << "Wallpaper must be an image file."
                               << QStringList{QStringLiteral("pathKind ") + Folder};
    // "tile" is refused before the second picture is looked up, so the log holds one lookup and
    // not two.
    QTest::newRow("bad fit before the next file")
        << screensArgs(QStringLiteral("screens"),
                       QVariantList{item(QStringLiteral("DP-1"), Image, QStringLiteral("tile")), two[1]})
        << "invalid_fit"
        << "Unsupported wallpaper position." << QStringList{kindOfImage};
    // All items go to the platform in a single call, after every file has been looked up.
    QTest::newRow("screens")
        << screensArgs(QStringLiteral("screens"), two) << "ok"
        << ""
        << QStringList{kindOfImage, QStringLiteral("pathKind ") + other,
                       QStringLiteral("setWallpapers screens DP-1=%1@4 HDMI-1=%2@3").arg(Image, other)};
    // Nothing stands before the equals sign because a span has no screen name; "center" becomes 0.
    QTest::newRow("span") << screensArgs(QStringLiteral("span"),
                                         QVariantList{item(QString(), Image, QStringLiteral("center"))})
                          << "ok"
                          << ""
                          << QStringList{kindOfImage, QStringLiteral("setWallpapers span =%1@0").arg(Image)};
    QTest::newRow("fails") << screensArgs(QStringLiteral("screens"), QVariantList{two[0]})
                           << "wallpaper_failed" << WallpaperFailed
                           << QStringList{kindOfImage,
                                          QStringLiteral("setWallpapers screens DP-1=%1@4").arg(Image)};
}

void TestDesktopChannel::screensReplies()
{
    QFETCH(QVariant, arguments);
    QFETCH(QString, reply);
    QFETCH(QString, message);
    QFETCH(QStringList, calls);

    Fixture f;
    // Needed by the rows that use the second picture; without it they would end in missing_file.
    f.platform->kinds.insert(QStringLiteral("/pictures/b.png"), PathKind::File);
    f.platform->answerLater = true;
    // The table has no column for a failing platform: the expected code itself switches the
    // failure on.
    if (reply == u"wallpaper_failed")
        f.platform->wallpaperOutcome = PlatformOutcome::failure(std::string("no picture for monitor DP-1"));
    const MethodReply answer = test::await(f.caller.invokeMethod(QStringLiteral("setWallpapers"), arguments));

    QCOMPARE(f.platform->calls, calls);
    if (reply == u"ok") {
        QVERIFY(answer.isSuccess());
        QVERIFY(!answer.value().isValid());
    } else {
        QVERIFY(answer.isError());
        QCOMPARE(answer.errorCode(), reply);
        QCOMPARE(answer.errorMessage().value_or(QString()), message);
        if (reply == u"wallpaper_failed")
            QCOMPARE(answer.errorDetails(), QVariant(QStringLiteral("no picture for monitor DP-1")));
    }
}

// One position for all screens (as on Windows): each screen's picture is drawn at the screen's
// size with its own fit, and the desktop is asked for fill, under a fresh name every time.
void TestDesktopChannel::mixedFitsAreRenderedWhereThePositionIsGlobal()
{
    // Declared before the fixture and so removed after it: the folder outlives the channel that
    // writes its pictures there.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 200 × 100: left half red, right half blue.
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The temporary painter ends with this statement, so the picture is finished before it is
    // saved.
    QPainter(&picture).fillRect(100, 0, 100, 100, Qt::blue);
    const QString source = dir.filePath(QStringLiteral("two halves.png"));
    QVERIFY(picture.save(source));

    Fixture f;
    f.platform->kinds.insert(source, PathKind::File);
    // Tells the channel that the desktop keeps one position for all screens, which is what makes
    // it render the pictures itself.
    f.platform->perScreenPositions = false;
    f.channel.setRenderDirectory(dir.filePath(QStringLiteral("rendered")));
    // Sizes are given before scaling: the second screen is 300 × 100 at scale 2, so its picture
    // must have 600 × 200 pixels. DISPLAY3, asked for below, is not listed.
    f.channel.setScreens([] {
        return QList<ScreenArea>{{QStringLiteral("\\\\.\\DISPLAY1"), QRect(0, 0, 400, 400), 1.0},
                                 {QStringLiteral("\\\\.\\DISPLAY2"), QRect(400, 0, 300, 100), 2.0}};
    });
    const QVariant arguments =
        screensArgs(QStringLiteral("screens"),
                    QVariantList{item(QStringLiteral("\\\\.\\DISPLAY1"), source, QStringLiteral("fit")),
                                 item(QStringLiteral("\\\\.\\DISPLAY2"), source, QStringLiteral("stretch")),
                                 item(QStringLiteral("\\\\.\\DISPLAY3"), source, QStringLiteral("fill"))});
    const MethodReply answer = test::await(f.caller.invokeMethod(QStringLiteral("setWallpapers"), arguments));
    QVERIFY(answer.isSuccess());

    const QString last = f.platform->calls.last();
    QVERIFY2(last.startsWith(u"setWallpapers screens "), qPrintable(last));
    // The screen that is not attached is left out; both others are shown with fill.
    const QStringList items = last.mid(QStringLiteral("setWallpapers screens ").size()).split(u' ');
    QCOMPARE(items.size(), 2);
    QVERIFY(items[0].startsWith(u"\\\\.\\DISPLAY1=") && items[0].endsWith(u"@4"));
    QVERIFY(items[1].startsWith(u"\\\\.\\DISPLAY2=") && items[1].endsWith(u"@4"));
    // Takes what lies between the first = and the next @, so "DISPLAY1=/tmp/a.png@4" gives
    // "/tmp/a.png". This, and the split at spaces above, need a folder whose path has none of
    // these characters.
    const auto fileOf = [](const QString& entry) { return entry.section(u'=', 1).section(u'@', 0, 0); };
    const QImage fitted(fileOf(items[0]));
    const QImage stretched(fileOf(items[1]));
    // Fit: 400 × 200 in the middle of 400 × 400, black above and below.
    QCOMPARE(fitted.size(), QSize(400, 400));
    // The scale is the smaller of 400/200 and 400/100, that is 2, so the picture covers rows 100
    // to 299 and the colours meet at column 200. Row 50 lies above it.
    QCOMPARE(QColor(fitted.pixel(100, 200)), QColor(Qt::red));
    QCOMPARE(QColor(fitted.pixel(300, 200)), QColor(Qt::blue));
    QCOMPARE(QColor(fitted.pixel(200, 50)), QColor(Qt::black));
    // Stretch over the screen's pixels: 600 × 200 at scale 2.
    QCOMPARE(stretched.size(), QSize(600, 200));
    // The colours meet at column 300. One point is near the bottom and one near the top, so the
    // whole height must be covered; a picture drawn with fit would end before column 500.
    QCOMPARE(QColor(stretched.pixel(100, 190)), QColor(Qt::red));
    QCOMPARE(QColor(stretched.pixel(500, 10)), QColor(Qt::blue));

    // The next set gets new names, and the pictures it replaced are gone.
    QVERIFY(test::await(f.caller.invokeMethod(QStringLiteral("setWallpapers"), arguments)).isSuccess());
    const QString next = f.platform->calls.last();
    QVERIFY(!next.contains(fileOf(items[0])));
    // The old files may go only after the reply has arrived, so this check and the next are
    // retried for a while. Two files must remain, one for each attached screen, not four.
    QTRY_VERIFY(!QFile::exists(fileOf(items[0])));
    QTRY_COMPARE(QDir(dir.filePath(QStringLiteral("rendered"))).entryList(QDir::Files).size(), 2);
}

// The test class is defined in a .cpp file, so its moc output has to be included here for the
// Q_OBJECT code to be linked.
QTEST_MAIN(TestDesktopChannel)
#include "test_desktop_channel.moc"
