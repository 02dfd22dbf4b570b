// The real program under Xvfb with a real tray host (trayer), the demo service on loopback and the
// GNOME back-end writing a real gsettings keyfile, driven from outside: controls are found through
// the accessibility bus and pressed with real pointer input (xdotool); the window is closed the
// way a window manager does it (WM_DELETE_WINDOW). Run by run-e2e on a D-Bus session of its own.

#include "atspi_client.h"
#include "data/library_store.h"
#include "tests/support/files.h"
#include "x11_display.h"
#include "xvfb.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

using velvane::e2e::AtSpiClient;
using velvane::e2e::X11Display;
using velvane::test::readFile;

namespace {

// Limits in milliseconds. The longer one applies only to the wait in startProgram for a window to
// show up; stepTimeout bounds the waits for a single reaction of the running program.
constexpr int startTimeout = 60000;
constexpr int stepTimeout = 30000;

// Runs a helper program to its end and returns what it printed; none when it failed.
std::optional<QString> run(const QString& program, const QStringList& arguments, const QString& display = {})
{
    // The arguments go to the program without a shell, so patterns such as `^Velvane$` need no
    // quoting. An empty `display` leaves the inherited environment as it is.
    QProcess process;
    if (!display.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        process.setProcessEnvironment(environment);
    }
    process.start(program, arguments);
    // This is also false when the program could not be started. The second wait collects the
    // killed process, so that `process` is not destroyed while its child still runs.
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    // Any exit code but 0 gives none, which xdotool() turns into an empty string and
    // visibleWindows() into an empty list. Polling callers therefore just try again.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Asks the process to end and kills it only after five seconds. A process that was never started
// counts as NotRunning, so cleanupTestCase can call this for each process even when initTestCase
// stopped half-way.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Only the library directory counts: the program moved the library there when it first saved it.
class NoPreferences final : public velvane::PreferenceStore
{
public:
    // Answers each lookup with nothing and refuses each write, so what a LibraryStore built on it
    // returns cannot come from stored preferences.
    std::optional<QString> getString(const QString&) const override { return std::nullopt; }
    QCoro::Task<bool> setString(QString, QString) override { co_return false; }
    QCoro::Task<bool> remove(QString) override { co_return false; }
};

// The library as the program stored it, in its JSON form.
QJsonObject readLibrary(const QString& directory)
{
    // A new store is built and read on each call, so the polling checks see what the program has
    // written since the last try.
    const velvane::LibrarySnapshot s =
        velvane::LibraryStore(std::make_shared<NoPreferences>(), directory).read();
    const auto records = [](const QList<velvane::Wallpaper>& list) {
        QJsonArray array;
        for (const velvane::Wallpaper& w : list)
            array.append(w.toJson());
        return array;
    };
    return {{QStringLiteral("items"), records(s.items())}, {QStringLiteral("cached"), records(s.cached())}};
}

} // namespace

// One scenario told in steps: Qt Test runs the slots in the order they are declared, and each step
// relies on the state the earlier ones left. The first starts the program and fills _app,
// _mainWindow and _chosen; the next ones set the wallpaper, hide the window, bring it back and
// quit from the tray; the last starts the program again with a changed setting. Reordering the
// slots or running one alone breaks these preconditions.
class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void windowAppearsWithTheFirstOnlineBatch();
    void chosenPictureBecomesTheWallpaper();
    void closingTheWindowHidesItInTheTray();
    void secondLaunchShowsTheRunningWindow();
    void trayExitEndsTheProgram();
    void closingWithoutTrayKeepingEndsTheProgram();
    void cleanup();
    void cleanupTestCase();

private:
    // A failed call and one that printed nothing look the same to the caller: an empty string.
    QString xdotool(const QStringList& arguments)
    {
        return run(QStringLiteral("xdotool"), arguments, _display).value_or(QString());
    }
    // Starts the program on the test's display and home; returns once its main window shows.
    void startProgram();
    // Changes one stored setting while the program is not running.
    void storeSetting(const QString& key, const QJsonValue& value);
    QList<quint64> visibleWindows(const QStringList& search);
    QRect geometry(quint64 window);
    void click(QPoint point, int button);
    void screenshot(const QString& name);
    // What `window` shows now; null when it cannot be read.
    QImage grab(quint64 window);
    // Clicks the centre of the control named `name` below the program's root, once it shows.
    void press(const QString& name, std::optional<AtSpiClient::Node> within = std::nullopt);
    std::optional<quint64> trayIconWindow();
    std::optional<quint64> trayMenuWindow();

