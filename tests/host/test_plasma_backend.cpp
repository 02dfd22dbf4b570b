/*
 * Checks the Plasma backend by receiving the desktop script it sends over D-Bus and examining the
 * text without running it. A private bus carries two connections: one exports a fake shell under
 * Plasma's service name, the other is given to the code under test. The fake keeps each script and
 * can answer with an error, so the tests can check the fill mode, the encoding of the path and the
 * reporting of failures. Bus and fake shell are shared by the whole class, and the fake is cleared
 * before each test.
 */
#include "host/linux/linux_desktop_platform.h"
#include "host/linux/plasma_backend.h"
#include "tests/support/await.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace velvane;

// Stands in for plasmashell: records each script and answers as told.
class FakePlasmaShell : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.PlasmaShell")
public:
    // Scripts in order of arrival; tests use the size to check how many calls were made.
    QStringList scripts;
    // Empty means success; any other text is sent back as the D-Bus error message.
    QString failWith;

public slots:
    QString evaluateScript(const QString& script)
    {
        scripts << script;
        // The error reply takes the place of the normal one, so the empty string returned below is
        // then not sent.
        if (!failWith.isEmpty())
            sendErrorReply(QDBusError::Failed, failWith);
        return {};
    }
};

namespace {

// The text of the script's image literal, its \u escapes undone.
QString imageOf(const QString& script)
{
    const QRegularExpression literal(
        QStringLiteral("^var image = '([^'\"\\\\]*(?:\\\\u[0-9a-f]{4}[^'\"\\\\]*)*)';$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = literal.match(script);
    if (!match.hasMatch())
        return QStringLiteral("<no literal>");
    const QString body = match.captured(1);
    QString text;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body.at(i) == u'\\') {
            text += QChar(char16_t(body.mid(i + 2, 4).toUShort(nullptr, 16)));
            i += 5;
        } else {
            text += body.at(i);
        }
    }
    return text;
}

// Blanks the one line that may depend on the path, so the remainder of two scripts can be
// compared. The parameter is a copy because replace changes the string in place.
QString withoutImage(QString script)
{
    return script.replace(
        QRegularExpression(QStringLiteral("^var image = .*$"), QRegularExpression::MultilineOption),
        QString());
}

} // namespace

class TestPlasmaBackend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void fillModes_data();
    void fillModes();
    void pathCannotChangeTheScript_data();
    void pathCannotChangeTheScript();
    void plasmaErrorIsReported();
    void missingPlasmaIsReported();
    void platformReachesPlasma();

private:
    // Applies one wallpaper through a new backend and waits for the answer. The return value is
    // the system's message; success is reported through ok, which may be null.
    QString send(const QString& path, WallpaperPosition position, bool* ok = nullptr);

    QTemporaryDir _dir;
    QProcess _bus;
    QString _address;
    FakePlasmaShell _shell;
    // Shell and client use separate connections, so the calls really cross the bus.
    std::optional<QDBusConnection> _service;
    std::optional<QDBusConnection> _client;
};

void TestPlasmaBackend::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        QSKIP("dbus-daemon is not installed (scripts/deps installs it)");
    QVERIFY(_dir.isValid());
    // A bus of this test's own, ended in cleanupTestCase.
    _bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                               QStringLiteral("--print-address=1")});
    QVERIFY(_bus.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(_bus.canReadLine(), 15000);
    _address = QString::fromUtf8(_bus.readLine().trimmed());

    _service = QDBusConnection::connectToBus(_address, QStringLiteral("fake-plasmashell"));
    QVERIFY2(_service->isConnected(), qPrintable(_service->lastError().message()));
    // The object is registered before the service name, so that whoever sees the name also finds
    // the object behind it.
    QVERIFY(
        _service->registerObject(QStringLiteral("/PlasmaShell"), &_shell, QDBusConnection::ExportAllSlots));
    QVERIFY(_service->registerService(QStringLiteral("org.kde.plasmashell")));
    _client = QDBusConnection::connectToBus(_address, QStringLiteral("velvane"));
    QVERIFY(_client->isConnected());
}

void TestPlasmaBackend::cleanupTestCase()
{
    // Either connection may be absent here, since cleanup also runs when initTestCase skipped or
    // stopped early.
    if (_client)
        QDBusConnection::disconnectFromBus(QStringLiteral("velvane"));
    if (_service)
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-plasmashell"));
    _client.reset();
    _service.reset();
    if (_bus.state() != QProcess::NotRunning) {
        // Asks the daemon to end and gives it five seconds before killing it. The last wait lets
        // the process be gone before its QProcess is destroyed.
        _bus.terminate();
        if (!_bus.waitForFinished(5000))
            _bus.kill();
        _bus.waitForFinished(5000);
    }
}

void TestPlasmaBackend::init()
{
    // Without this, scripts or an error text from an earlier test would spoil the counts and
    // answers of the next.
    _shell.scripts.clear();
    _shell.failWith.clear();
}

QString TestPlasmaBackend::send(const QString& path, WallpaperPosition position, bool* ok)
{
    PlasmaBackend backend(*_client);
    const BackendOutcome outcome = test::await(backend.apply(path, position));
    if (ok)
        *ok = outcome.ok;
    return outcome.systemMessage;
}

void TestPlasmaBackend::fillModes_data()
{
    QTest::addColumn<int>("position");
    // The number expected as the script's FillMode argument. The center row, for instance,
    // requires the text d.writeConfig('FillMode', 6); in the script.
    QTest::addColumn<int>("fillMode");
    QTest::newRow("fill") << int(WallpaperPosition::Fill) << 2;
    QTest::newRow("fit") << int(WallpaperPosition::Fit) << 1;
    QTest::newRow("stretch") << int(WallpaperPosition::Stretch) << 0;
    QTest::newRow("center") << int(WallpaperPosition::Center) << 6;
}

