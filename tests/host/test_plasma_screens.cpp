/*
 * Checks pictures per screen and one picture spanned over two screens by really running the script
 * sent to Plasma. A fake shell receives it over a private bus, evaluates it in a JavaScript engine
 * and offers it two fake desktops, whose configuration writes are recorded by group and key. What
 * the script prints goes back as the D-Bus answer, from which the platform learns about desktops
 * that were left alone. The tests then open the picture files named in the records and compare
 * their pixels. The shell is shared, so each test resets it first.
 */
#include "host/linux/linux_desktop_platform.h"
#include "tests/host/desktop_session.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QJSEngine>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace velvane;
using namespace velvane::test;

// One desktop (containment) of the stand-in shell, as its scripting interface shows it.
class FakeContainment : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString wallpaperPlugin MEMBER wallpaperPlugin)
    Q_PROPERTY(QStringList currentConfigGroup MEMBER currentConfigGroup)
public:
    // Exposed as a property, so the script can read and assign it like an ordinary field.
    QString wallpaperPlugin;
    QStringList currentConfigGroup;
    // "group/key" → value, for every write.
    QVariantMap written;

    // Files the value under the group set at that moment, for example
    // Wallpaper/org.kde.image/General/Image. A script that sets the group too late therefore shows
    // up as a wrong key. Taking a QJSValue lets both strings and numbers through.
    Q_INVOKABLE void writeConfig(const QString& key, const QJSValue& value)
    {
        written.insert(currentConfigGroup.join(u'/') + u'/' + key, value.toVariant());
    }
};

// Stands in for plasmashell's desktop scripting: runs the script it is sent in a real JavaScript
// engine against two screens, DP-1 (the image plug-in) and HDMI-1 (a plain colour).
class FakePlasmaShell : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.PlasmaShell")
public:
    // The index is the screen number, and the connector names below follow the same order.
    FakeContainment screens[2];
    QStringList connectors{QStringLiteral("DP-1"), QStringLiteral("HDMI-1")};
    QStringList scripts;

    // The first desktop shows the image plug-in in each test; only the second one varies. Both
    // lose their records and their group.
    void reset(const QString& secondPlugin)
    {
        for (FakeContainment& c : screens) {
            c.written.clear();
            c.currentConfigGroup.clear();
        }
        screens[0].wallpaperPlugin = QStringLiteral("org.kde.image");
        screens[1].wallpaperPlugin = secondPlugin;
        scripts.clear();
    }

    Q_INVOKABLE int screenForConnector(const QString& connector) const
    {
        // An unknown connector such as DP-9 gives -1, which desktopForScreen answers with null.
        return int(connectors.indexOf(connector));
    }
    Q_INVOKABLE QObject* desktopForScreen(int screen)
    {
        return screen >= 0 && screen < 2 ? &screens[screen] : nullptr;
    }
    // Collects the lines that evaluateScript returns as its answer.
    Q_INVOKABLE void print(const QString& text) { _output += text + u'\n'; }

public slots:
    QString evaluateScript(const QString& script)
    {
        scripts << script;
        _output.clear();
        // A new engine for each script keeps globals of one script from reaching the next.
        QJSEngine engine;
        // The desktops are array members without a parent. An object like that returned to a
        // script would pass to the engine, which would then try to delete it.
        for (FakeContainment& c : screens)
            QJSEngine::setObjectOwnership(&c, QJSEngine::CppOwnership);
        engine.globalObject().setProperty(QStringLiteral("shell"), engine.newQObject(this));
        // newQObject gives an object without a parent to the engine, so ownership is taken back
        // here; otherwise the shell would be deleted with the local engine.
        QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
        // Scripts call these as plain global functions, so each is forwarded to the shell object.
        // String(t) lets print accept values that are not text.
        engine.evaluate(
            QStringLiteral("function screenForConnector(c) { return shell.screenForConnector(c); }\n"
                           "function desktopForScreen(n) { return shell.desktopForScreen(n); }\n"
                           "function print(t) { shell.print(String(t)); }\n"));
        const QJSValue result = engine.evaluate(script);
        // An exception the script did not catch becomes a D-Bus error, so a broken script is not
        // mistaken for a successful answer.
        if (result.isError())
            sendErrorReply(QDBusError::Failed, result.toString());
        return _output;
    }