    // startProgram passes this directory on as XDG_CONFIG_HOME, so the two paths below must keep
    // matching the places where the program and the GSettings keyfile back-end write.
    QString configHome() const { return _home.filePath(QStringLiteral("config")); }
    QString libraryFile() const { return configHome() + QStringLiteral("/Velvane/library"); }
    QString keyFile() const { return configHome() + QStringLiteral("/glib-2.0/settings/keyfile"); }

    // Declared first and so destroyed last: the directory is removed after the process objects
    // that work in it are gone.
    QTemporaryDir _home;
    // Fixed at build time and outside _home, so the screenshots and the log are not removed with
    // the temporary directory.
    QString _artifacts = QStringLiteral(VELVANE_E2E_ARTIFACTS);
    QProcess _xvfb;
    QProcess _trayer;
    QProcess _demo;
    QProcess _program;
    QString _display;
    QString _endpoint;
    std::unique_ptr<X11Display> _x;
    std::optional<AtSpiClient> _atspi;
    // Belongs to the program's first run. The last test starts a new process without looking it up
    // again, and so must not use this node.
    std::optional<AtSpiClient::Node> _app;
    // Set by startProgram; 0 means that no main window was found.
    quint64 _mainWindow = 0;
    // The first record of the first batch, chosen by the first test. The wallpaper test finds its
    // card by this title and its library entry by this id.
    QJsonObject _chosen;
};

// Brings the surroundings up in the order they depend on each other: the display, the tray host on
// it, the demo service, then the accessibility bus. A failed check here makes Qt Test skip all the
// test functions.
void TestEndToEnd::initTestCase()
{
    for (const char* tool : {"Xvfb", "trayer", "xdotool", "import"})
        QVERIFY2(
            !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
            qPrintable(QStringLiteral("%1 is missing: run scripts/deps").arg(QString::fromLatin1(tool))));
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
             "run under run-e2e (a D-Bus session of its own)");
    QVERIFY(_home.isValid());
    QDir().mkpath(_artifacts);
    for (const QString& old : QDir(_artifacts).entryList({QStringLiteral("*.png")}))
        QFile::remove(_artifacts + u'/' + old);
    // startProgram appends to this log, so without the removal cleanup() would print output of
    // earlier runs as well.
    QFile::remove(_artifacts + QStringLiteral("/velvane.log"));

    const std::optional<QString> display = velvane::e2e::startXvfb(_xvfb);
    QVERIFY(display);
    _display = *display;
    _x = std::make_unique<X11Display>(_display);
    QVERIFY(_x->isOpen());

    QProcessEnvironment x = QProcessEnvironment::systemEnvironment();
    x.insert(QStringLiteral("DISPLAY"), _display);
    _trayer.setProcessEnvironment(x);
    _trayer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The strip is only 28 pixels high, which keeps the icon in it below the 64 pixels that
    // trayIconWindow accepts.
    _trayer.start(QStringLiteral("trayer"),
                  {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                   QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                   QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                   QStringLiteral("28")});
    QVERIFY(_trayer.waitForStarted());
    // A started process is not yet a working tray. Only once it owns the tray selection can the
    // program put its icon there.
    QTRY_VERIFY_WITH_TIMEOUT(_x->trayHostRunning(), 15000);

    _demo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With port 0 the address is not known beforehand; the service prints it as its first line.
    // The wait for canReadLine makes sure that the whole line has arrived before it is read.
    _demo.start(QStringLiteral(VELVANE_DEMO_SERVICE),
                {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--cache-dir"),
                 _home.filePath(QStringLiteral("demo"))});
    QVERIFY(_demo.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(_demo.canReadLine(), 15000);
    _endpoint = QString::fromUtf8(_demo.readLine()).trimmed();
    QVERIFY2(_endpoint.startsWith(QLatin1String("http://127.0.0.1:")), qPrintable(_endpoint));

    // This has to come before the first startProgram, because accessibility is switched on only
    // for programs started afterwards.
    _atspi = AtSpiClient::connect();
    QVERIFY2(_atspi, "no accessibility bus on the session (at-spi2-core)");
}

