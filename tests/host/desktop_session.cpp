/*
 * Runs external programs for the host tests, keeps a private X server with two monitors, and
 * reduces pictures to letters that a test can compare. Short commands go through runTool, which
 * blocks until they end; servers go through Programs, which owns them until stopAll.
 * DummyXorg::start has to succeed first, because it fills the directory and the environment that
 * monitors, xrandr and screenshot pass to their tools. The picture helpers work without the
 * server: bands draws a known image and colourNames reads one back. setWallpapers turns the
 * platform's callback into a plain return value.
 */
#include "tests/host/desktop_session.h"

#include "host/linux/program_run.h"
#include "tests/support/await.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

namespace velvane::test {

// The search uses the PATH of the test process itself, not that of an environment later given to
// runTool.
QString missingProgram(const QStringList& programs)
{
    for (const QString& program : programs) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            return program + QStringLiteral(" is not installed (scripts/deps installs it)");
    }
    return {};
}

// A program that succeeds without printing gives an empty array inside the optional, so callers
// test the optional and not the bytes.
std::optional<QByteArray> runTool(const QString& program, const QStringList& arguments,
                                  const QProcessEnvironment& environment)
{
    const ProgramResult run = await(runProgram(program, arguments, environment));
    if (!run.succeeded()) {
        qWarning().noquote() << program << arguments.join(u' ') << ":" << run.failureText(program);
        return std::nullopt;
    }
    return run.standardOutput;
}

Programs::~Programs()
{
    stopAll();
}

// The returned pointer stays owned by this object and dangles after stopAll. A program that fails
// to start within 10 s is never added to the list; its QProcess is destroyed on return.
QProcess* Programs::start(const QString& program, const QStringList& arguments,
                          const QProcessEnvironment& environment, const QString& log,
                          QProcess::ProcessChannelMode channels)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(channels);
    // With merged channels both streams go to the log. Otherwise only the error stream does, and
    // standard output stays readable through the QProcess, which DummyXorg::start needs to learn
    // the display number.
    if (channels == QProcess::MergedChannels)
        process->setStandardOutputFile(log);
    else
        process->setStandardErrorFile(log);
    process->start();
    if (!process->waitForStarted(10000)) {
        qWarning().noquote() << program << "did not start:" << process->errorString();
        return nullptr;
    }
    _processes.push_back(std::move(process));
    return _processes.back().get();
}