private:
    QString _output;
};

class TestPlasmaScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void picturePerScreen_data();
    void picturePerScreen();
    void spanGivesEachDesktopItsPart();

private:
    std::unique_ptr<LinuxDesktopPlatform> platform();

    QTemporaryDir _dir;
    Programs _programs;
    FakePlasmaShell _shell;
    std::optional<QDBusConnection> _service;
    std::optional<QDBusConnection> _client;
};

void TestPlasmaScreens::initTestCase()
{
    if (const QString missing = missingProgram({QStringLiteral("dbus-daemon")}); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    QVERIFY(_dir.isValid());
    // Separate channels keep error output out of the line that is read as the bus address.
    QProcess* bus = _programs.start(
        QStringLiteral("dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")},
        QProcessEnvironment::systemEnvironment(), _dir.filePath(QStringLiteral("bus.log")),
        QProcess::SeparateChannels);
    QVERIFY(bus);
    QTRY_VERIFY_WITH_TIMEOUT(bus->canReadLine(), 15000);
    const QString address = QString::fromUtf8(bus->readLine().trimmed());
    _service = QDBusConnection::connectToBus(address, QStringLiteral("plasma-screens-shell"));
    QVERIFY(_service->isConnected());
    QVERIFY(
        _service->registerObject(QStringLiteral("/PlasmaShell"), &_shell, QDBusConnection::ExportAllSlots));
    QVERIFY(_service->registerService(QStringLiteral("org.kde.plasmashell")));
    _client = QDBusConnection::connectToBus(address, QStringLiteral("plasma-screens-velvane"));
    QVERIFY(_client->isConnected());
}

void TestPlasmaScreens::cleanupTestCase()
{
    if (_client)
        QDBusConnection::disconnectFromBus(QStringLiteral("plasma-screens-velvane"));
    if (_service)
        QDBusConnection::disconnectFromBus(QStringLiteral("plasma-screens-shell"));
    // The connections are gone before the daemon is stopped.
    _client.reset();
    _service.reset();
    _programs.stopAll();
}

std::unique_ptr<LinuxDesktopPlatform> TestPlasmaScreens::platform()
{
    LinuxDesktopPlatform::Options options;
    options.environment = QProcessEnvironment::systemEnvironment();
    options.environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    options.linkDirectory = _dir.filePath(QStringLiteral("links"));
    options.bus = *_client;
    // A fixed layout replaces the real screens: 400x300 on the left and 300x300 to its right,
    // 700x300 together. The names match the shell's connectors, which is how a picture finds its
    // desktop.
    options.screens = [] {
        return QList<ScreenArea>{{QStringLiteral("DP-1"), QRect(0, 0, 400, 300), 1},
                                 {QStringLiteral("HDMI-1"), QRect(400, 0, 300, 300), 1}};
    };
    return std::make_unique<LinuxDesktopPlatform>(options);
}

void TestPlasmaScreens::picturePerScreen_data()
{
    QTest::addColumn<QString>("secondPlugin");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("both image desktops") << "org.kde.image"
                                         << "a.png";
    // The second desktop shows another plug-in, so it must stay untouched and the outcome must
    // report it.
    QTest::newRow("colour desktop left alone") << "org.kde.color"
                                               << "a.png";
    // Quotes, a bracket and a line break would end the string in the script if they arrived
    // unescaped.
    QTest::newRow("quotes and line breaks in the name")
        << "org.kde.image" << QStringLiteral("it's \"x\"'); print('y\n壁纸.png");
}

