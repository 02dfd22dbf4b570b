// The real program under Xvfb, ended by SIGTERM while it downloads a picture and by SIGHUP after a
// restart: it runs its normal exit sequence (exit code 0) and leaves no temporary file; the
// temporary files a killed run left are gone after the next start. Run by run-e2e on a D-Bus
// session of its own; the picture's server is the test itself, on loopback.

#include "atspi_client.h"
#include "tests/loopback/test_http_server.h"
#include "xvfb.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

using velvane::e2e::AtSpiClient;
using velvane::test::TestHttpServer;
using velvane::test::TestResponse;

namespace {

// Milliseconds. The longer limit is for waits that include the program's start, the shorter one
// for what a running program does next.
constexpr int startTimeout = 60000;
constexpr int stepTimeout = 30000;
// Used twice: the service's answer carries it, and the test then looks for the picture's card
// under this accessible name. The two must stay the same.
const QString title = QStringLiteral("停在半路的湖");

// Draws a pattern that changes from pixel to pixel and returns it as PNG. At x=300, y=2 the colour
// is red 300 % 256 = 44, green 2 and blue 600 % 256 = 88.
QByteArray photo()
{
    QImage image(800, 600, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Returns bare file names in no subdirectory. A directory that does not exist gives an empty list,
// the same as one with nothing left over.
QStringList temporaryFiles(const QString& directory)
{
    return QDir(directory).entryList({QStringLiteral("*.part"), QStringLiteral("*.tmp")}, QDir::Files);
}

// A failed QVERIFY leaves just this helper: the slot is marked as failed, but its caller runs on.
// The same holds for startProgram and endWith. The file is closed on return, so a program started
// afterwards finds all the bytes.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
}

} // namespace

// The slots share one home directory, X server and picture server, while each starts and ends its
// own run of the program. As the home is kept between slots, the second run starts on the files
// the first one left.
class TestExitSignals : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sigtermDuringADownloadExitsCleanly();
    void leftoversOfAKilledRunGoAtTheNextStart();
    void cleanup();
    void cleanupTestCase();

private:
    void startProgram();
    // Sends `signal` and expects the normal end of the program.
    void endWith(int signal);

    // This path and the one below must match the directories that startProgram sets in
    // XDG_DATA_HOME and HOME; otherwise the tests would look into folders the program does not
    // use.
    QString mediaDirectory() const { return _home.filePath(QStringLiteral("data/Velvane/wallpapers")); }
    QString downloadDirectory() const { return _home.filePath(QStringLiteral("Downloads/Wallpapers")); }

    // Declared first and so destroyed last: the directory is removed after the members for the
    // program and the X server are gone.
    QTemporaryDir _home;
    QProcess _xvfb;
    QProcess _program;
    QString _display;
    TestHttpServer _server;
    std::optional<AtSpiClient> _atspi;
    QString _id;
};

void TestExitSignals::initTestCase()
{
    for (const char* tool : {"Xvfb", "xdotool"})
        QVERIFY2(
            !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
            qPrintable(QStringLiteral("%1 is missing: run scripts/deps").arg(QString::fromLatin1(tool))));
    // The accessibility client and the program both find each other through this bus, so without
    // it the later waits could not succeed.
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
             "run under run-e2e (a D-Bus session of its own)");
    QVERIFY(_home.isValid());
    const std::optional<QString> display = velvane::e2e::startXvfb(_xvfb);
    QVERIFY(display);
    _display = *display;

    // One picture whose download sends half of it and then waits, so the program is mid-download
    // for as long as the test likes.
    const QString url = _server.url(QStringLiteral("/lake.png")).toString();
    // The stem of the picture's file names, worked out from its address as the program must do it:
    // 32 bytes of SHA-256 make 64 hex digits, of which the first 24 are kept. If the two ways of
    // naming differ, the wait for the ".part" file runs out.
    _id = QString::fromLatin1(
        QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
    const QJsonObject item{{QStringLiteral("url"), url}, {QStringLiteral("title"), title}};
    _server.route(QStringLiteral("/api.php"),
                  TestResponse::json(QJsonObject{{QStringLiteral("code"), 200},
                                                 {QStringLiteral("data"), QJsonArray{item}}}));
    const QByteArray picture = photo();
    TestResponse stalled = TestResponse::text(picture, 200, "image/png");
    stalled.stallAfter = picture.size() / 2;
    _server.route(QStringLiteral("/lake.png"), stalled);

    _atspi = AtSpiClient::connect();
    QVERIFY2(_atspi, "no accessibility bus on the session (at-spi2-core)");
}

void TestExitSignals::startProgram()
{
    // Starts from the test's own environment, so the D-Bus session address passes through and the
    // program appears on the bus that _atspi watches.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), _display);
    // Forces X11, so that the window opens on the Xvfb display even when the test is run from a
    // Wayland session.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The home and the XDG directories all lie in the temporary directory, which keeps the user's
    // own settings and pictures out of the test.
    environment.insert(QStringLiteral("HOME"), _home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), _home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), _home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    // Makes GSettings keep its values in a file and not in the user's dconf database.
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    environment.insert(QStringLiteral("VELVANE_SERVICE_URL"),
                       _server.url(QStringLiteral("/api.php")).toString());
    _program.setProcessEnvironment(environment);
    _program.setProcessChannelMode(QProcess::ForwardedChannels);
    _program.start(QStringLiteral(VELVANE_PROGRAM), {});
    QVERIFY(_program.waitForStarted());
}