void TestEndToEnd::windowAppearsWithTheFirstOnlineBatch()
{
    startProgram();
    // A failed QVERIFY returns only from the helper it stands in. The caller has to ask for the
    // failure itself, or it would go on with no main window.
    if (QTest::currentTestFailed())
        return;
    const QRect frame = geometry(_mainWindow);
    QCOMPARE(frame.size(), QSize(1280, 840));
    // The tolerance absorbs rounding and small shifts: a 1280 x 840 window at 160,80 ends at
    // 1439,919, and QRect::center() rounds its centre down to 799,499.
    QVERIFY2(qAbs(frame.center().x() - 800) <= 2 && qAbs(frame.center().y() - 500) <= 2,
             qPrintable(QStringLiteral("window at %1,%2").arg(frame.x()).arg(frame.y())));

    // The first batch reaches the discover cache on disk and the gallery on screen.
    QTRY_VERIFY_WITH_TIMEOUT(!readLibrary(libraryFile()).value(QStringLiteral("cached")).toArray().isEmpty(),
                             stepTimeout);
    const QJsonArray cached = readLibrary(libraryFile()).value(QStringLiteral("cached")).toArray();
    _chosen = cached.first().toObject();
    QVERIFY(_chosen.value(QStringLiteral("url"))
                .toString()
                .startsWith(QUrl(_endpoint).adjusted(QUrl::RemovePath).toString()));
    // The macro evaluates its expression again on each try, so the assignment inside it leaves
    // _app set to the node of the try that succeeded. The same form is used for the tray menu and
    // in press().
    QTRY_VERIFY_WITH_TIMEOUT((_app = _atspi->application(QStringLiteral("Velvane"))).has_value(),
                             stepTimeout);
    const QString title = _chosen.value(QStringLiteral("title")).toString();
    QTRY_VERIFY_WITH_TIMEOUT(_atspi->findShowing(*_app, title).has_value(), stepTimeout);
    screenshot(QStringLiteral("1-first-batch"));
}

void TestEndToEnd::chosenPictureBecomesTheWallpaper()
{
    // Empty when the first test failed before it found the program; dereferencing it below would
    // then be undefined.
    QVERIFY(_app);
    const std::optional<AtSpiClient::Node> card =
        _atspi->findShowing(*_app, _chosen.value(QStringLiteral("title")).toString());
    QVERIFY(card);
    // The search starts at the card, so a button of the same name that belongs to another picture
    // is not pressed.
    press(QStringLiteral("设为桌面壁纸"), card);
    if (QTest::currentTestFailed())
        return;

    // The GNOME back-end wrote the desktop's picture into the real gsettings keyfile.
    QRegularExpression pictureUri(QStringLiteral("^picture-uri='([^']+)'$"),
                                  QRegularExpression::MultilineOption);
    QTRY_VERIFY_WITH_TIMEOUT(pictureUri.match(QString::fromUtf8(readFile(keyFile()))).hasMatch(),
                             stepTimeout);
    const QString keyfile = QString::fromUtf8(readFile(keyFile()));
    QVERIFY2(keyfile.contains(QLatin1String("[org/gnome/desktop/background]")), qPrintable(keyfile));
    QVERIFY2(keyfile.contains(QLatin1String("picture-options='zoom'")), qPrintable(keyfile));
    const QString shown = QUrl(pictureUri.match(keyfile).captured(1)).toLocalFile();
    QVERIFY2(QFile::exists(shown), qPrintable(shown));

    // The library document holds the record with its PNG, the very picture the desktop shows.
    const QString id = _chosen.value(QStringLiteral("id")).toString();
    QJsonObject record;
    // The lambda is called on the spot and so runs anew on each try, reading the library from disk
    // again. An entry with the right id but without a string in localPath does not count yet, so
    // the wait lasts until the saved record names its file.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QJsonValue item : readLibrary(libraryFile()).value(QStringLiteral("items")).toArray())
                if (item.toObject().value(QStringLiteral("id")).toString() == id &&
                    item.toObject().value(QStringLiteral("localPath")).isString())
                    record = item.toObject();
            return !record.isEmpty();
        }(),
        stepTimeout);
    QCOMPARE(record.value(QStringLiteral("url")), _chosen.value(QStringLiteral("url")));
    const QString localPath = record.value(QStringLiteral("localPath")).toString();
    QVERIFY(localPath.endsWith(id + QStringLiteral(".png")));
    const QByteArray picture = readFile(localPath);
    // The first four bytes of the PNG signature. The escape ends after 89 because P is no
    // hexadecimal digit.
    QVERIFY(picture.startsWith("\x89PNG"));
    // The contents are compared, not the paths, so the desktop may show a copy of the library's
    // file.
    QCOMPARE(readFile(shown), picture);

    QTRY_VERIFY_WITH_TIMEOUT(_atspi->findShowing(*_app, QStringLiteral("已设置为桌面壁纸。")).has_value(),
                             stepTimeout);
    screenshot(QStringLiteral("2-wallpaper-set"));
}

