/*
 * Checks how a WallpaperState is copied, how it picks the wallpapers a view shows and how it
 * resolves a record against the library, and how a ProgressGate thins out progress reports. The
 * helpers build records and states that differ only in what a case is about. Two of the tests are
 * driven by tables: Qt Test runs the function ending in _data first and then calls the test once
 * for each row. The gate runs on a hand-driven clock, so its cases depend on no real waiting.
 */
#include "application/progress_gate.h"
#include "application/wallpaper_state.h"
#include "tests/support/manual_clock.h"

#include <QTest>

using namespace velvane;
using namespace std::chrono_literals;

namespace {

// The id also goes into the address, so two records with the same id differ only in the flags and
// the export path given here. That lets a test tell from a flag which of the two it got back.
Wallpaper record(const QString& id, bool favorite = false, bool imported = false,
                 std::optional<QString> exportPath = std::nullopt)
{
    return Wallpaper(id, QStringLiteral("https://img.example/") + id + QStringLiteral(".jpg"), id,
                     QStringLiteral("QORV"), 1920, 1080, std::nullopt, std::move(exportPath), favorite,
                     imported);
}

QStringList ids(const QList<Wallpaper>& list)
{
    QStringList result;
    for (const Wallpaper& w : list)
        result.append(w.id());
    return result;
}

// Sets only the three fields that visibleItems and resolve are tested with; the rest keep the
// defaults of an empty state.
WallpaperState stateWith(LibraryView view, QList<Wallpaper> items, QList<Wallpaper> library)
{
    return WallpaperState().copyWith(
        {.view = view, .items = std::move(items), .library = std::move(library)});
}

} // namespace

class TestWallpaperState : public QObject
{
    Q_OBJECT

private slots:
    void copyWithClearsTransientsWhenAbsent()
    {
        const WallpaperState full = WallpaperState().copyWith({
            .view = LibraryView::favorites,
            .items = QList<Wallpaper>{record(QStringLiteral("a"))},
            .library = QList<Wallpaper>{record(QStringLiteral("b"))},
            .settings = AppSettings().copyWith({.dark = true}),
            .keyword = QStringLiteral("sea"),
            .category = QStringLiteral("nature"),
            .busy = true,
            .progress = 0.5,
            .operation = QStringLiteral("正在下载"),
            .message = QStringLiteral("hello"),
            .error = QStringLiteral("failed"),
            .currentId = QStringLiteral("b"),
        });

        // Only loading is named, so the other members arrive as empty. For message, error and
        // progress empty means cleared; for the remaining fields it means unchanged.
        const WallpaperState next = full.copyWith({.loading = true});
        QVERIFY(next.loading());
        QCOMPARE(next.message(), std::nullopt);
        QCOMPARE(next.error(), std::nullopt);
        QCOMPARE(next.progress(), std::nullopt);
        // Everything else is kept.
        QVERIFY(next.view() == LibraryView::favorites);
        QCOMPARE(ids(next.items()), QStringList{QStringLiteral("a")});
        QCOMPARE(ids(next.library()), QStringList{QStringLiteral("b")});
        QVERIFY(next.settings().dark());
        QCOMPARE(next.keyword(), QStringLiteral("sea"));
        QCOMPARE(next.category(), QStringLiteral("nature"));
        QVERIFY(next.busy());
        // The operation text outlives the copy although the progress does not, so code that copies
        // the state during an operation must pass the progress again to keep it.
        QCOMPARE(next.operation(), QStringLiteral("正在下载"));
        QCOMPARE(next.currentId(), QStringLiteral("b"));

        // Ending an operation passes message and error on and clears only the progress.
        const WallpaperState ended =
            full.copyWith({.busy = false, .message = full.message(), .error = full.error()});
        QVERIFY(!ended.busy());
        QCOMPARE(ended.message(), QStringLiteral("hello"));
        QCOMPARE(ended.error(), QStringLiteral("failed"));
        QCOMPARE(ended.progress(), std::nullopt);

        // currentId cannot be cleared through copyWith.
        QCOMPARE(full.copyWith({.currentId = std::nullopt}).currentId(), QStringLiteral("b"));
    }