void TestPlasmaBackend::fillModes()
{
    QFETCH(int, position);
    QFETCH(int, fillMode);
    const QString path = QStringLiteral("/home/user/Pictures/a.png");
    bool ok = false;
    const QString message = send(path, WallpaperPosition(position), &ok);
    QVERIFY2(ok, qPrintable(message));

    // One application must send exactly one script, which also makes first() below valid.
    QCOMPARE(_shell.scripts.size(), 1);
    const QString script = _shell.scripts.first();
    // Decoding goes in two steps: imageOf undoes the script's escapes, then QUrl undoes the
    // address's percent-encoding.
    QCOMPARE(QUrl(imageOf(script)).toLocalFile(), path);
    QVERIFY(script.contains(u"var all = desktops();"));
    QVERIFY(script.contains(u"d.wallpaperPlugin = 'org.kde.image';"));
    QVERIFY(script.contains(u"d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];"));
    QVERIFY(script.contains(u"d.writeConfig('Image', image);"));
    QVERIFY(script.contains(QStringLiteral("d.writeConfig('FillMode', %1);").arg(fillMode)));
}

void TestPlasmaBackend::pathCannotChangeTheScript_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("quotes") << QStringLiteral("/home/u/it's \"mine\".png");
    // Unescaped, this name would end the literal after x and make print(1) a statement of its own.
    QTest::newRow("breakout") << QStringLiteral("/tmp/x'; print(1); var y = '.png");
    QTest::newRow("backslashes") << QStringLiteral("/tmp/a\\'b\\\\.png");
    // U+2028 is a line terminator to JavaScript just like the line feed, though it is easily
    // overlooked.
    QTest::newRow("line breaks") << (QStringLiteral("/tmp/a") + QChar(u'\n') + QChar(0x2028) +
                                     QStringLiteral("b.png"));
    QTest::newRow("non-ASCII") << QStringLiteral("/tmp/壁纸 😀 é.png");
}

void TestPlasmaBackend::pathCannotChangeTheScript()
{
    QFETCH(QString, path);
    bool ok = false;
    // A harmless path gives the script to compare with; both calls use the same position, so only
    // the image line may differ.
    send(QStringLiteral("/tmp/plain.png"), WallpaperPosition::Fill, &ok);
    QVERIFY(ok);
    send(path, WallpaperPosition::Fill, &ok);
    QVERIFY(ok);
    QCOMPARE(_shell.scripts.size(), 2);
    const QString script = _shell.scripts.at(1);
    // The literal is the one place the path shows, and it decodes to the path's address.
    QCOMPARE(QUrl(imageOf(script)).toLocalFile(), path);
    QCOMPARE(withoutImage(script), withoutImage(_shell.scripts.at(0)));
    // The whole script must be printable ASCII and line feeds, so no character of the path can
    // reach it unescaped.
    for (const QChar c : script)
        QVERIFY2(c.unicode() == u'\n' || (c.unicode() >= 0x20 && c.unicode() < 0x7f), qPrintable(script));
}

void TestPlasmaBackend::plasmaErrorIsReported()
{
    _shell.failWith = QStringLiteral("Widgets are locked");
    // Starts as true, so the false checked below must have come from the outcome.
    bool ok = true;
    QCOMPARE(send(QStringLiteral("/tmp/a.png"), WallpaperPosition::Fit, &ok),
             QStringLiteral("Widgets are locked"));
    QVERIFY(!ok);
}

void TestPlasmaBackend::missingPlasmaIsReported()
{
    QVERIFY(_service->unregisterService(QStringLiteral("org.kde.plasmashell")));
    bool ok = true;
    const QString message = send(QStringLiteral("/tmp/a.png"), WallpaperPosition::Fit, &ok);
    // The name is given back before the results are checked. A failing check leaves the function
    // at once and would otherwise leave the later tests without a service.
    QVERIFY(_service->registerService(QStringLiteral("org.kde.plasmashell")));
    QVERIFY(!ok);
    QVERIFY2(message.contains(u"org.kde.plasmashell"), qPrintable(message));
    QVERIFY(_shell.scripts.isEmpty());
}

void TestPlasmaBackend::platformReachesPlasma()
{
    const QString picture = _dir.filePath(QStringLiteral("picture.png"));
    QFile file(picture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("png");
    // Closing flushes the bytes before the platform gets to see the file.
    file.close();

    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    env.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("6"));
    const QString links = _dir.filePath(QStringLiteral("links"));
    // The client connection is passed in so that the platform talks to the private bus.
    LinuxDesktopPlatform platform({env, links, *_client});
    std::optional<PlatformOutcome> outcome;
    platform.setWallpaper(picture.toStdU16String(), WallpaperPosition::Center,
                          [&](PlatformOutcome o) { outcome = o; });
    QTRY_VERIFY(outcome.has_value());
    QVERIFY(outcome->ok);
    QCOMPARE(_shell.scripts.size(), 1);
    const QString shown = QUrl(imageOf(_shell.scripts.first())).toLocalFile();
    // Plasma must be given an entry in the link directory and not the user's own path.
    QCOMPARE(QFileInfo(shown).absolutePath(), QDir(links).absolutePath());
    QVERIFY(_shell.scripts.first().contains(u"d.writeConfig('FillMode', 6);"));
}

QTEST_GUILESS_MAIN(TestPlasmaBackend)
#include "test_plasma_backend.moc"
