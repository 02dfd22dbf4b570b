// The command line: what the parser makes of arguments, and the real program offscreen answering
// commands from later launches (the GNOME back-end on a gsettings keyfile, on Windows the wallpaper
// stand-in, shows what the desktop got).

#include "host/command_line.h"
#include "program_home.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using velvane::CommandLine;
using velvane::test::ProgramHome;
using velvane::test::readFile;

namespace {

// Everything the library store has written: the document and its journal.
QByteArray library(const ProgramHome& home)
{
    // With both files empty this is a lone newline, so a test for "something stored" has to trim
    // first.
    return readFile(home.configFile(QStringLiteral("library/library.json"))) + '\n' +
           readFile(home.configFile(QStringLiteral("library/library.journal")));
}

// Output that is no JSON object gives an empty object. Its missing keys are undefined, for which
// isNull() and isString() are both false, so the checks on "nextChange" fail instead of passing by
// accident.
QJsonObject currentInfo(ProgramHome& home)
{
    return QJsonDocument::fromJson(home.run({QStringLiteral("--info")}).output.toUtf8()).object();
}

// The 64 by 40 size is fixed because a later check expects width 64 from --info. The suffix of the
// path decides the file format, and the path is returned so that a call can stand where the path
// is needed.
QString picture(const QString& path, const QColor& colour)
{
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(colour);
    image.save(path);
    return path;
}

// Absolute paths as the platform writes them: the launch's directory and a file elsewhere.
#ifdef Q_OS_WIN
const QString launchDirectory = QStringLiteral("C:/work/dir");
// The leading dash in the name makes this file look like an option, which is why its row passes it
// as "--set=<path>".
const QString fileElsewhere = QStringLiteral("C:/tmp/-a.png");
#else
const QString launchDirectory = QStringLiteral("/work/dir");
const QString fileElsewhere = QStringLiteral("/tmp/-a.png");
#endif

QString line(const ProgramHome::Run& run)
{
    return run.output.trimmed();
}

} // namespace

// The parser is tested in this process from a table, without a launch. The other two tests run the
// real program, each in a ProgramHome of its own, so nothing stored by one is seen by the other.
class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void parsesOneCommand_data();
    void parsesOneCommand();
    void commandsReachTheRunningCopy();
    void withoutARunningCopy();
};

// The column names and types have to match the QFETCH lines in parsesOneCommand(). The action
// travels as an int and is cast the same way on both sides.
void TestCommandLine::parsesOneCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantMap>("parameters");
    QTest::addColumn<bool>("once");
    using A = CommandLine::Action;
    // The defaults describe a line that carries no command: no method, no parameters, not once.
    // Rows for start, help, version and invalid therefore name only the action.
    const auto row = [](const char* name, QStringList arguments, A action, QString method = {},
                        QVariantMap parameters = {}, bool once = false) {
        QTest::newRow(name) << arguments << static_cast<int>(action) << method << parameters << once;
    };
    row("nothing", {}, A::start);
    // Neither a bare file name nor an unknown option is an error; the program starts as if they
    // weren't there.
    row("stray arguments change nothing", {QStringLiteral("photo.png"), QStringLiteral("--bogus")}, A::start);
    row("next", {QStringLiteral("--next")}, A::command, QStringLiteral("next"));
    row("single dash", {QStringLiteral("-next")}, A::command, QStringLiteral("next"));
    row("toggle", {QStringLiteral("--toggle-pause")}, A::command, QStringLiteral("togglePause"));
    row("stray argument beside a command", {QStringLiteral("--bogus"), QStringLiteral("--get")}, A::command,
        QStringLiteral("get"));
    row("once", {QStringLiteral("--next"), QStringLiteral("--once")}, A::command, QStringLiteral("next"), {},
        true);
    // The path is resolved against the launch's directory and cleaned: "pics/../a.png" in
    // "/work/dir" becomes "/work/dir/a.png". The outer QString turns the concatenation into a type
    // that QVariant accepts.
    row("relative file", {QStringLiteral("--set"), QStringLiteral("pics/../a.png")}, A::command,
        QStringLiteral("set"),
        {{QStringLiteral("path"), QString(launchDirectory + QStringLiteral("/a.png"))}});
    row("file and fit",
        QStringList{QStringLiteral("--set=") + fileElsewhere, QStringLiteral("--fit"),
                    QStringLiteral("center")},
        A::command, QStringLiteral("set"),
        {{QStringLiteral("path"), fileElsewhere}, {QStringLiteral("fit"), QStringLiteral("center")}});
    row("help", {QStringLiteral("--help")}, A::help);
    row("version", {QStringLiteral("-v")}, A::version);
    // Two commands in one launch are refused as a whole; the first one doesn't win.
    row("two commands", {QStringLiteral("--next"), QStringLiteral("--pause")}, A::invalid);
    row("no file", {QStringLiteral("--set")}, A::invalid);
    // "fit" is a valid value here, so the row fails only for want of --set. The next row has --set
    // and fails only for its value.
    row("fit without set", {QStringLiteral("--fit"), QStringLiteral("fit")}, A::invalid);
    row("unknown fit", {QStringLiteral("--set"), QStringLiteral("a.png"), QStringLiteral("--fit=tile")},
        A::invalid);
}

