// Setting, saving, favouriting and removing single wallpapers.

#include "tests/module/controller_harness.h"
#include "tests/support/await.h"

#include <QFileInfo>
#include <QTest>

using namespace velvane;
using namespace velvane::test;
using namespace std::chrono_literals;

namespace {

// The messages are compared whole, so a change of wording in the controller has to be made here as
// well.
const QString wallpaperSet = QStringLiteral("已设置为桌面壁纸。");
const QString cancelled = QStringLiteral("操作已取消。");
const QString storeFailed = QStringLiteral("本地记录保存失败，请检查磁盘空间。");

// A picture whose answer waits until the test releases it.
struct HeldPicture
{
    // Waiting answers in order of arrival. A size of 1 tells a test that the download request has
    // reached the server.
    QList<TestResponder> pending;
    QByteArray bytes;

    // The route's handler keeps a pointer to this object, so it must stay in place for as long as
    // requests can arrive.
    void install(ControllerHarness& h, const QString& name)
    {
        bytes = ControllerHarness::pngBytes(64, 40);
        h.server.routeAsync(
            QStringLiteral("/img/") + name + QStringLiteral(".png"),
            [this](const TestRequest&, TestResponder respond) { pending.append(std::move(respond)); });
    }
    // Answers the oldest waiting request. The list must not be empty, so tests wait for a request
    // before they call this.
    void release()
    {
        TestResponse response = TestResponse::withStatus(200, bytes);
        response.header(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("image/png"));
        pending.takeFirst()(response);
    }
};

// Gives the progress of the states that carry one, in the order published; an empty list means no
// state reported progress.
QList<double> progressValues(const QList<WallpaperState>& states)
{
    QList<double> values;
    for (const WallpaperState& s : states)
        if (s.progress())
            values.append(*s.progress());
    return values;
}

} // namespace

// Results are read in three places: the published states, the stored document and what the
// recording desktop received. takeStates() empties its record, so a call whose result is dropped
// marks where the next one starts counting.
class TestControllerApply : public QObject
{
    Q_OBJECT

private slots:
    void setsAWallpaperThroughTheDesktopChannel()
    {
        ControllerHarness h;
        const QString url = h.servePicture(QStringLiteral("a"), 640, 400);
        const Wallpaper a = ControllerHarness::online(url);
        WallpaperController& c = h.controller();

        await(c.useWallpaper(a));

        const QList<WallpaperState> states = h.takeStates();
        // Five is the least that can happen: the busy start, one progress report, the library, the
        // outcome and the end. It also keeps the index n - 4 below clear of the first state.
        QVERIFY(states.size() >= 5);
        QVERIFY(states.first().busy());
        QCOMPARE(states.first().operation(), QStringLiteral("正在准备壁纸"));
        // Progress, then the library, then the outcome, then the end of the operation.
        const qsizetype n = states.size();
        // Counted from the end, as the number of progress reports before it varies with how the
        // data arrives.
        QCOMPARE(states[n - 4].progress(), 1.0);
        QCOMPARE(ids(states[n - 3].library()), QStringList{a.id()});
        QCOMPARE(states[n - 3].progress(), std::nullopt);
        QCOMPARE(states[n - 2].message(), wallpaperSet);
        QCOMPARE(states[n - 2].currentId(), a.id());
        QVERIFY(!states[n - 1].busy());
        QCOMPARE(states[n - 1].message(), wallpaperSet);
        // With 7 states this visits 1, 2 and 3: everything between the busy start and the library
        // update carries a progress value.
        for (qsizetype i = 1; i < n - 3; ++i)
            QVERIFY(states[i].progress().has_value());

        const Wallpaper stored = h.state().library().first();
        QVERIFY(stored.localPath());
        QVERIFY(QFileInfo::exists(*stored.localPath()));
        // The record was made from an address alone, so the width was learned from the served
        // picture.
        QCOMPARE(stored.width(), 640);
        QCOMPARE(h.desktop->wallpapers.size(), 1);
        QCOMPARE(h.desktop->wallpapers[0].path, *stored.localPath());
        // No settings were seeded, so this is the position that the default fit leads to.
        QVERIFY(h.desktop->wallpapers[0].position == WallpaperPosition::Fill);
        QCOMPARE(ids(h.stored().items()), QStringList{a.id()});
        QCOMPARE(h.stored().items().first().localPath(), stored.localPath());
    }

