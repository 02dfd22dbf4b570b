/*
 * Runs a headless sway as an unprivileged user, sets wallpapers through LinuxDesktopPlatform and
 * reads the result back from grim's screenshots. The setup starts the compositor, waits for its
 * socket and both outputs, and leaves the environment and picture files that the tests share. The
 * platform gets that environment and a callback that asks sway for its outputs, so it acts on this
 * compositor and not on the caller's desktop. Pixel checks poll, since a background may show up
 * only after the call that set it has returned.
 */
#include "host/linux/linux_desktop_platform.h"
#include "tests/host/desktop_session.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace velvane;
using namespace velvane::test;

namespace {
// sway refuses to run as root: it runs as nobody.
constexpr uid_t Nobody = 65534;
} // namespace

// A picture per output on sway 1.7 headless (HEADLESS-1 800 × 600, HEADLESS-2 640 × 480 to its
// right), checked with grim, and back after sway reloads its configuration.
class TestSwayOutputs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void picturePerOutputComesBackAfterReload();
    void span();

private:
    QList<ScreenArea> outputs() const;
    QImage grab(const QString& output) const;
    std::unique_ptr<LinuxDesktopPlatform> platform() const;

    QTemporaryDir _dir;
    QString _runtime;
    Programs _programs;
    QProcessEnvironment _env;
    QString _red, _rgb, _span;
};

void TestSwayOutputs::initTestCase()
{
    const QString missing =
        missingProgram({QStringLiteral("sway"), QStringLiteral("swaymsg"), QStringLiteral("swaybg"),
                        QStringLiteral("grim"), QStringLiteral("setpriv")});
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    QVERIFY(_dir.isValid());
    // sway, swaybg and the pictures' reader run as nobody.
    QVERIFY(QFile::setPermissions(_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                   QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                                   QFile::ExeGroup));
    _runtime = _dir.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(_runtime));
    // Giving a directory to another user needs root, as does the change of user by setpriv below.
    QVERIFY(::chown(QFile::encodeName(_runtime).constData(), Nobody, Nobody) == 0);
    QVERIFY(QFile::setPermissions(_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const QString config = _dir.filePath(QStringLiteral("sway.conf"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The outputs stand side by side, so the desktop is 1440 × 600. The black background gives the
    // checks a known colour wherever no picture lies, and it is what a reload brings back.
    file.write("output HEADLESS-1 mode 800x600 position 0 0\n"
               "output HEADLESS-2 mode 640x480 position 800 0\n"
               "output * bg #000000 solid_color\n");
    file.close();

    // Built from nothing, so none of the caller's session variables reach sway. PATH is passed on
    // because setpriv has to find sway, and sway its helpers.
    QProcessEnvironment sway;
    sway.insert(QStringLiteral("PATH"),
                QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH")));
    sway.insert(QStringLiteral("HOME"), _runtime);
    sway.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime);
    // No GPU, screen or input device is needed: the outputs are virtual, pixman draws in software,
    // and wlroots accepts having no input devices.
    sway.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    sway.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    sway.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    sway.insert(QStringLiteral("WLR_HEADLESS_OUTPUTS"), QStringLiteral("2"));
    QProcess* compositor = _programs.start(QStringLiteral("setpriv"),
                                           {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                            QStringLiteral("--clear-groups"), QStringLiteral("sway"),
                                            QStringLiteral("-c"), config},
                                           sway, _dir.filePath(QStringLiteral("sway.log")));
    QVERIFY(compositor);
    // The socket's name holds sway's process id, hence the pattern. QDir lists sockets only under
    // QDir::System.
    QTRY_VERIFY_WITH_TIMEOUT(
        !QDir(_runtime).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System).isEmpty(), 20000);
    const QString socket = QDir(_runtime).filePath(
        QDir(_runtime).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System).first());

    // The environment for swaymsg, grim and the platform. The variables removed would lead them to
    // the caller's own session.
    _env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "KDE_SESSION_VERSION", "DBUS_SESSION_BUS_ADDRESS"})
        _env.remove(QString::fromLatin1(name));
    _env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
    _env.insert(QStringLiteral("SWAYSOCK"), socket);
    _env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime);
    // sway takes the first free name from wayland-1 on, and in this new runtime directory that one
    // is free.
    _env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-1"));
    // The socket can exist before sway answers on it with both outputs, so this waits for the
    // answer itself.
    QTRY_COMPARE_WITH_TIMEOUT(outputs().size(), 2, 20000);

    _red = _dir.filePath(QStringLiteral("red.png"));
    QVERIFY(bands(QSize(64, 48), {QStringLiteral("red")}).save(_red));
    _rgb = _dir.filePath(QStringLiteral("rgb.png"));
    QVERIFY(bands(QSize(300, 100), {QStringLiteral("red"), QStringLiteral("lime"), QStringLiteral("blue")})
                .save(_rgb));
    _span = _dir.filePath(QStringLiteral("span.png"));
    // As wide as both outputs together (800 + 640) and as high as the taller one. The colour
    // changes at x = 800, just where HEADLESS-2 begins.
    QImage span = bands(QSize(1440, 600), {QStringLiteral("lime")});
    QPainter(&span).fillRect(800, 0, 640, 600, Qt::magenta);
    QVERIFY(span.save(_span));
}

void TestSwayOutputs::cleanupTestCase()
{
    _programs.stopAll();
}