void TestCommandLine::parsesOneCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, method);
    QFETCH(QVariantMap, parameters);
    QFETCH(bool, once);
    const CommandLine parsed = CommandLine::parse(arguments, launchDirectory);
    QCOMPARE(static_cast<int>(parsed.action), action);
    // For these two actions only the presence of a text to print is checked, not its wording, and
    // the command fields aren't compared.
    if (parsed.action == CommandLine::Action::invalid || parsed.action == CommandLine::Action::help) {
        QVERIFY(!parsed.text.isEmpty());
        return;
    }
    QCOMPARE(parsed.method, method);
    QCOMPARE(parsed.arguments, parameters);
    QCOMPARE(parsed.once, once);
}

// One long scenario against one running copy. Each step builds on the library and the current
// picture the steps before it left, so moving or removing one changes what the later ones must
// expect.
void TestCommandLine::commandsReachTheRunningCopy()
{
    ProgramHome home;
    QVERIFY(home.isValid());
    picture(home.path(QStringLiteral("red.png")), Qt::red);
    const QString blue = picture(home.path(QStringLiteral("blue.png")), Qt::blue);
    // The file has a picture's suffix but holds text, so a refusal has to come from its contents.
    QFile text(home.path(QStringLiteral("notes.png")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a picture\n");
    text.close();

    QProcess* running = home.start();
    // Commands sent before the copy listens would find nobody to hand over to, so the test waits
    // here first.
    QTRY_VERIFY_WITH_TIMEOUT(home.serving(), 60000);

    // --set imports the picture and sets it; it prints the library's file, which the desktop shows.
    // Relative to the launch's own directory.
    const ProgramHome::Run set = home.run({QStringLiteral("--set"), QStringLiteral("red.png")}, home.path());
    QCOMPARE(set.exitCode, 0);
    const QString redFile = line(set);
    QVERIFY2(redFile.endsWith(QLatin1String(".png")) && QFile::exists(redFile), qPrintable(set.output));
    // Compares contents, not paths, so the desktop may be shown a file other than the library's as
    // long as the bytes agree.
    QCOMPARE(readFile(home.desktopPicture()), readFile(redFile));

    // A file that is no picture: a message, a non-zero exit, and the library as it was.
    const QByteArray before = library(home);
    // Without this check two empty libraries would compare equal below and prove nothing.
    QVERIFY(!before.trimmed().isEmpty());
    const ProgramHome::Run refused = home.run({QStringLiteral("--set"), text.fileName()});
    QVERIFY(refused.exitCode != 0);
    QVERIFY2(!refused.error.trimmed().isEmpty(), qPrintable(refused.error));
    QCOMPARE(library(home), before);

    const ProgramHome::Run setBlue =
        home.run({QStringLiteral("--set"), blue, QStringLiteral("--fit"), QStringLiteral("center")});
    QCOMPARE(setBlue.exitCode, 0);
    const QString blueFile = line(setBlue);
#ifdef Q_OS_WIN
    QCOMPARE(home.desktopPlacement(), QStringLiteral("0")); // DWPOS_CENTER
#else
    QCOMPARE(home.desktopPlacement(), QStringLiteral("centered"));
#endif

    // --next goes to the other imported picture; --get and --info tell the same file.
    const ProgramHome::Run next = home.run({QStringLiteral("--next")});
    QCOMPARE(next.exitCode, 0);
    // The library holds two pictures and blue is current, so the next one can only be red.
    QCOMPARE(line(next), redFile);
    QCOMPARE(readFile(home.desktopPicture()), readFile(redFile));
    QCOMPARE(line(home.run({QStringLiteral("--get")})), redFile);
    const ProgramHome::Run info = home.run({QStringLiteral("--info")});
    QCOMPARE(info.exitCode, 0);
    QJsonParseError error;
    // A parse failure also yields an empty object, so the parse error is checked before the fields
    // to give a clearer message.
    const QJsonObject record = QJsonDocument::fromJson(info.output.toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(record.value(QStringLiteral("file")).toString(), redFile);
    // The title is the imported file's name without its suffix: "red.png" becomes "red".
    QCOMPARE(record.value(QStringLiteral("title")).toString(), QStringLiteral("red"));
    QCOMPARE(record.value(QStringLiteral("size")).toObject().value(QStringLiteral("width")).toInt(), 64);

    // Two launches at once: two changes, one after the other.
    QProcess first;
    QProcess second;
    // run() waits for the end of its launch, so these two use plain processes with the home's
    // environment and are both started before either is waited for.
    for (QProcess* launch : {&first, &second}) {
        launch->setProcessEnvironment(home.environment());
        launch->start(QStringLiteral(VELVANE_PROGRAM), {QStringLiteral("--next")});
    }
    QVERIFY(first.waitForFinished(60000) && second.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(second.exitCode(), 0);
    const QStringList answers{QString::fromUtf8(first.readAllStandardOutput()).trimmed(),
                              QString::fromUtf8(second.readAllStandardOutput()).trimmed()};
    // Red is current, so the first change handled answers blue and the second red. Which launch
    // comes first is open, hence the sets; had a change been lost, both answers would be the same
    // and the set would have one member. Either way red is current afterwards.
    QCOMPARE(QSet<QString>(answers.begin(), answers.end()), (QSet<QString>{redFile, blueFile}));
    QCOMPARE(line(home.run({QStringLiteral("--get")})), redFile);

    // Pause, then toggle back on: the answer tells when the next change comes.
    QCOMPARE(line(home.run({QStringLiteral("--pause")})), QStringLiteral("已暂停轮换。"));
    QVERIFY(currentInfo(home).value(QStringLiteral("nextChange")).isNull());
    const ProgramHome::Run toggled = home.run({QStringLiteral("--toggle-pause")});
    QCOMPARE(toggled.exitCode, 0);
    // A time follows this beginning, so only the fixed part is compared.
    QVERIFY2(toggled.output.startsWith(QStringLiteral("已开启轮换，下次更换 ")), qPrintable(toggled.output));
    QVERIFY(currentInfo(home).value(QStringLiteral("nextChange")).isString());

    // --favorite marks the current picture.
    QCOMPARE(home.run({QStringLiteral("--favorite")}).exitCode, 0);

    const ProgramHome::Run quit = home.run({QStringLiteral("--quit")});
    QCOMPARE(quit.exitCode, 0);
    // The --quit launch ends when it has its answer, while the copy itself may still be shutting
    // down, so its end is awaited separately.
    QVERIFY(running->waitForFinished(30000));
    QCOMPARE(running->exitStatus(), QProcess::NormalExit);
    QCOMPARE(running->exitCode(), 0);

    // With nobody running, --get and --info read the stored library.
    QCOMPARE(line(home.run({QStringLiteral("--get")})), redFile);
    const QJsonObject stored =
        QJsonDocument::fromJson(home.run({QStringLiteral("--info")}).output.toUtf8()).object();
    QCOMPARE(stored.value(QStringLiteral("file")).toString(), redFile);
    QVERIFY(stored.value(QStringLiteral("favorite")).toBool());
    QVERIFY(stored.value(QStringLiteral("nextChange")).isString());
}

// No start() here: each launch has to manage alone, first with an empty library and then with
// --once.
void TestCommandLine::withoutARunningCopy()
{
    ProgramHome home;
    QVERIFY(home.isValid());
    // Nothing stored yet: nothing to tell, and nothing to end.
    const ProgramHome::Run get = home.run({QStringLiteral("--get")});
    // Exit code 1 means the command was understood but had nothing to act on; the command line
    // with two commands below gives 2.
    QCOMPARE(get.exitCode, 1);
    QVERIFY(!get.error.isEmpty());
    QCOMPARE(home.run({QStringLiteral("--quit")}).exitCode, 1);
    QCOMPARE(home.run({QStringLiteral("--version")}).output.trimmed(), QStringLiteral("Velvane 1.0.1"));
    QCOMPARE(home.run({QStringLiteral("--next"), QStringLiteral("--pause")}).exitCode, 2);

    // --once does the job and ends: the picture is on the desktop and nobody keeps running.
    const QString green = picture(home.path(QStringLiteral("green.png")), Qt::green);
    const ProgramHome::Run once = home.run({QStringLiteral("--set"), green, QStringLiteral("--once")});
    QCOMPARE(once.exitCode, 0);
    QCOMPARE(readFile(home.desktopPicture()), readFile(line(once)));
    // A second failing --quit shows that the --once launch left no copy behind.
    QCOMPARE(home.run({QStringLiteral("--quit")}).exitCode, 1);
}

// The test itself needs no GUI application object: it only fills and saves images and starts
// processes.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
