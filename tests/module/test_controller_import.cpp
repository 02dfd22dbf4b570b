// Importing pictures from disk.

#include "tests/module/controller_harness.h"
#include "tests/support/await.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace velvane;
using namespace velvane::test;

namespace {

// Writes plain text under a picture's name, so the file opens normally and fails only when its
// content is decoded. A write error ends the program, because a missing file would also count as
// unreadable and the test would pass for the wrong reason.
QString unreadableFile(ControllerHarness& h, const QString& name)
{
    QDir().mkpath(h.home() + QStringLiteral("/pictures"));
    QString path = h.home() + QStringLiteral("/pictures/") + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("not a picture at all") < 0)
        qFatal("could not write a test file");
    return path;
}

} // namespace

// The paths put into h.files->files are what the file dialog returns to importImages(); left
// empty, they stand for a cancelled dialog.
class TestControllerImport : public QObject
{
    Q_OBJECT

private slots:
    void summaries_data()
    {
        QTest::addColumn<QString>("pattern"); // one letter per picked file: g readable, b unreadable
        QTest::addColumn<QString>("summary");
        // The bad file stands between two good ones, so the row also shows that an unreadable
        // picture does not stop those after it.
        QTest::newRow("one unreadable")
            << QStringLiteral("gbg") << QStringLiteral("已导入 2 张，1 张无法读取。");
        QTest::newRow("all readable") << QStringLiteral("ggg") << QStringLiteral("已导入 3 张。");
        QTest::newRow("all unreadable")
            << QStringLiteral("bb") << QStringLiteral("已导入 0 张，2 张无法读取。");
    }