    void progressReachesTheStateAtMostEvery100ms()
    {
        ControllerHarness h;
        const QByteArray bytes = ControllerHarness::pngBytes(300, 200);
        TestResponse response = TestResponse::withStatus(200, bytes);
        response.header(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("image/png"));
        // An eighth plus one byte gives at most eight pieces: 1000 bytes go out as seven pieces of
        // 126 and one of 118.
        response.pieceSize = bytes.size() / 8 + 1;
        // Far enough apart that a busy client (or Wine's sockets) still reads them as separate pieces.
        response.pieceDelay = 40ms;
        h.server.route(QStringLiteral("/img/slow.png"), response);
        const Wallpaper w =
            ControllerHarness::online(h.server.url(QStringLiteral("/img/slow.png")).toString());
        WallpaperController& c = h.controller();

        // After the first published report, 150 ms pass on the stopwatch once; nothing more moves it.
        bool advanced = false;
        // Only the harness clock counts for the limit. The pieces take up to about 280 ms of real
        // time, yet that must not let further reports through.
        connect(&c, &WallpaperController::stateChanged, this, [&] {
            if (!advanced && c.state().progress()) {
                advanced = true;
                h.clock->advance(150ms);
            }
        });
        await(c.useWallpaper(w));

        const QList<double> published = progressValues(h.takeStates());
        QCOMPARE(published.size(), 3); // the first report, one after the 150 ms, and the completing 1
        QVERIFY(published[0] < published[1]);
        // Below 1, so the second report came from a piece on the way and not from completion.
        QVERIFY(published[1] < 1.0);
        QCOMPARE(published[2], 1.0);
    }

    void existingFileSkipsTheDownload()
    {
        ControllerHarness h;
        const Wallpaper kept = h.localRecord(QStringLiteral("kept"), true, false, false);
        const Wallpaper other = h.localRecord(QStringLiteral("other"), false, true, false);
        const Wallpaper last = h.localRecord(QStringLiteral("last"), false, false, false);
        // The record under test sits in the middle, so its move to the front can be seen.
        h.seed({other, kept, last});
        WallpaperController& c = h.controller();

        // The card hands over the online version; the library's version with its file is used.
        const Wallpaper fromCard(kept.id(), kept.url(), kept.title(), kept.source(), 0, 0, std::nullopt,
                                 std::nullopt, false, false);
        // The card's copy has no file and no favourite mark. The controller finds the library's
        // record by id and must keep both of its values.
        await(c.useWallpaper(fromCard));
        QVERIFY(progressValues(h.takeStates()).isEmpty());
        // The server was never asked, so the file on disk alone was enough.
        QCOMPARE(h.server.requestCount(), 0);
        QCOMPARE(ids(h.state().library()), (QStringList{kept.id(), other.id(), last.id()}));
        QVERIFY(h.state().library().first().favorite());
        QCOMPARE(h.desktop->wallpapers.last().path, *kept.localPath());

        // Twice: still one record.
        await(c.useWallpaper(fromCard));
        // The used record leads and the others keep their order, on the second use as on the
        // first.
        QCOMPARE(ids(h.state().library()), (QStringList{kept.id(), other.id(), last.id()}));
        // Using the current wallpaper again still sets the desktop; the call is not skipped as a
        // repeat.
        QCOMPARE(h.desktop->wallpapers.size(), 2);
    }

