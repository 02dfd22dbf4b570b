#include "data/library_store.h"
#include "data/preference_store.h"
#include "tests/module/library_crash_states.h"
#include "tests/support/await.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace velvane;

namespace {

// The library as the layout before kept it: one JSON text under a preference key.
QString legacyDocument(const LibrarySnapshot& s)
{
    QJsonArray items;
    for (const Wallpaper& w : s.items())
        items.append(w.toJson());
    QJsonArray cached;
    for (const Wallpaper& w : s.cached())
        cached.append(w.toJson());
    const QJsonObject root{{QStringLiteral("items"), items},
                           {QStringLiteral("cached"), cached},
                           {QStringLiteral("settings"), s.settings().toJson()}};
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

} // namespace

class TestLibraryCrash : public QObject
{
    Q_OBJECT

private slots:
    // A child saving in a loop is killed with SIGKILL at random moments; after every kill the library
    // reads back as one whole saved state, never older than the one seen before. The first children move
    // a library from the preference file into the directory, the later ones append to the journal and
    // write the document anew.
    void librarySurvivesKills()
    {
        const int kills = qEnvironmentVariableIntValue("VELVANE_CRASH_KILLS") > 0
                              ? qEnvironmentVariableIntValue("VELVANE_CRASH_KILLS")
                              : 1000;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        const QString library = dir.filePath(QStringLiteral("library"));
        {
            auto prefs = velvane::test::await(FilePreferenceStore::open(path));
            QVERIFY(velvane::test::await(
                prefs->setString(LibraryStore::documentKey, legacyDocument(crash::state(1)))));
        }
        QRandomGenerator random(20240601);
        int lastState = 1;
        int advanced = 0;
        bool migrated = false;

        // Kills land while the child saves: after it opened the store, within a few save durations
        // (measured by the child), so slow builds are hit mid-save as often as fast ones.
        double saveMs = 0;
        int saves = 0;
        for (int kill = 0; kill < kills; ++kill) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Wine's process creation now and then fails outright on a loaded machine ("Internal
            // error"); that says nothing about the library, so such a start is tried again.
            for (int attempt = 1;; ++attempt) {
                child.start(QStringLiteral(VELVANE_CRASH_CHILD), {path, library});
                if (child.waitForStarted())
                    break;
                QVERIFY2(child.error() == QProcess::FailedToStart && attempt < 3,
                         qPrintable(child.errorString()));
                qWarning("start %d of the child failed (%s); trying again", attempt,
                         qPrintable(child.errorString()));
            }
            while (!child.canReadLine())
                QVERIFY2(child.waitForReadyRead(30000), "the child did not open the store");
            QCOMPARE(child.readLine().trimmed(), QByteArray("open")); // "\r\n" on Windows
            const int bound = saves < 3 ? 2000 : std::max(2, int(6 * saveMs / saves));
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

            std::shared_ptr<FilePreferenceStore> prefs;
            try {
                prefs = velvane::test::await(FilePreferenceStore::open(path));
            } catch (const std::exception& e) {
                QFAIL(qPrintable(QStringLiteral("the preferences do not open after kill ") +
                                 QString::number(kill) + QStringLiteral(": ") + QString::fromUtf8(e.what())));
            }
            const LibrarySnapshot read = LibraryStore(prefs, library).read();
            QVERIFY2(!read.readError(),
                     qPrintable(QStringLiteral("damaged after kill ") + QString::number(kill)));
            const int g = crash::stateOf(read);
            QVERIFY2(g >= lastState, "an older library came back");
            const LibrarySnapshot expected = crash::state(g);
            QVERIFY2(read.items() == expected.items() && read.cached() == expected.cached(),
                     qPrintable(QStringLiteral("state ") + QString::number(g) +
                                QStringLiteral(" came back mixed after kill ") + QString::number(kill)));
            migrated = migrated || !prefs->getString(LibraryStore::documentKey);
            if (g > lastState)
                ++advanced;
            lastState = g;
        }
        qInfo("%d kills survived; the library moved on after %d of them, to state %d (a save took %.1f ms on "
              "average)",
              kills, advanced, lastState, saves ? saveMs / saves : 0.0);
        QVERIFY(advanced > 0);
        QVERIFY(migrated);

        // What a kill left beside the files is gone once the store writes again.
        auto prefs = velvane::test::await(FilePreferenceStore::open(path));
        LibraryStore store(prefs, library);
        velvane::test::await(store.save(store.read()));
        QCOMPARE(QDir(library).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{LibraryStore::journalName, LibraryStore::documentName}));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("prefs.json")});
    }
};

QTEST_GUILESS_MAIN(TestLibraryCrash)
#include "test_library_crash.moc"
