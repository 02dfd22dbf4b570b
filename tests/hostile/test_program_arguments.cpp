// A picture's path handed to a desktop program is never read as one of its options.
#include "host/linux/sway_backend.h"
#include "tests/support/await.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace velvane;
using namespace velvane::test;

// Runs the real SwayBackend against a shell script named swaymsg that records its arguments, so
// the test sees exactly what the program would get without needing sway.
class TestProgramArguments : public QObject
{
    Q_OBJECT

private slots:
    // A file named "-t.png" in the working directory reaches swaymsg after the end of its options
    // and by its absolute path, so swaymsg cannot take it for "-t" (its message-type option).
    void swayGetsAbsolutePathsAfterTheOptions()
    {
        QTemporaryDir dir;
        const QString bin = dir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        const QString record = dir.filePath(QStringLiteral("arguments"));
        QFile fake(QDir(bin).filePath(QStringLiteral("swaymsg")));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        // Writes one argument per line to the file named by ARGUMENTS_FILE, then prints a success
        // reply so that apply() can report ok.
        fake.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$ARGUMENTS_FILE\"\necho '[{\"success\": true}]'\n");
        // Closed before use: the script must be flushed, and Linux refuses to run a file still
        // open for writing.
        fake.close();
        fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        QFile picture(QStringLiteral("-t.png"));
        QVERIFY(picture.open(QIODevice::WriteOnly) && picture.write("png") == 3);
        picture.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // bin goes first both here and in this process's own PATH below, so the script is found
        // whichever of the two the lookup uses.
        environment.insert(QStringLiteral("PATH"),
                           bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("ARGUMENTS_FILE"), record);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + path);
        SwayBackend sway(environment);
        const BackendOutcome outcome = await(sway.apply(QStringLiteral("-t.png"), WallpaperPosition::Fill));
        // Restored before the checks, since a failing one returns from the function at once.
        qputenv("PATH", path);
        QDir::setCurrent(previous);

        QVERIFY2(outcome.ok, qPrintable(outcome.systemMessage));
        QFile recorded(record);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        // The script ends each argument with a newline, so the split leaves an empty last part to
        // skip.
        const QStringList arguments =
            QString::fromUtf8(recorded.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(arguments,
                 (QStringList{QStringLiteral("--"), QStringLiteral("output"), QStringLiteral("*"),
                              QStringLiteral("bg"), QDir(dir.path()).filePath(QStringLiteral("-t.png")),
                              QStringLiteral("fill"), QStringLiteral("#000000")}));
    }
};

QTEST_GUILESS_MAIN(TestProgramArguments)
#include "test_program_arguments.moc"