void Programs::stopAll()
{
    // Taking from the back ends the newest program first, so one that depends on an earlier one
    // goes before it. Each gets 5 s to end by itself and is then killed, with up to 5 s more to be
    // reaped. The list is empty afterwards, so the destructor may follow an explicit call.
    while (!_processes.empty()) {
        std::unique_ptr<QProcess> process = std::move(_processes.back());
        _processes.pop_back();
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

QString DummyXorg::missing()
{
    // Only the server and xrandr are looked for here; screenshot also needs the import program,
    // which a test using it has to check for itself.
    QString program = missingProgram({QStringLiteral("Xorg"), QStringLiteral("xrandr")});
    if (!program.isEmpty())
        return program;
    if (!QFile::exists(QStringLiteral("/usr/lib/xorg/modules/drivers/dummy_drv.so")))
        return QStringLiteral("the dummy video driver is not installed (xserver-xorg-video-dummy)");
    return {};
}

bool DummyXorg::start(const QString& directory, QSize first, QSize second)
{
    _directory = directory;
    QFile config(QDir(directory).filePath(QStringLiteral("xorg.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    // Virtual bounds the area that all outputs share. They stand side by side, so the widths of
    // both sizes together must stay within 5120 and each height within 2160. The wide sync ranges
    // let the server accept the computed mode below.
    config.write(
        "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n  VideoRam 256000\nEndSection\n"
        "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0-1000.0\n  VertRefresh 5.0-200.0\n"
        "EndSection\n"
        "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n  Monitor \"monitor\"\n"
        "  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n    Virtual 5120 2160\n"
        "  EndSubSection\nEndSection\n");
    config.close();
    // The directory stays empty and is passed as -configdir, so that the machine's own snippets
    // there do not add devices or screens to this server.
    QDir(directory).mkpath(QStringLiteral("xorg.conf.d"));

    // The server picks a free display itself and names it on the descriptor given.
    QProcess* server = _programs.start(
        QStringLiteral("Xorg"),
        {QStringLiteral("-config"), config.fileName(), QStringLiteral("-configdir"),
         QDir(directory).filePath(QStringLiteral("xorg.conf.d")), QStringLiteral("-noreset"),
         QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-logfile"),
         QDir(directory).filePath(QStringLiteral("xorg.log")), QStringLiteral("-displayfd"),
         QStringLiteral("1")},
        QProcessEnvironment::systemEnvironment(), QDir(directory).filePath(QStringLiteral("xorg-errors.log")),
        QProcess::SeparateChannels);
    if (!server)
        return false;
    // Waits in steps of 100 ms until the display number arrives, the server dies or 20 s pass. In
    // the last two cases there is normally no line to read, and the empty result ends the start
    // with false.
    QDeadlineTimer deadline(20000);
    while (!server->canReadLine() && server->state() != QProcess::NotRunning && !deadline.hasExpired())
        server->waitForReadyRead(100);
    const QByteArray display = server->readLine().trimmed();
    if (display.isEmpty())
        return false;

    // Programs run with this environment must see a plain X11 session on the new display.
    // Variables left from the developer's own desktop would point them to that desktop or its
    // message bus, and HOME and XDG_CONFIG_HOME keep their settings inside the test directory.
    _environment = QProcessEnvironment::systemEnvironment();
    _environment.insert(QStringLiteral("DISPLAY"), u':' + QString::fromLatin1(display));
    for (const char* name : {"WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "SWAYSOCK", "KDE_SESSION_VERSION",
                             "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS"})
        _environment.remove(QString::fromLatin1(name));
    _environment.insert(QStringLiteral("HOME"), directory);
    _environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                        QDir(directory).filePath(QStringLiteral("config")));

    // DUMMY1 needs a mode of its size first.
    const QString mode = QStringLiteral("%1x%2_test").arg(second.width()).arg(second.height());
    // The values follow xrandr's modeline order: pixel clock in MHz, then four horizontal and four
    // vertical timings, each group ending with the total. The clock is total width × total height
    // × 60 Hz. For 800 × 600 the totals are 960 × 620, which gives 35.712 MHz, written as "35.71".
    const int w = second.width(), h = second.height();
    const QStringList modeline{mode,
                               QString::number(double(w + 160) * (h + 20) * 60 / 1e6, 'f', 2),
                               QString::number(w),
                               QString::number(w + 16),
                               QString::number(w + 80),
                               QString::number(w + 160),
                               QString::number(h),
                               QString::number(h + 3),
                               QString::number(h + 7),
                               QString::number(h + 20)};
    // The order matters: a mode must exist before it can be added to an output, and be added
    // before it can be selected. The chain stops at the first command that fails. DUMMY0 gets no
    // new mode, so its size must be one the driver already offers.
    return xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY0"), QStringLiteral("--mode"),
                   QStringLiteral("%1x%2").arg(first.width()).arg(first.height())}) &&
           xrandr(QStringList{QStringLiteral("--newmode")} + modeline) &&
           xrandr({QStringLiteral("--addmode"), QStringLiteral("DUMMY1"), mode}) &&
           xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--mode"), mode,
                   QStringLiteral("--right-of"), QStringLiteral("DUMMY0")});
}

QList<ScreenArea> DummyXorg::monitors() const
{
    QList<ScreenArea> areas;
    const auto listing = runTool(QStringLiteral("xrandr"), {QStringLiteral("--listmonitors")}, _environment);
    if (!listing)
        return areas;
    // " 0: +*DUMMY0 800/212x600/159+0+0  DUMMY0"
    const QRegularExpression line(
        QStringLiteral("^\\s*\\d+: [+*]*(\\S+) (\\d+)/\\d+x(\\d+)/\\d+([+-]\\d+)([+-]\\d+)"),
        QRegularExpression::MultilineOption);
    auto matches = line.globalMatch(QString::fromUtf8(*listing));
    while (matches.hasNext()) {
        const auto m = matches.next();
        areas.append({m.captured(1),
                      QRect(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(2).toInt(),
                            m.captured(3).toInt()),
                      1.0});
    }
    return areas;
}

