#include "host/linux/linux_desktop_platform.h"
#include "tests/host/desktop_session.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace velvane;
using namespace velvane::test;

// Pictures per monitor on a real two-output X server (DUMMY0 800 × 600, DUMMY1 640 × 480 to its
// right): feh painting the root window, and xfdesktop with xfwm4 on a session bus of its own.
class TestX11Monitors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fehPicturePerMonitor();
    void fehSpan();
    void fehAfterMonitorReturns();
    void xfdesktopEveryWorkspace();

private:
    std::unique_ptr<LinuxDesktopPlatform> platform(const QProcessEnvironment& environment);
    QString picture(const QString& name, QSize size, const QStringList& colours);

    QTemporaryDir _dir;
    DummyXorg _x;
    QString _red, _blue, _rgb, _span;
};

void TestX11Monitors::initTestCase()
{
    const QString missing = DummyXorg::missing();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    QVERIFY(_dir.isValid());
    QVERIFY(_x.start(_dir.path(), QSize(800, 600), QSize(640, 480)));
    QCOMPARE(_x.monitors().size(), 2);

    _red = picture(QStringLiteral("red.png"), QSize(64, 48), {QStringLiteral("red")});
    _blue = picture(QStringLiteral("blue.png"), QSize(64, 48), {QStringLiteral("blue")});
    _rgb = picture(QStringLiteral("rgb wide.png"), QSize(300, 100),
                   {QStringLiteral("red"), QStringLiteral("lime"), QStringLiteral("blue")});
    // The desktop's proportions: green over DUMMY0's width, magenta over DUMMY1's.
    _span = _dir.filePath(QStringLiteral("span.png"));
    QImage span = bands(QSize(1440, 600), {QStringLiteral("lime")});
    QPainter(&span).fillRect(800, 0, 640, 600, Qt::magenta);
    QVERIFY(span.save(_span));
}

void TestX11Monitors::cleanupTestCase()
{
    _x.stop();
}

QString TestX11Monitors::picture(const QString& name, QSize size, const QStringList& colours)
{
    QString path = _dir.filePath(name);
    if (!colours.isEmpty())
        bands(size, colours).save(path);
    return path;
}

std::unique_ptr<LinuxDesktopPlatform> TestX11Monitors::platform(const QProcessEnvironment& environment)
{
    LinuxDesktopPlatform::Options options;
    options.environment = environment;
    options.linkDirectory = _dir.filePath(QStringLiteral("links"));
    options.screens = [this] { return _x.monitors(); };
    return std::make_unique<LinuxDesktopPlatform>(options);
}

void TestX11Monitors::fehPicturePerMonitor()
{
    if (const QString missing = missingProgram({QStringLiteral("feh"), QStringLiteral("import")});
        !missing.isEmpty())
        QSKIP(qPrintable(missing));
    auto desktop = platform(_x.environment());
    // Middle, top edge and bottom edge of each monitor.
    const QList<QPoint> points{{400, 300}, {400, 20}, {1120, 240}, {1120, 20}};

    PlatformOutcome outcome = setWallpapers(
        *desktop, WallpaperLayout::Screens,
        {screenPicture(QStringLiteral("DUMMY0"), _red), screenPicture(QStringLiteral("DUMMY1"), _blue)});
    QVERIFY2(outcome.ok, qPrintable(describe(outcome)));
    QCOMPARE(colourNames(_x.screenshot(), points), QStringLiteral("rrbb"));

    // Fits of their own: DUMMY0 fits the wide picture (black above it), DUMMY1 stretches it.
    outcome = setWallpapers(*desktop, WallpaperLayout::Screens,
                            {screenPicture(QStringLiteral("DUMMY0"), _rgb, WallpaperPosition::Fit),
                             screenPicture(QStringLiteral("DUMMY1"), _rgb, WallpaperPosition::Stretch)});
    QVERIFY2(outcome.ok, qPrintable(describe(outcome)));
    const QList<QPoint> fitted{{400, 300}, {400, 20}, {100, 300}, {900, 20}, {1120, 470}, {1340, 240}};
    QCOMPARE(colourNames(_x.screenshot(), fitted), QStringLiteral("gkrrgb"));

    // One monitor named: the other keeps its picture.
    outcome =
        setWallpapers(*desktop, WallpaperLayout::Screens, {screenPicture(QStringLiteral("DUMMY1"), _red)});
    QVERIFY2(outcome.ok, qPrintable(describe(outcome)));
    QCOMPARE(colourNames(_x.screenshot(), fitted), QStringLiteral("gkrrrr"));
}