// The program must be running when this is called: processId() is 0 otherwise, and kill() with 0
// signals the test's own process group.
void TestExitSignals::endWith(int signal)
{
    QCOMPARE(::kill(pid_t(_program.processId()), signal), 0);
    QTRY_COMPARE_WITH_TIMEOUT(_program.state(), QProcess::NotRunning, stepTimeout);
    // A process that dies from the signal itself is reported as CrashExit, so this shows that the
    // program caught the signal and ended by itself.
    QCOMPARE(_program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(_program.exitCode(), 0);
}

void TestExitSignals::sigtermDuringADownloadExitsCleanly()
{
    startProgram();
    std::optional<AtSpiClient::Node> app;
    // The assignment is part of the condition, so each try asks again and the last answer stays in
    // the variable. The next searches go inwards from it: the card inside the application, then
    // the button inside the card.
    QTRY_VERIFY_WITH_TIMEOUT((app = _atspi->application(QStringLiteral("Velvane"))).has_value(),
                             startTimeout);
    std::optional<AtSpiClient::Node> card;
    QTRY_VERIFY_WITH_TIMEOUT((card = _atspi->findShowing(*app, title)).has_value(), startTimeout);
    std::optional<AtSpiClient::Node> button;
    QTRY_VERIFY_WITH_TIMEOUT(
        (button = _atspi->findShowing(*card, QStringLiteral("设为桌面壁纸"))).has_value(), stepTimeout);
    const std::optional<QRect> box = _atspi->extents(*button);
    QVERIFY(box && !box->isEmpty());
    QProcess click;
    QProcessEnvironment x = QProcessEnvironment::systemEnvironment();
    x.insert(QStringLiteral("DISPLAY"), _display);
    click.setProcessEnvironment(x);
    // Moves the real pointer to the middle of the button and presses the left one. With --sync the
    // click waits until the pointer has moved. A box at 100,200 of 80×30 pixels gives the point
    // 139,214.
    click.start(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(box->center().x()),
                 QString::number(box->center().y()), QStringLiteral("click"), QStringLiteral("1")});
    QVERIFY(click.waitForFinished(15000));

    // Mid-download: the picture's ".part" file is there and growing no more.
    QTRY_COMPARE_WITH_TIMEOUT(temporaryFiles(mediaDirectory()), QStringList{_id + QStringLiteral(".part")},
                              stepTimeout);
    endWith(SIGTERM);
    // Compared once, without waiting: the process has ended, so nothing could remove the file
    // later.
    QCOMPARE(temporaryFiles(mediaDirectory()), QStringList());
}

void TestExitSignals::leftoversOfAKilledRunGoAtTheNextStart()
{
    // What a run killed outright (SIGKILL, a power cut) would leave, and files that are not ours.
    writeFile(QDir(mediaDirectory()).filePath(_id + QStringLiteral(".part")), "half");
    writeFile(QDir(mediaDirectory()).filePath(_id + QStringLiteral(".png.tmp")), "half");
    writeFile(
        QDir(downloadDirectory()).filePath(QStringLiteral("qorv_") + _id + QStringLiteral("_2.png.part")),
        "half");
    // This name and "notes.tmp" match the patterns of temporaryFiles but do not carry the
    // picture's id. They have to survive, which shows that the program goes by its own names and
    // not by the ending.
    writeFile(QDir(downloadDirectory()).filePath(QStringLiteral("film.mkv.part")), "someone else's");
    writeFile(QDir(mediaDirectory()).filePath(QStringLiteral("notes.tmp")), "someone else's");

    startProgram();
    // Waits, because the clean-up happens some time after the process has started. The list must
    // shrink to exactly the foreign file.
    QTRY_COMPARE_WITH_TIMEOUT(temporaryFiles(mediaDirectory()), QStringList{QStringLiteral("notes.tmp")},
                              startTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(temporaryFiles(downloadDirectory()),
                              QStringList{QStringLiteral("film.mkv.part")}, stepTimeout);
    endWith(SIGHUP);
}

// Runs after each slot, also after a failed one. A program still running would keep the next slot
// from starting _program again.
void TestExitSignals::cleanup()
{
    if (_program.state() != QProcess::NotRunning) {
        _program.kill();
        _program.waitForFinished(5000);
    }
}

void TestExitSignals::cleanupTestCase()
{
    // Asks the server to end first, and kills it if it is still there after five seconds.
    _xvfb.terminate();
    if (!_xvfb.waitForFinished(5000)) {
        _xvfb.kill();
        _xvfb.waitForFinished(5000);
    }
}

// The test opens no window, so it needs no display of its own; the program gets the one from Xvfb.
QTEST_GUILESS_MAIN(TestExitSignals)
#include "test_exit_signals.moc"