bool DummyXorg::xrandr(const QStringList& arguments) const
{
    return runTool(QStringLiteral("xrandr"), arguments, _environment).has_value();
}

QImage DummyXorg::screenshot() const
{
    const QString file = QDir(_directory).filePath(QStringLiteral("screen.png"));
    // Removing the last picture first means that an old screenshot can never be taken for a new
    // one.
    QFile::remove(file);
    if (!runTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file},
                 _environment))
        return {};
    return QImage(file);
}

char colourName(QRgb c)
{
    const int r = qRed(c), g = qGreen(c), b = qBlue(c);
    // Values from 60 to 200 are neither high nor low, so a blended edge pixel gives '?' instead of
    // a wrong letter. For example (255, 0, 255) is 'm' and (128, 128, 128) is '?'. Yellow and cyan
    // have no letter and also give '?'.
    const auto high = [](int v) { return v > 200; };
    const auto low = [](int v) { return v < 60; };
    if (high(r) && low(g) && low(b))
        return 'r';
    if (low(r) && high(g) && low(b))
        return 'g';
    if (low(r) && low(g) && high(b))
        return 'b';
    if (high(r) && low(g) && high(b))
        return 'm';
    if (low(r) && low(g) && low(b))
        return 'k';
    if (high(r) && high(g) && high(b))
        return 'w';
    return '?';
}

QString colourNames(const QImage& image, const QList<QPoint>& points)
{
    QString names;
    // A point outside the image adds '-', so the string has one letter for each point and position
    // n in it belongs to point n.
    for (const QPoint& point : points)
        names += image.valid(point) ? QChar::fromLatin1(colourName(image.pixel(point))) : u'-';
    return names;
}

QImage bands(QSize size, const QStringList& colours)
{
    // A new QImage has undefined pixels; the bands cover all of them as long as there is at least
    // one colour.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const qsizetype n = colours.size();
    for (qsizetype i = 0; i < n; ++i) {
        // Each right edge is computed like the next left edge, so rounding leaves no gap or
        // overlap. Three bands in a width of 100 have their edges at 0, 33, 66 and 100.
        const int left = int(size.width() * i / n);
        const int right = int(size.width() * (i + 1) / n);
        painter.fillRect(left, 0, right - left, size.height(), QColor::fromString(colours[i]));
    }
    return image;
}

PlatformOutcome setWallpapers(DesktopPlatform& platform, WallpaperLayout layout,
                              const std::vector<MonitorWallpaper>& items)
{
    QEventLoop loop;
    std::optional<PlatformOutcome> result;
    // The platform may answer inside this call or later from the event loop. In the first case
    // quit comes before exec and would have no effect, so the loop is entered only while there is
    // no result.
    platform.setWallpapers(layout, items, [&](PlatformOutcome outcome) {
        result = std::move(outcome);
        loop.quit();
    });
    // Ends the wait when no answer comes, so that the test fails with a message instead of
    // hanging. The loop is the timer's context, so the timer dies with it.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    if (!result)
        loop.exec();
    return result ? *result : PlatformOutcome::failure(std::string("no answer in 30 s"));
}

MonitorWallpaper screenPicture(const QString& screen, const QString& path, WallpaperPosition position)
{
    return {screen.toStdU16String(), path.toStdU16String(), position};
}

QString describe(const PlatformOutcome& outcome)
{
    if (outcome.ok)
        return QStringLiteral("ok");
    // The details hold either a text or a number; a failure with neither still gets a word, so a
    // failed check never prints an empty reason.
    if (const auto* text = std::get_if<std::string>(&outcome.details))
        return QString::fromStdString(*text);
    if (const auto* code = std::get_if<std::int64_t>(&outcome.details))
        return QString::number(*code);
    return QStringLiteral("failed");
}

} // namespace velvane::test