void TestPlasmaScreens::picturePerScreen()
{
    QFETCH(QString, secondPlugin);
    QFETCH(QString, fileName);
    _shell.reset(secondPlugin);
    const QString first = _dir.filePath(fileName);
    const QString second = _dir.filePath(QStringLiteral("b.png"));
    // Each picture has a single colour, so one pixel from the middle tells which of the two a
    // desktop was given.
    QVERIFY(bands(QSize(8, 8), {QStringLiteral("red")}).save(first, "png"));
    QVERIFY(bands(QSize(8, 8), {QStringLiteral("blue")}).save(second, "png"));

    auto desktop = platform();
    // DP-9 is not connected. In the rows with two image desktops the outcome must still be good,
    // so a picture for an absent screen is no failure.
    const PlatformOutcome outcome =
        setWallpapers(*desktop, WallpaperLayout::Screens,
                      {screenPicture(QStringLiteral("DP-1"), first, WallpaperPosition::Fit),
                       screenPicture(QStringLiteral("HDMI-1"), second, WallpaperPosition::Center),
                       screenPicture(QStringLiteral("DP-9"), second, WallpaperPosition::Fill)});
    // All screens are served by one script, not by one call each.
    QCOMPARE(_shell.scripts.size(), 1);

    const QString group = QStringLiteral("Wallpaper/org.kde.image/General/");
    const QString shownFirst =
        QUrl(_shell.screens[0].written.value(group + u"Image").toString()).toLocalFile();
    // The address written must lead into the link directory, not to the original picture.
    QVERIFY2(shownFirst.startsWith(_dir.filePath(QStringLiteral("links/"))), qPrintable(shownFirst));
    QCOMPARE(QImage(shownFirst).pixel(4, 4), QColor(Qt::red).rgb());
    QCOMPARE(_shell.screens[0].written.value(group + u"FillMode").toInt(), 1);
    // The second desktop must get its own picture and its own mode: Center gives 6 here, while Fit
    // gave 1 on the first.
    if (secondPlugin == u"org.kde.image") {
        QVERIFY2(outcome.ok, qPrintable(describe(outcome)));
        const QString shownSecond =
            QUrl(_shell.screens[1].written.value(group + u"Image").toString()).toLocalFile();
        QCOMPARE(QImage(shownSecond).pixel(4, 4), QColor(Qt::blue).rgb());
        QCOMPARE(_shell.screens[1].written.value(group + u"FillMode").toInt(), 6);
    } else {
        // Nothing written to the desktop that shows another plug-in, and the answer says so.
        QVERIFY(_shell.screens[1].written.isEmpty());
        QCOMPARE(_shell.screens[1].wallpaperPlugin, QStringLiteral("org.kde.color"));
        QVERIFY(!outcome.ok);
        // The answer names both the connector and the plug-in found there.
        QVERIFY2(describe(outcome).contains(u"HDMI-1: org.kde.color"), qPrintable(describe(outcome)));
    }
}

void TestPlasmaScreens::spanGivesEachDesktopItsPart()
{
    _shell.reset(QStringLiteral("org.kde.image"));
    const QString picture = _dir.filePath(QStringLiteral("wide.png"));
    // The picture is exactly as large as both screens together, so Fill has nothing to scale or
    // crop and the expected pixels can be counted directly.
    QVERIFY(bands(QSize(700, 300), {QStringLiteral("lime"), QStringLiteral("magenta")}).save(picture));
    auto desktop = platform();
    const PlatformOutcome outcome = setWallpapers(
        *desktop, WallpaperLayout::Span, {screenPicture(QString(), picture, WallpaperPosition::Fill)});
    QVERIFY2(outcome.ok, qPrintable(describe(outcome)));

    const QString group = QStringLiteral("Wallpaper/org.kde.image/General/");
    // Each desktop gets an image file of its own, cut to the size of its screen.
    const QImage left(QUrl(_shell.screens[0].written.value(group + u"Image").toString()).toLocalFile());
    const QImage right(QUrl(_shell.screens[1].written.value(group + u"Image").toString()).toLocalFile());
    // The picture's bands split at 350: DP-1 (0-400) is green then magenta, HDMI-1 all magenta.
    QCOMPARE(left.size(), QSize(400, 300));
    QCOMPARE(right.size(), QSize(300, 300));
    // Points are counted from the left edge of each part. In the left one 340 and 360 lie on
    // either side of the split at 350; in the right one 10 is column 410 of the whole picture.
    QCOMPARE(colourNames(left, {{10, 150}, {340, 150}, {360, 150}}), QStringLiteral("ggm"));
    QCOMPARE(colourNames(right, {{10, 150}, {290, 150}}), QStringLiteral("mm"));
    QCOMPARE(_shell.screens[0].written.value(group + u"FillMode").toInt(), 2);
}

QTEST_MAIN(TestPlasmaScreens)
#include "test_plasma_screens.moc"
