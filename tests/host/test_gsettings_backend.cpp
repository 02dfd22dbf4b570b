/*
 * Checks the GSettings wallpaper backend by letting it run the real gsettings tool and then
 * reading the stored keys back with the same tool. Before each test a temporary directory and an
 * environment are made that send the writes to a keyfile in that directory, and writer and reader
 * share that environment. Some tests call the backend directly, one goes through the Linux
 * platform object, and one starts at the method channel to follow a failure from the tool's
 * message up to the caller's error details. The work is asynchronous, so each test waits for the
 * outcome before it looks at keys or links.
 */
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "host/desktop_channel.h"
#include "host/linux/gsettings_backend.h"
#include "host/linux/linux_desktop_platform.h"
#include "host/linux/program_run.h"
#include "tests/support/await.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace velvane;
using velvane::test::readFile;

namespace {

// The text of a GVariant string as gsettings prints it.
QString unquote(const QString& printed)
{
    // The tool ends its output with a line break, which would otherwise hide the closing quote.
    const QString s = printed.trimmed();
    // Needs at least two characters, because front() must not be called on an empty string and a
    // lone quote would match itself as both ends. Anything else comes back inside a marker, so the
    // comparison in the test fails and shows the raw output.
    if (s.size() < 2 || (s.front() != u'\'' && s.front() != u'"') || s.back() != s.front())
        return QStringLiteral("<not a string: ") + s + u'>';
    QString out;
    // Runs from 1 to size - 2, which leaves out the enclosing quotes.
    for (qsizetype i = 1; i < s.size() - 1; ++i) {
        QChar c = s.at(i);
        // The bound keeps a backslash just before the closing quote from swallowing that quote.
        // For the printed text 'it\'s' the backslash is dropped and the quote after it is kept,
        // giving it's.
        if (c == u'\\' && i + 1 < s.size() - 1) {
            c = s.at(++i);
            if (c == u'u') {
                out += QChar(char16_t(s.mid(i + 1, 4).toUShort(nullptr, 16)));
                i += 4;
                continue;
            }
            if (c == u'n')
                c = u'\n';
            else if (c == u't')
                c = u'\t';
        }
        out += c;
    }
    return out;
}

// Replaces the whole content, since WriteOnly truncates an existing file. The QFile closes and
// flushes when it leaves scope, so the bytes can be read by others once this returns.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

// Tests of what ends up in the settings store. _dir and _env are rebuilt for each test, so a test
// may change _env freely without affecting the next one.
class TestGsettingsBackend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyFitIsStored_data();
    void everyFitIsStored();
    void missingSchemaFails();
    void samePathShowsNewContent();
    void failureReachesTheChannel();

private:
    // Reads one string key through the gsettings tool. A failed run gives a marked text with the
    // reason instead of a value, so a comparison against it fails with the cause in view.
    QString get(const QString& schema, const QString& key);
    QString picturePath() const;

    // Holds the keyfile, the picture and the links of one test; they are deleted along with it.
    std::unique_ptr<QTemporaryDir> _dir;
    // Handed to the code under test and to the reading tool alike. If the two differed, get would
    // look into another store than the one written.
    QProcessEnvironment _env;
};

void TestGsettingsBackend::initTestCase()
{
    // A skip in initTestCase skips the test functions of the whole class, not just this one.
    if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
        QSKIP("gsettings is not installed (scripts/deps installs it)");
}

void TestGsettingsBackend::init()
{
    // Each test writes into its own keyfile: a fresh config directory, no bus, no display.
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    // Starts from the real environment because the installed schemas are found through its data
    // directories; missingSchemaFails shows what happens without them. Only the storage place and
    // the session's connections are changed.
    _env = QProcessEnvironment::systemEnvironment();
    _env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    _env.insert(QStringLiteral("XDG_CONFIG_HOME"), _dir->filePath(QStringLiteral("config")));
    _env.remove(QStringLiteral("DISPLAY"));
    _env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // The directory has to exist first, as opening a file for writing does not create it.
    QDir().mkpath(_dir->filePath(QStringLiteral("pictures")));
    writeFile(picturePath(), "first");
}

void TestGsettingsBackend::cleanup()
{
    _dir.reset();
}