void TestX11Monitors::fehSpan()
{
    if (const QString missing = missingProgram({QStringLiteral("feh"), QStringLiteral("import")});
        !missing.isEmpty())
        QSKIP(qPrintable(missing));
    auto desktop = platform(_x.environment());
    const PlatformOutcome outcome = setWallpapers(*desktop, WallpaperLayout::Span,
                                                  {screenPicture(QString(), _span, WallpaperPosition::Fill)});
    QVERIFY2(outcome.ok, qPrintable(describe(outcome)));
    QCOMPARE(colourNames(_x.screenshot(), {{10, 10}, {790, 590}, {810, 10}, {1430, 470}}),
             QStringLiteral("ggmm"));
}

// After a monitor goes and comes back (elsewhere and at another size), setting again shows each
// picture on its monitor as the layout now is.
void TestX11Monitors::fehAfterMonitorReturns()
{
    if (const QString missing = missingProgram({QStringLiteral("feh"), QStringLiteral("import")});
        !missing.isEmpty())
        QSKIP(qPrintable(missing));
    auto desktop = platform(_x.environment());
    const std::vector<MonitorWallpaper> items{screenPicture(QStringLiteral("DUMMY0"), _red),
                                              screenPicture(QStringLiteral("DUMMY1"), _blue)};
    QVERIFY(setWallpapers(*desktop, WallpaperLayout::Screens, items).ok);

    QVERIFY(_x.xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--off")}));
    QCOMPARE(_x.monitors().size(), 1);
    QVERIFY(_x.xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--auto"),
                       QStringLiteral("--left-of"), QStringLiteral("DUMMY0")}));
    const QList<ScreenArea> now = _x.monitors();
    QCOMPARE(now.size(), 2);
    const ScreenArea& left = now[0].name == u"DUMMY1" ? now[0] : now[1];
    const ScreenArea& right = now[0].name == u"DUMMY1" ? now[1] : now[0];
    QCOMPARE(left.rect.x(), 0);

    const PlatformOutcome outcome = setWallpapers(*desktop, WallpaperLayout::Screens, items);
    QVERIFY2(outcome.ok, qPrintable(describe(outcome)));
    QCOMPARE(colourNames(_x.screenshot(),
                         {left.rect.center(), right.rect.center(), right.rect.topLeft() + QPoint(5, 5)}),
             QStringLiteral("brr"));

    // Back to the layout the other tests expect.
    QVERIFY(
        _x.xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--mode"),
                   QStringLiteral("640x480_test"), QStringLiteral("--right-of"), QStringLiteral("DUMMY0")}));
    QVERIFY(_x.xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY0"), QStringLiteral("--pos"),
                       QStringLiteral("0x0")}));
}