    void savingKeepsTheCurrentWallpaper()
    {
        ControllerHarness h;
        h.seed({}, {}, AppSettings().copyWith({.downloadDirectory = h.downloadDirectory()}));
        const Wallpaper a = ControllerHarness::online(h.servePicture(QStringLiteral("a")));
        const Wallpaper b = ControllerHarness::online(h.servePicture(QStringLiteral("b")));
        WallpaperController& c = h.controller();
        // Sets a first, so that there is a current wallpaper for the save to leave alone.
        await(c.useWallpaper(a));
        h.takeStates();

        // With export_ the picture goes to the download directory and the desktop is not touched:
        // its count stays at 1 below.
        await(c.useWallpaper(b, {.export_ = true}));
        const QList<WallpaperState> states = h.takeStates();
        QCOMPARE(states.first().operation(), QStringLiteral("正在下载"));
        QCOMPARE(h.state().message(), QStringLiteral("图片已保存到下载目录。"));
        QCOMPARE(h.state().currentId(), a.id());
        QCOMPARE(h.desktop->wallpapers.size(), 1);

        const Wallpaper saved = h.state().library().first();
        QCOMPARE(saved.id(), b.id());
        QVERIFY(saved.exportPath());
        QCOMPARE(QFileInfo(*saved.exportPath()).absolutePath(),
                 QFileInfo(h.downloadDirectory()).absoluteFilePath());
        // The name is the prefix, the wallpaper's id and the picture's suffix, so different ids do
        // not share a file.
        QCOMPARE(QFileInfo(*saved.exportPath()).fileName(),
                 QStringLiteral("qorv_") + b.id() + QStringLiteral(".png"));
        QVERIFY(QFileInfo::exists(*saved.exportPath()));

        c.changeView(LibraryView::downloads);
        // a is in the library too, but it was only set and never exported, so this view leaves it
        // out.
        QCOMPARE(ids(h.state().visibleItems()), QStringList{b.id()});
    }

    void favouriteToggledDuringASetIsKept()
    {
        ControllerHarness h;
        HeldPicture picture;
        picture.install(h, QStringLiteral("a"));
        const Wallpaper a = ControllerHarness::online(h.server.url(QStringLiteral("/img/a.png")).toString());
        WallpaperController& c = h.controller();

        // The task is kept and not awaited, so the test can act while the set is still under way.
        auto running = c.useWallpaper(a);
        QTRY_COMPARE(picture.pending.size(), 1);
        // Favouriting is allowed while busy. It adds the record to the library before the set gets
        // to do so.
        await(c.toggleFavorite(a));
        QVERIFY(h.state().busy());
        QVERIFY(h.state().library().first().favorite());
        picture.release();
        QTRY_VERIFY(running.isReady());

        // The set must merge with the record the toggle added. Writing back the copy it started
        // with would lose the mark, and adding it again would give two records.
        QCOMPARE(h.state().library().size(), 1);
        const Wallpaper stored = h.state().library().first();
        QVERIFY(stored.favorite());
        QVERIFY(stored.localPath());
        QVERIFY(h.stored().items().first().favorite());
    }

    void busyIgnoresOtherOperations()
    {
        ControllerHarness h;
        HeldPicture picture;
        picture.install(h, QStringLiteral("a"));
        const Wallpaper a = ControllerHarness::online(h.server.url(QStringLiteral("/img/a.png")).toString());
        const Wallpaper kept = h.localRecord(QStringLiteral("kept"), true, false, false);
        h.seed({kept});
        // The chooser has a file ready, so an import that was let through would show in its call
        // count.
        h.files->files = {h.writePicture(QStringLiteral("x.png"))};
        WallpaperController& c = h.controller();

        auto running = c.useWallpaper(a);
        QTRY_COMPARE(picture.pending.size(), 1);
        h.takeStates();
        // These awaits return while the picture is still held back, so an ignored call is dropped
        // at once and not queued.
        await(c.useWallpaper(kept));
        await(c.removeRecord(kept));
        await(c.importImages());
        await(c.nextWallpaper());
        QVERIFY(h.takeStates().isEmpty());
        QCOMPARE(h.files->calls, 0);
        QVERIFY(h.desktop->wallpapers.isEmpty());

        // The running operation still owns the token.
        c.cancelOperation();
        // The picture is never released here: cancelling alone has to end the waiting download.
        QTRY_VERIFY(running.isReady());
        QCOMPARE(h.state().error(), cancelled);
    }