QString TestGsettingsBackend::picturePath() const
{
    // Puts an apostrophe, double quotes, spaces, non-ASCII letters, a dollar sign and a backslash
    // into one name. Each has a meaning in a shell, in GVariant text or in a URL, so a missing or
    // doubled escape on the way to the store changes the path read back.
    return _dir->filePath(QStringLiteral("pictures/it's \"壁纸\" $HOME\\x.png"));
}

QString TestGsettingsBackend::get(const QString& schema, const QString& key)
{
    QStringList arguments;
    arguments << QStringLiteral("get") << schema << key;
    // gsettings prints in the locale's charset; read back in UTF-8 whatever the test runs under
    // (only the reading: the value is written under the caller's own locale).
    QProcessEnvironment readEnv = _env;
    readEnv.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    const ProgramResult run = test::await(runProgram(QStringLiteral("gsettings"), arguments, readEnv));
    if (!run.succeeded())
        return QStringLiteral("<failed: ") + run.failureText(QStringLiteral("gsettings")) + u'>';
    return unquote(QString::fromUtf8(run.standardOutput));
}

void TestGsettingsBackend::everyFitIsStored_data()
{
    // The enums travel through the data table as int and are cast back in the test, so they need
    // not be registered with Qt's meta-type system.
    QTest::addColumn<int>("schema");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("option");
    // Pairs each position with the picture-options word expected for it; Fill, for example, must
    // be stored as zoom. The same words are expected of all three schemas.
    const QList<std::tuple<const char*, WallpaperPosition, const char*>> fits{
        {"fill", WallpaperPosition::Fill, "zoom"},
        {"fit", WallpaperPosition::Fit, "scaled"},
        {"stretch", WallpaperPosition::Stretch, "stretched"},
        {"center", WallpaperPosition::Center, "centered"}};
    const QList<std::pair<const char*, GsettingsBackend::Schema>> schemas{
        {"gnome", GsettingsBackend::Schema::Gnome},
        {"cinnamon", GsettingsBackend::Schema::Cinnamon},
        {"mate", GsettingsBackend::Schema::Mate}};
    // Crosses three schemas with four fits, which makes twelve rows with names such as "gnome
    // fill" or "mate center".
    for (const auto& [schemaName, schema] : schemas) {
        for (const auto& [fitName, position, option] : fits)
            QTest::addRow("%s %s", schemaName, fitName)
                << int(schema) << int(position) << QString::fromUtf8(option);
    }
}

void TestGsettingsBackend::everyFitIsStored()
{
    QFETCH(int, schema);
    QFETCH(int, position);
    QFETCH(QString, option);
    const auto which = GsettingsBackend::Schema(schema);
    // The id is asked of the backend, so this test checks the keys below it and not the id itself.
    // samePathShowsNewContent spells out the GNOME id.
    const QString id = GsettingsBackend::schemaId(which);

    GsettingsBackend backend(which, _env);
    const BackendOutcome outcome = test::await(backend.apply(picturePath(), WallpaperPosition(position)));
    QVERIFY2(outcome.ok, qPrintable(outcome.systemMessage));

    // The tool was awaited above, so the key already holds its final value here.
    QCOMPARE(get(id, QStringLiteral("picture-options")), option);
    // The MATE schema takes a plain file path under a key of its own, while the other two take a
    // file address. There is no address to check, hence the early return.
    if (which == GsettingsBackend::Schema::Mate) {
        QCOMPARE(get(id, QStringLiteral("picture-filename")), picturePath());
        return;
    }
    const QString uri = get(id, QStringLiteral("picture-uri"));
    QVERIFY2(uri.startsWith(u"file:///"), qPrintable(uri));
    // StrictMode refuses an address in which a space, a double quote or a backslash was left
    // unencoded, whereas the default mode would quietly repair it. A refused address yields an
    // empty path, so this line checks the encoding as well as the path.
    QCOMPARE(QUrl(uri, QUrl::StrictMode).toLocalFile(), picturePath());
    // GNOME keeps a separate picture for its dark style. Both keys must hold the same address, or
    // the wallpaper would depend on the chosen style.
    if (which == GsettingsBackend::Schema::Gnome)
        QCOMPARE(get(id, QStringLiteral("picture-uri-dark")), uri);
}

