#include "data/library_store.h"
#include "data/preference_store.h"
#include "tests/support/await.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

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

        // Kills land while the child saves: after it opened the store, within a few save durations
        // (measured by the child), so slow builds are hit mid-save as often as fast ones.
        double saveMs = 0;
        int saves = 0;
        for (int kill = 0; kill < kills; ++kill) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QStringLiteral(VELVANE_CRASH_CHILD), {path});
            QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
            while (!child.canReadLine())
                QVERIFY2(child.waitForReadyRead(30000), "the child did not open the store");
            QCOMPARE(child.readLine(), QByteArray("open\n"));
            const int bound = saves < 3 ? 2000 : std::max(20, int(3 * saveMs / saves));
            const int delay = int(random.bounded(bound));
            if (saves < 3) {
                // Until a few saves were timed, wait for one to finish, then kill at once.
                while (!child.canReadLine())
                    QVERIFY2(child.waitForReadyRead(30000), "the child saved nothing");
            } else {
                QVERIFY2(!child.waitForFinished(delay), "the child stopped by itself");
            }
            child.kill();
            QVERIFY(child.waitForFinished());
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            while (child.canReadLine()) {
                const QList<QByteArray> words = child.readLine().trimmed().split(' ');
                if (words.size() == 3 && words[0] == "saved") {
                    saveMs += words[2].toDouble();
                    ++saves;
                }
            }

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
        qInfo("%d kills survived; the document moved on after %d of them, to generation %d (a save took %.1f "
              "ms "
              "on average); %d kills left a temporary file, removed by the next open",
              kills, advanced, lastGeneration, saves ? saveMs / saves : 0.0, leftBehind);
        QVERIFY(advanced > 0);
        // What a kill left beside the file is gone once the store was opened again.
        QCOMPARE(files(), QStringList{QStringLiteral("prefs.json")});
    }
};

QTEST_GUILESS_MAIN(TestLibraryCrash)
#include "test_library_crash.moc"