    void cancellingDuringTheDownload()
    {
        ControllerHarness h;
        const QByteArray bytes = ControllerHarness::pngBytes(300, 200);
        TestResponse response = TestResponse::withStatus(200, bytes);
        // The server sends half the picture and then stops, so the download cannot finish before
        // it is cancelled.
        response.stallAfter = bytes.size() / 2;
        h.server.route(QStringLiteral("/img/a.png"), response);
        const Wallpaper a = ControllerHarness::online(h.server.url(QStringLiteral("/img/a.png")).toString());
        const Wallpaper kept = h.localRecord(QStringLiteral("kept"), false, true, false);
        h.seed({kept});
        WallpaperController& c = h.controller();

        auto running = c.useWallpaper(a);
        QTRY_VERIFY(h.state().progress().has_value()); // half the picture has arrived
        c.cancelOperation();
        QTRY_VERIFY(running.isReady());

        const QList<WallpaperState> states = h.takeStates();
        QVERIFY(states.first().busy());
        // The error is published while still busy, then a last state ends the operation and keeps
        // the error.
        QCOMPARE(states[states.size() - 2].error(), cancelled);
        QVERIFY(states[states.size() - 2].busy());
        QVERIFY(!states.last().busy());
        QCOMPARE(states.last().error(), cancelled);
        QCOMPARE(ids(h.state().library()), QStringList{kept.id()});
        // Seeding does not count as a write, so 0 means that the cancelled set saved nothing.
        QCOMPARE(h.documentWrites(), 0);
        QVERIFY(h.desktop->wallpapers.isEmpty());
    }

    void storeFailureAfterTheDesktopWasSet()
    {
        ControllerHarness h;
        const Wallpaper a = ControllerHarness::online(h.servePicture(QStringLiteral("a")));
        WallpaperController& c = h.controller();
        // Broken only once the controller exists, so that it is the save after the set which
        // fails.
        h.breakStore();

        await(c.useWallpaper(a));
        QCOMPARE(h.desktop->wallpapers.size(), 1); // the desktop shows it already
        // The desktop comes first and the save second. When the save fails, the record stays in
        // memory, but neither a success message nor a current wallpaper is reported.
        QCOMPARE(h.state().error(), storeFailed);
        QCOMPARE(h.state().message(), std::nullopt);
        QCOMPARE(h.state().currentId(), std::nullopt);
        QVERIFY(!h.state().busy());
        QCOMPARE(ids(h.state().library()), QStringList{a.id()});
        // Looks at every state on the way, as a success message shown even briefly before the
        // error would be wrong.
        for (const WallpaperState& s : h.takeStates())
            QCOMPARE(s.message(), std::nullopt);
    }

    void hostFailureIsShownUnchanged()
    {
        ControllerHarness h;
        const Wallpaper a = ControllerHarness::online(h.servePicture(QStringLiteral("a")));
        // Stays in force for each set until it is reset, which the second half of the test depends
        // on.
        h.desktop->failWith = std::int64_t(-2147221164); // REGDB_E_CLASSNOTREG
        WallpaperController& c = h.controller();

        await(c.useWallpaper(a));
        // The host's own English text, shown as it came ("Windows could not ..." on Windows).
        QVERIFY(h.state().error() &&
                h.state().error()->endsWith(QStringLiteral(" could not set the wallpaper.")));
        // The picture was ready, but a set the desktop refuses leaves no record, no current
        // wallpaper and no write.
        QVERIFY(h.state().library().isEmpty());
        QCOMPARE(h.state().currentId(), std::nullopt);
        QCOMPARE(h.documentWrites(), 0);

        // A fit the host rejects comes back as its own error.
        h.desktop->failWith.reset();
        // The fit is not checked when the settings are saved; the bad value comes to light only
        // when the next set reaches the host.
        await(c.updateSettings(h.state().settings().copyWith({.fit = QStringLiteral("Fill")})));
        await(c.useWallpaper(a));
        QCOMPARE(h.state().error(), QStringLiteral("Unsupported wallpaper position."));
    }