    // The items column is the online list and library the stored one. The two expected lists run
    // in parallel: entry n of expectedFavorite belongs to entry n of expectedIds.
    void visibleItems_data()
    {
        QTest::addColumn<LibraryView>("view");
        QTest::addColumn<QList<Wallpaper>>("items");
        QTest::addColumn<QList<Wallpaper>>("library");
        QTest::addColumn<QStringList>("expectedIds");
        QTest::addColumn<QList<bool>>("expectedFavorite");

        const Wallpaper a = record(QStringLiteral("a"));
        const Wallpaper b = record(QStringLiteral("b"));
        // Shares its id with b and differs only in the favourite flag, so a true in the result
        // shows that the library record was used.
        const Wallpaper bFavorite = record(QStringLiteral("b"), true);
        // In the library of c, d and e each record qualifies differently: c is favourite and
        // imported, d has only an export path, e is only imported.
        const Wallpaper c = record(QStringLiteral("c"), true, true);
        const Wallpaper d =
            record(QStringLiteral("d"), false, false, QStringLiteral("/downloads/qorv_d.png"));
        const Wallpaper e = record(QStringLiteral("e"), false, true);
        const QList<Wallpaper> library{c, d, e};

        // The order is that of the online list. Record a has no library entry and stays false,
        // while b is swapped for the stored record and turns true.
        QTest::newRow("discover replaces by library record")
            << LibraryView::discover << QList<Wallpaper>{a, b} << QList<Wallpaper>{bFavorite}
            << QStringList{QStringLiteral("a"), QStringLiteral("b")} << QList<bool>{false, true};
        QTest::newRow("categories replaces too")
            << LibraryView::categories << QList<Wallpaper>{a, b} << QList<Wallpaper>{bFavorite}
            << QStringList{QStringLiteral("a"), QStringLiteral("b")} << QList<bool>{false, true};
        QTest::newRow("settings shows the online list")
            << LibraryView::settings << QList<Wallpaper>{b, a} << QList<Wallpaper>{bFavorite}
            << QStringList{QStringLiteral("b"), QStringLiteral("a")} << QList<bool>{true, false};
        // A lookup table that let later records overwrite earlier ones would end up with the plain
        // b and give false here.
        QTest::newRow("first library record of an id wins")
            << LibraryView::discover << QList<Wallpaper>{b} << QList<Wallpaper>{bFavorite, b}
            << QStringList{QStringLiteral("b")} << QList<bool>{true};
        // The online list plays no part in this view: c appears although it is only in the
        // library, and a is left out because its stored record is no favourite.
        QTest::newRow("favorites") << LibraryView::favorites << QList<Wallpaper>{a, b}
                                   << QList<Wallpaper>{a, bFavorite, c}
                                   << QStringList{QStringLiteral("b"), QStringLiteral("c")}
                                   << QList<bool>{true, true};
        QTest::newRow("downloads") << LibraryView::downloads << QList<Wallpaper>{a} << library
                                   << QStringList{QStringLiteral("d")} << QList<bool>{false};
        QTest::newRow("local includes an imported favourite")
            << LibraryView::local << QList<Wallpaper>{a} << library
            << QStringList{QStringLiteral("c"), QStringLiteral("e")} << QList<bool>{true, false};
        // The online record would satisfy the filter of its view in each of the three
        // empty-library rows, so an empty result proves that only the library is searched.
        QTest::newRow("empty library, favorites") << LibraryView::favorites << QList<Wallpaper>{bFavorite}
                                                  << QList<Wallpaper>{} << QStringList{} << QList<bool>{};
        QTest::newRow("empty library, downloads") << LibraryView::downloads << QList<Wallpaper>{d}
                                                  << QList<Wallpaper>{} << QStringList{} << QList<bool>{};
        QTest::newRow("empty library, local") << LibraryView::local << QList<Wallpaper>{e}
                                              << QList<Wallpaper>{} << QStringList{} << QList<bool>{};
    }