void TestGsettingsBackend::missingSchemaFails()
{
    // Without the system's data directories no schema is installed.
    QTemporaryDir empty;
    // Changes only this test's environment; init builds a new one for the next test.
    _env.insert(QStringLiteral("XDG_DATA_DIRS"), empty.path());
    for (const auto schema : {GsettingsBackend::Schema::Gnome, GsettingsBackend::Schema::Cinnamon,
                              GsettingsBackend::Schema::Mate}) {
        GsettingsBackend backend(schema, _env);
        const BackendOutcome outcome = test::await(backend.apply(picturePath(), WallpaperPosition::Fill));
        QVERIFY(!outcome.ok);
        // Being told of the failure is not enough: the message must carry the tool's own reason.
        // Case is ignored so that the exact wording matters less.
        QVERIFY2(outcome.systemMessage.contains(u"schema", Qt::CaseInsensitive),
                 qPrintable(outcome.systemMessage));
    }
}

void TestGsettingsBackend::samePathShowsNewContent()
{
    // The variable is a colon-separated list, so GNOME has to be recognised when it is not the
    // first entry.
    _env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("ubuntu:GNOME"));
    const QString links = _dir->filePath(QStringLiteral("links"));
    // The options are the environment, the directory for the links and the D-Bus connection, which
    // this desktop does without.
    LinuxDesktopPlatform platform({_env, links, std::nullopt});
    const QString schema = QStringLiteral("org.gnome.desktop.background");

    QStringList shown;
    for (const QByteArray& content : {QByteArray("first"), QByteArray("second")}) {
        // The path stays the same in both rounds and only the bytes behind it change, just as when
        // a user overwrites a picture.
        writeFile(picturePath(), content);
        std::optional<PlatformOutcome> outcome;
        // The callback writes into a local of this round by reference, so the round must not end
        // before the answer is in. The wait below runs the event loop for up to 20 seconds to let
        // it arrive.
        platform.setWallpaper(picturePath().toStdU16String(), WallpaperPosition::Fit,
                              [&](PlatformOutcome o) { outcome = o; });
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 20000);
        QVERIFY(outcome->ok);

        // The stored address must lead into the link directory and not to the user's picture, yet
        // reading through it must give the content of this round.
        const QString path = QUrl(get(schema, QStringLiteral("picture-uri"))).toLocalFile();
        QCOMPARE(QFileInfo(path).absolutePath(), QDir(links).absolutePath());
        QCOMPARE(readFile(path), content);
        // Only the picture on screen is kept.
        QCOMPARE(QDir(links).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
        shown << path;
    }
    // A new name each time, so the desktop cannot serve the old picture from its cache.
    QVERIFY(shown.at(0) != shown.at(1));
}

// Takes the longest route: a call on the method channel, the desktop channel, the platform and the
// backend. An empty data directory makes the last step fail, and the reply must bring back both
// the fixed error code and the tool's reason in the details.
void TestGsettingsBackend::failureReachesTheChannel()
{
    QTemporaryDir empty;
    _env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    _env.insert(QStringLiteral("XDG_DATA_DIRS"), empty.path());
    const QString links = _dir->filePath(QStringLiteral("links"));
    BinaryMessenger messenger;
    DesktopChannel channel(messenger, std::make_shared<LinuxDesktopPlatform>(
                                          LinuxDesktopPlatform::Options{_env, links, std::nullopt}));
    QVariantMap arguments;
    arguments.insert(QStringLiteral("path"), picturePath());
    arguments.insert(QStringLiteral("fit"), QStringLiteral("fill"));
    const MethodReply reply = test::await(MethodChannel(DesktopChannel::channelName(), messenger)
                                              .invokeMethod(QStringLiteral("setWallpaper"), arguments));
    QCOMPARE(reply.errorCode(), QStringLiteral("wallpaper_failed"));
    QVERIFY2(reply.errorDetails().toString().contains(u"schema", Qt::CaseInsensitive),
             qPrintable(reply.errorDetails().toString()));
    // The link made for this attempt is gone again.
    QCOMPARE(QDir(links).entryList(QDir::Files), QStringList());
}

// Runs with a core application only, so no display is needed. The moc include below is required
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestGsettingsBackend)
#include "test_gsettings_backend.moc"