    void toggleFavoriteOfAnOnlineWallpaper()
    {
        ControllerHarness h;
        const Wallpaper a = ControllerHarness::online(QStringLiteral("https://img.example/a.jpg"));
        WallpaperController& c = h.controller();

        await(c.toggleFavorite(a));
        QCOMPARE(ids(h.state().library()), QStringList{a.id()});
        QVERIFY(h.state().library().first().favorite());
        // Favouriting creates a record without a file: no picture is fetched for it.
        QCOMPARE(h.state().library().first().localPath(), std::nullopt);
        QVERIFY(h.stored().items().first().favorite());

        // The same unmarked copy is passed again, so the new value must come from the library's
        // record. Going by the argument would set the mark a second time.
        await(c.toggleFavorite(a));
        // Taking the mark away keeps the record in the library.
        QCOMPARE(ids(h.state().library()), QStringList{a.id()});
        QVERIFY(!h.state().library().first().favorite());
        QVERIFY(!h.stored().items().first().favorite());

        h.breakStore();
        await(c.toggleFavorite(a));
        // The change stays in memory although it could not be saved, and the error tells the user
        // so.
        QVERIFY(h.state().library().first().favorite());
        QCOMPARE(h.state().error(), storeFailed);
    }

    void removingTheCurrentWallpaperKeepsItsFiles()
    {
        ControllerHarness h;
        const Wallpaper a = ControllerHarness::online(h.servePicture(QStringLiteral("a")));
        const Wallpaper b = h.localRecord(QStringLiteral("b"), true, false, true);
        h.seed({b});
        WallpaperController& c = h.controller();
        await(c.useWallpaper(a));
        // Read before the removal, since afterwards no library record leads to the file.
        const QString file = *h.state().library().first().localPath();

        await(c.removeRecord(a));
        QCOMPARE(ids(h.state().library()), QStringList{b.id()});
        // The current id outlives its record, so it can name a wallpaper that the library no
        // longer holds.
        QCOMPARE(h.state().currentId(), a.id());
        QCOMPARE(h.state().message(), QStringLiteral("已移除记录，原文件未删除。"));
        QVERIFY(QFileInfo::exists(file));
        QCOMPARE(ids(h.stored().items()), QStringList{b.id()});

        h.breakStore();
        await(c.removeRecord(b));
        // As with favourites, a failed save does not undo the removal in memory; the error takes
        // the place of the success message.
        QVERIFY(h.state().library().isEmpty());
        QCOMPARE(h.state().error(), storeFailed);
        QCOMPARE(h.state().message(), std::nullopt);
        QVERIFY(QFileInfo::exists(*b.localPath()));
    }

    void detachedControllerPublishesNothingMore()
    {
        ControllerHarness h;
        HeldPicture picture;
        picture.install(h, QStringLiteral("a"));
        const Wallpaper a = ControllerHarness::online(h.server.url(QStringLiteral("/img/a.png")).toString());
        WallpaperController& c = h.controller();

        auto running = c.useWallpaper(a);
        QTRY_COMPARE(picture.pending.size(), 1);
        h.takeStates();
        // Disposal comes while the download waits for its answer, in the middle of the set.
        h.container->dispose();
        picture.release();
        // The set has to finish after disposal, so that nobody awaiting it hangs.
        QTRY_VERIFY(running.isReady());
        drainEvents();

        QVERIFY(h.takeStates().isEmpty());
        QVERIFY(h.state().busy()); // the last published state stays as it was
        // Neither the document nor the desktop may change once the controller is detached, even
        // though the picture was released afterwards.
        QCOMPARE(h.documentWrites(), 0);
        QVERIFY(h.desktop->wallpapers.isEmpty());
    }
};

QTEST_MAIN(TestControllerApply)
#include "test_controller_apply.moc"