void TestX11Monitors::xfdesktopEveryWorkspace()
{
    if (const QString missing = missingProgram({QStringLiteral("xfdesktop"), QStringLiteral("xfwm4"),
                                                QStringLiteral("xfconf-query"), QStringLiteral("dbus-daemon"),
                                                QStringLiteral("xdotool"), QStringLiteral("import")});
        !missing.isEmpty())
        QSKIP(qPrintable(missing));
    QCOMPARE(_x.monitors().size(), 2);

    // A session bus of this test's own; xfconfd starts on it when first asked.
    Programs programs;
    QProcessEnvironment env = _x.environment();
    // A home of its own: xfconfd keeps its channels there, and a channel left by an earlier run
    // (pictures that no longer exist) would be what xfdesktop starts with. xfconfd inherits the bus's
    // environment.
    const QString home = _dir.filePath(QStringLiteral("xfce-home"));
    QVERIFY(QDir().mkpath(home));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    // What the desktop's programs said, when a check fails.
    const auto printLogs = qScopeGuard([this] {
        if (!QTest::currentTestFailed())
            return;
        for (const QString& name :
             QDir(_dir.path()).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
            QFile log(_dir.filePath(name));
            if (log.open(QIODevice::ReadOnly))
                qWarning("%s:\n%s", qPrintable(name), log.readAll().right(4000).constData());
        }
    });
    QProcess* bus = programs.start(
        QStringLiteral("dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")}, env,
        _dir.filePath(QStringLiteral("bus.log")), QProcess::SeparateChannels);
    QVERIFY(bus);
    QTRY_VERIFY_WITH_TIMEOUT(bus->canReadLine(), 15000);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus->readLine().trimmed()));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("XFCE"));
    // No desktop icons over the pixels looked at.
    QVERIFY(runTool(QStringLiteral("xfconf-query"),
                    {QStringLiteral("-c"), QStringLiteral("xfce4-desktop"), QStringLiteral("-p"),
                     QStringLiteral("/desktop-icons/style"), QStringLiteral("-n"), QStringLiteral("-t"),
                     QStringLiteral("int"), QStringLiteral("-s"), QStringLiteral("0")},
                    env));
    // A picture per workspace, as xfdesktop offers (with one for all, the others would never show).
    QVERIFY(
        runTool(QStringLiteral("xfconf-query"),
                {QStringLiteral("-c"), QStringLiteral("xfce4-desktop"), QStringLiteral("-p"),
                 QStringLiteral("/backdrop/single-workspace-mode"), QStringLiteral("-n"),
                 QStringLiteral("-t"), QStringLiteral("bool"), QStringLiteral("-s"), QStringLiteral("false")},
                env));
    QVERIFY(programs.start(QStringLiteral("xfwm4"), {QStringLiteral("--compositor=off")}, env,
                           _dir.filePath(QStringLiteral("xfwm4.log"))));
    // xfdesktop 4.18 now and then frees a picture loader twice while it makes its first backdrops
    // and dies; the session manager starts it again, and so does this test.
    QProcess* xfdesktop = nullptr;
    int xfdesktopStarts = 0;
    const auto xfdesktopRunning = [&] {
        if (xfdesktop && xfdesktop->state() != QProcess::NotRunning)
            return true;
        if (xfdesktopStarts == 5)
            return false;
        ++xfdesktopStarts;
        xfdesktop = programs.start(QStringLiteral("xfdesktop"), {}, env,
                                   _dir.filePath(QStringLiteral("xfdesktop-%1.log").arg(xfdesktopStarts)));
        return xfdesktop != nullptr;
    };
    QVERIFY(xfdesktopRunning());
    // xfdesktop has made its backdrops (with the stock picture) once DUMMY1's last workspace has one.
    QTRY_VERIFY_WITH_TIMEOUT(
        xfdesktopRunning() &&
            QString::fromUtf8(
                runTool(QStringLiteral("xfconf-query"),
                        {QStringLiteral("-c"), QStringLiteral("xfce4-desktop"), QStringLiteral("-l")}, env)
                    .value_or(QByteArray()))
                .contains(u"/backdrop/screen0/monitorDUMMY1/workspace3/last-image"),
        20000);

    // ... and the window manager its four workspaces.
    QTRY_COMPARE_WITH_TIMEOUT(runTool(QStringLiteral("xdotool"), {QStringLiteral("get_num_desktops")}, env)
                                  .value_or(QByteArray())
                                  .trimmed(),
                              QByteArray("4"), 20000);

    auto desktop = platform(env);
    PlatformOutcome outcome =
        setWallpapers(*desktop, WallpaperLayout::Screens,
                      {screenPicture(QStringLiteral("DUMMY0"), _red),
                       screenPicture(QStringLiteral("DUMMY1"), _rgb, WallpaperPosition::Fit)});
    QVERIFY2(outcome.ok, qPrintable(describe(outcome)));
    // DUMMY1 fits the wide picture: 640 × 213 in the middle, black above.
    const QList<QPoint> points{{400, 300}, {400, 20}, {820, 240}, {1120, 240}, {1420, 240}, {1120, 20}};
    for (int workspace = 0; workspace < 4; ++workspace) {
        QVERIFY(runTool(QStringLiteral("xdotool"),
                        {QStringLiteral("set_desktop"), QString::number(workspace)}, env));
        QTRY_COMPARE_WITH_TIMEOUT((xfdesktopRunning(), colourNames(_x.screenshot(), points)),
                                  QStringLiteral("rrrgbk"), 10000);
    }

    outcome = setWallpapers(*desktop, WallpaperLayout::Span, {screenPicture(QString(), _span)});
    QVERIFY2(outcome.ok, qPrintable(describe(outcome)));
    for (int workspace = 3; workspace >= 0; workspace -= 3) {
        QVERIFY(runTool(QStringLiteral("xdotool"),
                        {QStringLiteral("set_desktop"), QString::number(workspace)}, env));
        QTRY_COMPARE_WITH_TIMEOUT(
            (xfdesktopRunning(),
             colourNames(_x.screenshot(), {{10, 10}, {790, 590}, {810, 10}, {1430, 470}})),
            QStringLiteral("ggmm"), 10000);
    }
    desktop.reset();
    programs.stopAll();
}

QTEST_MAIN(TestX11Monitors)
#include "test_x11_monitors.moc"