void TestEndToEnd::closingTheWindowHidesItInTheTray()
{
    QVERIFY(_mainWindow);
    QVERIFY(_x->requestClose(_mainWindow));
    // requestClose only reports that the message was sent, so the effect has to be waited for. A
    // destroyed window is not viewable either; the checks for the process and the tray icon tell
    // hiding from quitting.
    QTRY_VERIFY_WITH_TIMEOUT(!_x->viewable(_mainWindow), stepTimeout);
    QCOMPARE(_program.state(), QProcess::Running);
    const std::optional<quint64> tray = trayIconWindow();
    QVERIFY(tray);
    QVERIFY(_x->viewable(*tray));
    screenshot(QStringLiteral("3-hidden-in-tray"));
    QCOMPARE(_program.state(), QProcess::Running);
}

void TestEndToEnd::secondLaunchShowsTheRunningWindow()
{
    QVERIFY(_mainWindow);
    // The previous test must have left the window hidden, otherwise the second launch would prove
    // nothing.
    QVERIFY(!_x->viewable(_mainWindow));
    // A second start, as from the menu entry: it hands over to the running copy and ends.
    QProcess second;
    // The second copy gets the same display, home and configuration as the running one.
    second.setProcessEnvironment(_program.processEnvironment());
    second.start(QStringLiteral(VELVANE_PROGRAM), {});
    QVERIFY(second.waitForStarted());
    QVERIFY(second.waitForFinished(stepTimeout));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // The old window id must become viewable again: a new window opened by either process would
    // not satisfy this.
    QTRY_VERIFY_WITH_TIMEOUT(_x->viewable(_mainWindow), stepTimeout);
    // Output that is empty or no number converts to 0, which cannot equal _mainWindow after the
    // check at the top, so the wait simply goes on.
    QTRY_COMPARE_WITH_TIMEOUT(xdotool({QStringLiteral("getwindowfocus")}).trimmed().toULongLong(),
                              _mainWindow, stepTimeout);
    QCOMPARE(visibleWindows({QStringLiteral("--name"), QStringLiteral("^Velvane$")}).size(), 1);
    QCOMPARE(_program.state(), QProcess::Running);
    screenshot(QStringLiteral("4-second-launch-shows-the-window"));
}