// Asks sway anew on each call. If swaymsg fails, the empty answer parses to an empty list, so the
// setup can simply poll until the size is 2.
QList<ScreenArea> TestSwayOutputs::outputs() const
{
    QList<ScreenArea> areas;
    const auto answer =
        runTool(QStringLiteral("swaymsg"),
                {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_outputs")}, _env);
    const QJsonArray list = QJsonDocument::fromJson(answer.value_or(QByteArray())).array();
    for (const QJsonValue& entry : list) {
        const QJsonObject output = entry.toObject();
        const QJsonObject rect = output.value(QStringLiteral("rect")).toObject();
        // The rectangle is in desktop coordinates: HEADLESS-2 comes back as 640 × 480 at (800, 0).
        // An entry without a scale counts as 1.
        areas.append(
            {output.value(QStringLiteral("name")).toString(),
             QRect(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                   rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt()),
             output.value(QStringLiteral("scale")).toDouble(1.0)});
    }
    return areas;
}

QImage TestSwayOutputs::grab(const QString& output) const
{
    const QString file = _dir.filePath(QStringLiteral("grab.png"));
    // An earlier screenshot must not pass for the new one. When grim fails the caller gets a null
    // image, which a polling check sees as a mismatch and tries again.
    QFile::remove(file);
    if (!runTool(QStringLiteral("grim"), {QStringLiteral("-o"), output, file}, _env))
        return {};
    return QImage(file);
}

std::unique_ptr<LinuxDesktopPlatform> TestSwayOutputs::platform() const
{
    LinuxDesktopPlatform::Options options;
    options.environment = _env;
    options.linkDirectory = _dir.filePath(QStringLiteral("links"));
    // The callback keeps a pointer to this object, so the platform must not outlive it. The tests
    // hold theirs in local variables.
    options.screens = [this] { return outputs(); };
    return std::make_unique<LinuxDesktopPlatform>(options);
}

void TestSwayOutputs::picturePerOutputComesBackAfterReload()
{
    auto desktop = platform();
    // Both spies are connected before any wallpaper is set, so that no signal sent during the call
    // is missed.
    QSignalSpy watching(desktop.get(), &LinuxDesktopPlatform::watchingReloads);
    QSignalSpy reapplied(desktop.get(), &LinuxDesktopPlatform::reapplied);
    const PlatformOutcome outcome =
        setWallpapers(*desktop, WallpaperLayout::Screens,
                      {screenPicture(QStringLiteral("HEADLESS-1"), _red),
                       screenPicture(QStringLiteral("HEADLESS-2"), _rgb, WallpaperPosition::Fit)});
    QVERIFY2(outcome.ok, qPrintable(describe(outcome)));
    // HEADLESS-2 fits the wide picture: 640 × 213 in the middle, black above.
    const QList<QPoint> first{{400, 300}, {10, 10}};
    // The 300 × 100 picture grows to 640 × 213, each colour about 213 wide, and starts at about y
    // = 133. So x = 20, 320 and 620 at y = 240 hit red, green and blue, while y = 20 lies in the
    // black above.
    const QList<QPoint> second{{20, 240}, {320, 240}, {620, 240}, {320, 20}};
    // The size comes first: it waits for a real screenshot before single pixels are looked at.
    QTRY_COMPARE_WITH_TIMEOUT(grab(QStringLiteral("HEADLESS-1")).size(), QSize(800, 600), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(colourNames(grab(QStringLiteral("HEADLESS-1")), first), QStringLiteral("rr"),
                              10000);
    QTRY_COMPARE_WITH_TIMEOUT(colourNames(grab(QStringLiteral("HEADLESS-2")), second), QStringLiteral("rgbk"),
                              10000);

    // A reload drops backgrounds set over IPC; the platform sets them again.
    QTRY_COMPARE_WITH_TIMEOUT(watching.size(), 1, 10000);
    QVERIFY(runTool(QStringLiteral("swaymsg"), {QStringLiteral("reload")}, _env));
    QTRY_COMPARE_WITH_TIMEOUT(reapplied.size(), 1, 10000);
    QCOMPARE(reapplied.first().first().toBool(), true);
    // The same points as before the reload. While only the configuration's background shows they
    // read black, so the polling goes on until the pictures are back.
    QTRY_COMPARE_WITH_TIMEOUT(colourNames(grab(QStringLiteral("HEADLESS-1")), first), QStringLiteral("rr"),
                              10000);
    QTRY_COMPARE_WITH_TIMEOUT(colourNames(grab(QStringLiteral("HEADLESS-2")), second), QStringLiteral("rgbk"),
                              10000);
}

// sway cannot span: each output gets its part of the picture laid over the whole desktop.
void TestSwayOutputs::span()
{
    auto desktop = platform();
    const PlatformOutcome outcome =
        setWallpapers(*desktop, WallpaperLayout::Span, {screenPicture(QString(), _span)});
    QVERIFY2(outcome.ok, qPrintable(describe(outcome)));
    // Two opposite corners, so that a part that is shifted or too small shows up as another
    // colour.
    QTRY_COMPARE_WITH_TIMEOUT(colourNames(grab(QStringLiteral("HEADLESS-1")), {{5, 5}, {795, 595}}),
                              QStringLiteral("gg"), 10000);
    // Points count from the output's own corner: (5, 5) here is (805, 5) on the desktop, just
    // inside the magenta. Had each output been given the whole picture, this point would not be
    // magenta.
    QTRY_COMPARE_WITH_TIMEOUT(colourNames(grab(QStringLiteral("HEADLESS-2")), {{5, 5}, {635, 475}}),
                              QStringLiteral("mm"), 10000);
}

QTEST_MAIN(TestSwayOutputs)
#include "test_sway_outputs.moc"