    void visibleItems()
    {
        QFETCH(LibraryView, view);
        QFETCH(QList<Wallpaper>, items);
        QFETCH(QList<Wallpaper>, library);
        QFETCH(QStringList, expectedIds);
        QFETCH(QList<bool>, expectedFavorite);

        const WallpaperState state = stateWith(view, items, library);
        const QList<Wallpaper> visible = state.visibleItems();
        QCOMPARE(ids(visible), expectedIds);
        // The count has to agree with the list for every row, whichever way it is worked out.
        QCOMPARE(state.visibleCount(), visible.size());
        QList<bool> favorite;
        for (const Wallpaper& w : visible)
            favorite.append(w.favorite());
        QCOMPARE(favorite, expectedFavorite);
    }

    void resolveFindsTheLibraryVersion()
    {
        const Wallpaper online = record(QStringLiteral("x"));
        // The library also holds a plain record with this id after the stored one, so the
        // favourite flag and the local path both show that the first match is returned.
        const Wallpaper stored =
            record(QStringLiteral("x"), true).copyWith({.localPath = QStringLiteral("/m/x.png")});
        const WallpaperState state =
            stateWith(LibraryView::discover, {}, {stored, record(QStringLiteral("x"))});

        const Wallpaper resolved = state.resolve(online);
        QVERIFY(resolved.favorite());
        QCOMPARE(resolved.localPath(), QStringLiteral("/m/x.png"));

        // No library record has this id, so resolve hands back what it was given.
        const Wallpaper other = record(QStringLiteral("y"));
        const Wallpaper same = state.resolve(other);
        QCOMPARE(same.id(), other.id());
        QCOMPARE(same.url(), other.url());
        QCOMPARE(same.localPath(), std::nullopt);
    }

    // Reports at given stopwatch times and whether each should reach the state.
    void progressGate_data()
    {
        QTest::addColumn<QList<int>>("atMs");
        QTest::addColumn<QList<double>>("values"); // -1 stands for an unknown fraction
        QTest::addColumn<QList<bool>>("admitted");

        // At 20 ms the value repeats, and at 50 ms 0.15 comes too soon after the report at 0 ms.
        // At 80 ms it is still too soon, but 1 is let through regardless.
        QTest::newRow("repeat and quick change held back, 1 never")
            << QList<int>{0, 20, 50, 80} << QList<double>{0.1, 0.1, 0.15, 1.0}
            << QList<bool>{true, false, false, true};
        // The interval counts from the last admitted report, not the last one made: 100 passes
        // although 99 was just refused, and 150 is only 50 ms after 100.
        QTest::newRow("one report per 100 ms")
            << QList<int>{0, 99, 100, 150, 250} << QList<double>{0.1, 0.2, 0.3, 0.4, 0.5}
            << QList<bool>{true, false, true, false, true};
        QTest::newRow("first report always, even late")
            << QList<int>{5000} << QList<double>{0.9} << QList<bool>{true};
        // The second unknown value is dropped as a repeat even though 200 ms have gone by.
        QTest::newRow("unknown fractions: first shown, repeats dropped")
            << QList<int>{0, 200, 400} << QList<double>{-1, -1, 0.5} << QList<bool>{true, false, true};
        // Being 1 lifts the time limit but not the check for repeats.
        QTest::newRow("1 repeated is dropped")
            << QList<int>{0, 10, 20} << QList<double>{0.5, 1.0, 1.0} << QList<bool>{true, true, false};
    }

    void progressGate()
    {
        QFETCH(QList<int>, atMs);
        QFETCH(QList<double>, values);
        QFETCH(QList<bool>, admitted);

        auto clock = std::make_shared<ManualClock>();
        ProgressGate gate(clock);
        int now = 0;
        for (qsizetype i = 0; i < atMs.size(); ++i) {
            // The table holds absolute times while the clock takes steps, so 0, 99, 100 becomes
            // steps of 0, 99 and 1. Times in a row must therefore not decrease.
            clock->advance(std::chrono::milliseconds(atMs[i] - now));
            now = atMs[i];
            const std::optional<double> value =
                values[i] < 0 ? std::nullopt : std::optional<double>(values[i]);
            QCOMPARE(gate.admit(value), admitted[i]);
        }
        // After stop nothing passes, not even 1. The rows ending at 0.5 or 0.9 prove it, since
        // there 1 would be neither a repeat nor held back by the time limit.
        gate.stop();
        QVERIFY(!gate.admit(1.0));
    }
};

QTEST_GUILESS_MAIN(TestWallpaperState)
#include "test_wallpaper_state.moc"