void TestEndToEnd::trayExitEndsTheProgram()
{
    const std::optional<quint64> tray = trayIconWindow();
    QVERIFY(tray);
    // The right button pops up the tray menu. Qt keeps pop-up menus out of the accessibility tree,
    // so the entry is chosen with the keyboard: Up from no selection is the last entry, "退出".
    click(geometry(*tray).center(), 3);
    std::optional<quint64> menu;
    QTRY_VERIFY_WITH_TIMEOUT((menu = trayMenuWindow()).has_value(), stepTimeout);
    // The picture of the menu before any key is the reference for the wait below. It must not be
    // null, or the first readable picture would already count as a change.
    const QImage unselected = grab(*menu);
    QVERIFY(!unselected.isNull());
    xdotool({QStringLiteral("key"), QStringLiteral("Up")});
    // The menu has taken the key once its entry is drawn selected.
    QTRY_VERIFY_WITH_TIMEOUT(grab(*menu) != unselected, stepTimeout);
    screenshot(QStringLiteral("5-tray-menu"));
    // Sent only after the selection is visible; an earlier Return could reach the menu while no
    // entry is selected.
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    QVERIFY(_program.waitForFinished(stepTimeout));
    // Together with the exit code this tells an orderly quit from a crash, which would end the
    // process too.
    QCOMPARE(_program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(_program.exitCode(), 0);
}

void TestEndToEnd::closingWithoutTrayKeepingEndsTheProgram()
{
    // Needed twice over: storeSetting must be the only writer of the library, and a QProcess can
    // be started again only after its former run has ended.
    QCOMPARE(_program.state(), QProcess::NotRunning);
    // "关闭窗口后保留在托盘" off: closing the window is quitting, even with the tray icon up.
    storeSetting(QStringLiteral("closeToTray"), false);
    startProgram();
    if (QTest::currentTestFailed())
        return;
    // The window carries the program's icon for the window manager and the task bar: the small
    // sizes first, which readers that take only the property's first part (xprop does) still get.
    const QList<QSize> icons = _x->iconSizes(_mainWindow);
    QVERIFY(!icons.isEmpty());
    QCOMPARE(icons.first(), QSize(16, 16));
    QVERIFY(icons.contains(QSize(256, 256)));
    const QString shown = run(QStringLiteral("xprop"),
                              {QStringLiteral("-notype"), QStringLiteral("-id"), QString::number(_mainWindow),
                               QStringLiteral("_NET_WM_ICON")},
                              _display)
                              .value_or(QString());
    // xprop formats the property on its own, so this checks the first icon independently of the
    // parsing in iconSizes.
    QVERIFY2(shown.contains(QStringLiteral("Icon (16 x 16)")), qPrintable(shown.left(200)));
    // The icon must be up before the window is closed. Otherwise the program might end merely
    // because there was no tray to stay in, and the setting would not be tested.
    QTRY_VERIFY_WITH_TIMEOUT(trayIconWindow().has_value(), stepTimeout);
    QVERIFY(_x->requestClose(_mainWindow));
    QVERIFY2(_program.waitForFinished(stepTimeout), "the program kept running after its window closed");
    QCOMPARE(_program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(_program.exitCode(), 0);
    QVERIFY(!trayIconWindow());
}

// Runs after each test function, while the program and the display are still up, so the picture
// shows the screen as the failure left it, for example `failed-trayExitEndsTheProgram.png`. The
// log holds the output of all starts so far.
void TestEndToEnd::cleanup()
{
    if (QTest::currentTestFailed()) {
        screenshot(QStringLiteral("failed-") + QString::fromLatin1(QTest::currentTestFunction()));
        qWarning().noquote() << "program output:\n"
                             << QString::fromUtf8(readFile(_artifacts + QStringLiteral("/velvane.log")));
    }
}

// The program goes first, while the services it uses still run. The X connection is closed before
// Xvfb is stopped, because Xlib by default ends the whole process when it finds its server gone.
void TestEndToEnd::cleanupTestCase()
{
    stop(_program);
    stop(_demo);
    stop(_trayer);
    _x.reset();
    stop(_xvfb);
}

// Gives the program a home, configuration, data and cache directory below _home, so the run does
// not touch those of the user. Failures are only recorded here; callers must check
// currentTestFailed() afterwards.
void TestEndToEnd::startProgram()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), _display);
    // Forces X11 even where the session also offers Wayland; xdotool and X11Display could not see
    // the windows otherwise.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOME"), _home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), _home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), _home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    // Makes GSettings write a plain file below XDG_CONFIG_HOME, the one keyFile() names, in place
    // of the user's dconf database.
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    environment.insert(QStringLiteral("VELVANE_SERVICE_URL"), _endpoint);
    _program.setProcessEnvironment(environment);
    _program.setProcessChannelMode(QProcess::MergedChannels);
    // Append keeps the output of the first run when the last test starts the program again.
    _program.setStandardOutputFile(_artifacts + QStringLiteral("/velvane.log"), QIODevice::Append);
    _program.start(QStringLiteral(VELVANE_PROGRAM), {});
    QVERIFY(_program.waitForStarted());

    // The module sizes the window before it shows: the main window is the wide one.
    _mainWindow = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        !visibleWindows({QStringLiteral("--name"), QStringLiteral("^Velvane$")}).isEmpty(), startTimeout);
    // The limit of 760 is shared with trayMenuWindow, which accepts only narrower windows. Change
    // both together, or a window could count as menu and main window at once.
    for (quint64 window : visibleWindows({QStringLiteral("--name"), QStringLiteral("^Velvane$")}))
        if (geometry(window).width() >= 760)
            _mainWindow = window;
    QVERIFY(_mainWindow);
}

