#include "core/preference_store.h"
#include "features/wallpapers/data/library_store.h"
#include "tests/support/await.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace velvane;

class TestLibraryCrash : public QObject
{
    Q_OBJECT

private slots:
    // A child saving in a loop is killed with SIGKILL at random moments; after every kill the file
    // opens and the document is one whole generation, never older than the one seen before.
    void documentSurvivesKills()
    {
        const int kills = qEnvironmentVariableIntValue("VELVANE_CRASH_KILLS") > 0
                              ? qEnvironmentVariableIntValue("VELVANE_CRASH_KILLS")
                              : 200;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        QRandomGenerator random(20240601);
        int lastGeneration = 0;
        int advanced = 0;
        int leftBehind = 0;
        const auto files = [&dir] {
            return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        };

        for (int kill = 0; kill < kills; ++kill) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QStringLiteral(VELVANE_CRASH_CHILD), {path});
            QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
            // Still running after the wait means it was mid-run when killed.
            QVERIFY2(!child.waitForFinished(int(random.bounded(10, 120))), "the child stopped by itself");
            child.kill();
            QVERIFY(child.waitForFinished());
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);

            if (files().size() > 1)
                ++leftBehind;
            std::shared_ptr<FilePreferenceStore> prefs;
            try {
                prefs = velvane::test::await(FilePreferenceStore::open(path));
            } catch (const std::exception& e) {
                QFAIL(qPrintable(QStringLiteral("the file does not open after kill ") +
                                 QString::number(kill) + QStringLiteral(": ") + QString::fromUtf8(e.what())));
            }
            const LibrarySnapshot read = LibraryStore(prefs).read();
            QVERIFY2(!read.readError(),
                     qPrintable(QStringLiteral("damaged after kill ") + QString::number(kill)));
            const int g = read.settings().downloadDirectoryBookmark().toInt();
            QVERIFY2(g >= lastGeneration, "an older document came back");
            if (g > 0) {
                QCOMPARE(read.items().size(), 200 + (g % 7) * 300);
                const QString prefix = QLatin1Char('g') + QString::number(g) + QLatin1Char('-');
                for (const Wallpaper& w : read.items())
                    QVERIFY(w.title().startsWith(prefix));
            }
            QVERIFY(prefs->getString(LibraryStore::documentKey) || g == 0);
            if (g > lastGeneration)
                ++advanced;
            lastGeneration = g;
        }
        qInfo("%d kills survived; the document moved on after %d of them, to generation %d; %d kills left a "
              "temporary file, removed by the next open",
              kills, advanced, lastGeneration, leftBehind);
        QVERIFY(advanced > 0);
        // What a kill left beside the file is gone once the store was opened again.
        QCOMPARE(files(), QStringList{QStringLiteral("prefs.json")});
    }
};

QTEST_GUILESS_MAIN(TestLibraryCrash)
#include "test_library_crash.moc"