    void summaries()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, summary);
        ControllerHarness h;
        const Wallpaper kept = h.localRecord(QStringLiteral("kept"), true, false, false);
        h.seed({kept});
        QStringList picked;
        QStringList readableFiles;
        // The position goes into the name, so "gbg" picks good0.jpg, bad1.png and good2.jpg.
        // Distinct paths matter because the ids are made from them.
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            if (pattern[i] == u'g') {
                readableFiles.append(h.writePicture(QStringLiteral("good%1.jpg").arg(i), 40, 30, "JPEG"));
                picked.append(readableFiles.last());
            } else {
                picked.append(unreadableFile(h, QStringLiteral("bad%1.png").arg(i)));
            }
        }
        const int readable = int(readableFiles.size());
        h.files->files = picked;
        WallpaperController& c = h.controller();

        await(c.importImages());
        const QList<WallpaperState> states = h.takeStates();
        // Besides one state per readable file there are three more: busy, summary and finished.
        // "gbg" gives 2 + 3 = 5 and "bb" gives 3, so an unreadable file publishes no state of its
        // own.
        QCOMPARE(states.size(), readable + 3);
        QVERIFY(states.first().busy());
        QCOMPARE(states.first().operation(), QStringLiteral("正在导入"));
        // The library already holds the kept record, so it has 2 entries after the first import
        // and 3 after the second.
        for (int i = 0; i < readable; ++i)
            QCOMPARE(states[1 + i].library().size(), 2 + i);
        // The switch to the local view and the summary come before the busy mark is cleared, and
        // the last state must still carry the message.
        const WallpaperState& summaryState = states[states.size() - 2];
        QVERIFY(summaryState.view() == LibraryView::local);
        QCOMPARE(summaryState.message(), summary);
        QVERIFY(!states.last().busy());
        QCOMPARE(states.last().message(), summary);
        for (const WallpaperState& s : states)
            QCOMPARE(s.progress(), std::nullopt);

        // The last imported file stands first; each record is an imported PNG in the media directory.
        QStringList expected;
        // Prepending mirrors the import order: "gbg" ends as good2, good0, kept. The ids come from
        // the picked paths, not from the copies.
        for (const QString& file : readableFiles)
            expected.prepend(Wallpaper::idFor(file));
        expected.append(kept.id());
        QCOMPARE(ids(h.state().library()), expected);
        QCOMPARE(ids(h.stored().items()), expected);
        // The whole batch is stored with one write, not one per picture.
        QCOMPARE(h.documentWrites(), 1);
        for (int i = 0; i < readable; ++i) {
            const Wallpaper w = h.state().library()[i];
            QVERIFY(w.imported());
            QCOMPARE(w.width(), 40);
            QVERIFY(w.localPath() && QFileInfo(*w.localPath()).suffix() == QStringLiteral("png"));
            QVERIFY(QFileInfo::exists(*w.localPath()));
        }
        QCOMPARE(h.files->lastGroups.size(), 1);
    }

    void cancelledDialogChangesNothingButStores()
    {
        ControllerHarness h;
        WallpaperController& c = h.controller();
        // Starting from favorites makes an unwanted switch visible, since a completed import moves
        // to the local view.
        c.changeView(LibraryView::favorites);
        h.takeStates();

        await(c.importImages());
        const QList<WallpaperState> states = h.takeStates();
        QCOMPARE(states.size(), 2);
        QVERIFY(states[0].busy());
        QVERIFY(!states[1].busy());
        QCOMPARE(states[1].message(), std::nullopt);
        QCOMPARE(states[1].error(), std::nullopt);
        QVERIFY(h.state().view() == LibraryView::favorites);
        QCOMPARE(h.documentWrites(), 1);
    }

    void reimportingAFavouriteKeepsIt()
    {
        ControllerHarness h;
        const QString file = h.writePicture(QStringLiteral("again.png"));
        // The record has the id of the file about to be picked, but its local path is a different
        // one. Importing must therefore update this record instead of adding a second one.
        const Wallpaper earlier(Wallpaper::idFor(file), QString(), QStringLiteral("again"),
                                QStringLiteral("本地"), 1, 1, QStringLiteral("/gone/old.png"),
                                QStringLiteral("/downloads/qorv_old.png"), true, true);
        const Wallpaper other = h.localRecord(QStringLiteral("other"), true, false, false);
        h.seed({other, earlier});
        h.files->files = {file};
        WallpaperController& c = h.controller();

        await(c.importImages());
        // Seeded as other, earlier. The import moves the existing record to the front and the
        // library stays at two entries.
        QCOMPARE(ids(h.state().library()), (QStringList{earlier.id(), other.id()}));
        const Wallpaper again = h.state().library().first();
        QVERIFY(again.favorite());
        QVERIFY(again.imported());
        QCOMPARE(again.exportPath(), std::nullopt); // replaced by the new import
        QVERIFY(again.localPath() != earlier.localPath());
        QCOMPARE(h.state().message(), QStringLiteral("已导入 1 张。"));
    }

    void cancellingKeepsWhatWasImported()
    {
        ControllerHarness h;
        QStringList picked;
        for (int i = 0; i < 5; ++i)
            picked.append(h.writePicture(QStringLiteral("p%1.png").arg(i)));
        h.files->files = picked;
        WallpaperController& c = h.controller();
        // Cancels from within the state signal as soon as two of the five pictures are in, so the
        // stop falls at a known point. Later states also hold two records, so cancelling again
        // must do no harm.
        connect(&c, &WallpaperController::stateChanged, this, [&] {
            if (c.state().library().size() == 2)
                c.cancelOperation();
        });

        await(c.importImages());
        // The newest import stands first, hence picked[1] before picked[0]; the other three were
        // not begun.
        QCOMPARE(ids(h.state().library()),
                 (QStringList{Wallpaper::idFor(picked[1]), Wallpaper::idFor(picked[0])}));
        QCOMPARE(ids(h.stored().items()), ids(h.state().library()));
        QCOMPARE(h.state().error(), QStringLiteral("操作已取消。"));
        QCOMPARE(h.state().message(), std::nullopt);
        // The view stays on discover because a cancelled import reaches neither the summary nor
        // the switch to the local view.
        QVERIFY(h.state().view() == LibraryView::discover);
        QVERIFY(!h.state().busy());
    }

    void storeFailuresAreShownAndPassedOn()
    {
        ControllerHarness h;
        h.files->files = {h.writePicture(QStringLiteral("p.png"))};
        WallpaperController& c = h.controller();
        h.breakStore();

        // Without this flag the test would also pass if importImages() returned normally and the
        // catch block were skipped.
        bool threw = false;
        try {
            await(c.importImages());
        } catch (const AppFailure& failure) {
            threw = true;
            QCOMPARE(failure.message(), QStringLiteral("本地记录保存失败，请检查磁盘空间。"));
        }
        QVERIFY(threw);
        QCOMPARE(h.documentWrites(), 2); // once after the loop, once more on the failure path
        QVERIFY(!h.state().busy());
        // The failure is both thrown to the caller and left in the state. A cancelled import, by
        // contrast, shows its error and returns normally.
        QCOMPARE(h.state().error(), QStringLiteral("本地记录保存失败，请检查磁盘空间。"));
        QCOMPARE(h.state().message(), std::nullopt);
        // The picture stays in the running library although its record could not be stored.
        QCOMPARE(h.state().library().size(), 1);
    }
};

QTEST_MAIN(TestControllerImport)
#include "test_controller_import.moc"