void TestEndToEnd::storeSetting(const QString& key, const QJsonValue& value)
{
    // The program is not running: the test is the library's only writer.
    velvane::LibraryStore store(std::make_shared<NoPreferences>(), libraryFile());
    const velvane::LibrarySnapshot stored = store.read();
    // Stops before save() when the document could not be read; writing then would replace the
    // stored library with whatever the failed read returned.
    QVERIFY(!stored.readError());
    // Going through JSON changes a setting by its stored key and carries the others over; the
    // items and the cache are passed on as they were read.
    QJsonObject settings = stored.settings().toJson();
    settings.insert(key, value);
    // Blocks until the coroutine has finished, so the setting is saved before the caller starts
    // the program.
    QCoro::waitFor(store.save(
        velvane::LibrarySnapshot(stored.items(), stored.cached(), velvane::AppSettings::fromJson(settings))));
}

QList<quint64> TestEndToEnd::visibleWindows(const QStringList& search)
{
    QList<quint64> windows;
    const QStringList lines =
        xdotool(QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + search)
            .split(u'\n', Qt::SkipEmptyParts);
    // xdotool prints one decimal window id per line: "2097161\n4194310\n" gives two entries, empty
    // output none.
    for (const QString& line : lines)
        windows.append(line.toULongLong());
    return windows;
}

// Reads lines such as `X=160` and `WIDTH=1280` from the shell form of the output. Keys that are
// missing count as 0, so a window that vanished gives an empty rectangle, which the size limits of
// startProgram, trayIconWindow and trayMenuWindow reject.
QRect TestEndToEnd::geometry(quint64 window)
{
    QHash<QString, int> values;
    const QStringList lines =
        xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window)})
            .split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1).toInt());
    }
    return {values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
            values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT"))};
}

void TestEndToEnd::click(QPoint point, int button)
{
    // Moving and clicking are one xdotool call, and `--sync` holds the click back until the
    // pointer has moved.
    QVERIFY(run(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(point.x()),
                 QString::number(point.y()), QStringLiteral("click"), QString::number(button)},
                _display));
}

void TestEndToEnd::press(const QString& name, std::optional<AtSpiClient::Node> within)
{
    std::optional<AtSpiClient::Node> control;
    // The argument of value_or is evaluated even when `within` is given, so _app must be set for
    // each call.
    QTRY_VERIFY_WITH_TIMEOUT((control = _atspi->findShowing(within.value_or(*_app), name)).has_value(),
                             stepTimeout);
    const std::optional<QRect> box = _atspi->extents(*control);
    // A control without an area has no point to click. The rectangle is in screen coordinates, as
    // the mouse move expects.
    QVERIFY(box && !box->isEmpty());
    click(box->center(), 1);
}

std::optional<quint64> TestEndToEnd::trayMenuWindow()
{
    // Tells the program's windows apart by size alone: the menu is 65 to 759 pixels wide and more
    // than 64 high, so neither the tray icon nor the main window fits.
    for (quint64 window : visibleWindows({QStringLiteral("--class"), QStringLiteral("velvane")}))
        if (const QRect box = geometry(window); box.width() > 64 && box.width() < 760 && box.height() > 64)
            return window;
    return std::nullopt;
}

std::optional<quint64> TestEndToEnd::trayIconWindow()
{
    // Accepts windows 11 to 64 pixels wide and at most 64 high, such as a 24 x 24 icon. The lower
    // limit drops tiny helper windows and those whose geometry could not be read, which have width
    // 0.
    for (quint64 window : visibleWindows({QStringLiteral("--class"), QStringLiteral("velvane")}))
        if (const QRect box = geometry(window); box.width() <= 64 && box.height() <= 64 && box.width() > 10)
            return window;
    return std::nullopt;
}

void TestEndToEnd::screenshot(const QString& name)
{
    const QString path = _artifacts + u'/' + name + QStringLiteral(".png");
    // Takes the whole screen. A failure only warns, as the pictures are there for people to look
    // at and no check depends on them.
    if (!run(QStringLiteral("import"),
             {QStringLiteral("-display"), _display, QStringLiteral("-window"), QStringLiteral("root"), path}))
        qWarning() << "no screenshot" << path;
}

QImage TestEndToEnd::grab(quint64 window)
{
    const QString path = _home.filePath(QStringLiteral("grab.png"));
    // Without this a picture left by an earlier call could be taken for the present one. QImage
    // decodes the file into memory, so images returned before stay valid when the file is
    // replaced.
    QFile::remove(path);
    if (!run(QStringLiteral("import"), {QStringLiteral("-display"), _display, QStringLiteral("-window"),
                                        QString::number(window), path}))
        return {};
    return QImage(path);
}

// The test process needs an event loop for its processes and waits but no window or display of its
// own, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestEndToEnd)
#include "test_e2e.moc"
