/*
 * Checks the choices made over lists of wallpapers: how records enter and leave the library, which
 * ones the rotation may show and in what turn, and what a feed does with a received list. Most
 * cases are rows of a table in which lists are short texts; `records` turns such a text into
 * wallpapers, the function under test runs on them, and `text` turns the result back for
 * comparison. Randomness is passed in as a function, so the picks are fixed. The last test has no
 * table, as it follows one feed through a sequence of loads.
 */
#include "application/library_choices.h"
#include "application/online_feed.h"

#include <QTest>

using namespace velvane;

// Needed for the `LibraryView` column further down. The macro specialises a template of the global
// namespace, so it stands outside any namespace and takes the qualified name.
Q_DECLARE_METATYPE(velvane::LibraryView)

namespace {

// Records written as "a b* c": ids, a star for a favourite.
QList<Wallpaper> records(const QString& text)
{
    QList<Wallpaper> list;
    // Skipping empty parts makes "" an empty list rather than one record with an empty id. The id
    // is a copy, as the star is cut off it below.
    for (QString id : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Read before the star is cut, since the bare id also goes into the address: "b*" becomes
        // id "b" with b.jpg, marked as a favourite.
        const bool favorite = id.endsWith(QLatin1Char('*'));
        if (favorite)
            id.chop(1);
        list.append(Wallpaper(id, QStringLiteral("https://img.example/") + id + QStringLiteral(".jpg"), id,
                              QStringLiteral("QORV"), 1920, 1080, std::nullopt, std::nullopt, favorite,
                              false));
    }
    return list;
}

// The way back from `records`, keeping order, ids and stars. A difference in another field, such
// as the size or a path, does not show in a comparison made through it.
QString text(const QList<Wallpaper>& list)
{
    QStringList parts;
    for (const Wallpaper& w : list)
        parts.append(w.id() + (w.favorite() ? QStringLiteral("*") : QString()));
    return parts.join(QLatin1Char(' '));
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in `_data` fills the table for the slot
// of the same name, which then runs once per row.
class TestLibraryChoices : public QObject
{
    Q_OBJECT

private slots:
    void recordsGoFirst_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("added");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a new record") << "a b"
                                      << "c"
                                      << "c a b";
        // The library holds "b" without a star and the added one has it, so the result shows that
        // the added record replaces the old one and not just its place.
        QTest::newRow("a known record moves up, as given") << "a b c"
                                                           << "b*"
                                                           << "b* a c";
        QTest::newRow("several in their order") << "a b c d"
                                                << "d b"
                                                << "d b a c";
        // Here the first of two added records with one id wins: "b" stays without a star although
        // "b*" follows.
        QTest::newRow("a repeated id once, the first") << "a"
                                                       << "b b*"
                                                       << "b a";
        QTest::newRow("nothing added") << "a b"
                                       << ""
                                       << "a b";
        QTest::newRow("an empty library") << ""
                                          << "a"
                                          << "a";
        // Ten records are added and the known one comes last, so a duplicate must still be found
        // at the end of a longer list.
        QTest::newRow("more than a few added") << "a b c"
                                               << "1 2 3 4 5 6 7 8 9 b*"
                                               << "1 2 3 4 5 6 7 8 9 b* a c";
    }
    void recordsGoFirst()
    {
        QFETCH(QString, library);
        QFETCH(QString, added);
        QFETCH(QString, expected);
        QCOMPARE(text(withRecordsFirst(records(library), records(added))), expected);
    }

    void recordRemoved_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");
        // The star is no part of the id, so "b" removes the record written "b*".
        QTest::newRow("from the middle") << "a b* c"
                                         << "b"
                                         << "a c";
        QTest::newRow("the only one") << "a"
                                      << "a"
                                      << "";
        QTest::newRow("an unknown id") << "a b"
                                       << "x"
                                       << "a b";
        // Ids must match as a whole: "a" leaves "ab" in place.
        QTest::newRow("a prefix of an id") << "ab"
                                           << "a"
                                           << "ab";
    }
    void recordRemoved()
    {
        QFETCH(QString, library);
        QFETCH(QString, id);
        QFETCH(QString, expected);
        QCOMPARE(text(withoutRecord(records(library), id)), expected);
    }

    // A candidate needs a local picture and also one reason to stay: imported, favourite or
    // exported. The last two rows each lack one half of that.
    void rotationCandidates_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("imported");
        QTest::addColumn<bool>("favorite");
        QTest::addColumn<bool>("exported");
        QTest::addColumn<bool>("candidate");
        QTest::newRow("imported") << true << true << false << false << true;
        QTest::newRow("a favourite") << true << false << true << false << true;
        QTest::newRow("saved to downloads") << true << false << false << true << true;
        QTest::newRow("only set once") << true << false << false << false << false;
        QTest::newRow("a favourite never downloaded") << false << false << true << false << false;
    }
    void rotationCandidates()
    {
        QFETCH(bool, local);
        QFETCH(bool, imported);
        QFETCH(bool, favorite);
        QFETCH(bool, exported);
        // The flags for local and exported become a path or no path. Nothing creates these files,
        // so a path being set has to be enough.
        const Wallpaper w(QStringLiteral("a"), QStringLiteral("https://img.example/a.jpg"),
                          QStringLiteral("a"), QStringLiteral("QORV"), 1920, 1080,
                          local ? std::optional<QString>(QStringLiteral("/pictures/a.png")) : std::nullopt,
                          exported ? std::optional<QString>(QStringLiteral("/downloads/a.png"))
                                   : std::nullopt,
                          favorite, imported);
        QTEST(isRotationCandidate(w), "candidate");
    }

    // `draws` are what the random source answers, in turn; `bounds` what it must be asked.
    void rotationPicks_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("current"); // -1: none
        QTest::addColumn<bool>("random");
        QTest::addColumn<int>("screens");
        QTest::addColumn<QList<int>>("draws");
        QTest::addColumn<QList<int>>("picks");
        QTest::addColumn<QList<int>>("bounds");
        using L = QList<int>;
        // Empty draws and bounds state that going in order must not ask the random source at all.
        QTest::newRow("the next one") << 3 << 0 << false << 1 << L{} << L{1} << L{};
        QTest::newRow("after the last, the first") << 3 << 2 << false << 1 << L{} << L{0} << L{};
        QTest::newRow("none shown: the first") << 3 << -1 << false << 1 << L{} << L{0} << L{};
        QTest::newRow("the only one again") << 1 << 0 << false << 1 << L{} << L{0} << L{};
        // With 1 shown, 0 and 2 remain, so the bound is 2 and the draw 1 lands on 2.
        QTest::newRow("random among the others") << 3 << 1 << true << 1 << L{1} << L{2} << L{2};
        QTest::newRow("random, none shown: among all") << 3 << -1 << true << 1 << L{0} << L{0} << L{3};
        QTest::newRow("random with one: no draw") << 1 << 0 << true << 1 << L{} << L{0} << L{};
        QTest::newRow("per screen in order") << 3 << 0 << false << 2 << L{} << (L{1, 2}) << L{};
        // Three screens share two pictures, so the order starts over: 0, 1, then 0 again.
        QTest::newRow("per screen, fewer than screens")
            << 2 << -1 << false << 3 << L{} << (L{0, 1, 0}) << L{};
        // The first bound is 3, as the current 0 is left out, and draw 2 of 1, 2, 3 gives 3. The 0
        // then comes back: of 0, 1, 2 the draw 1 gives 1, and of 0, 2 the draw 0 gives 0. The
        // final bound of 1 is asked for too, though three screens are already served.
        QTest::newRow("per screen at random")
            << 4 << 0 << true << 3 << (L{2, 1, 0, 0}) << (L{3, 1, 0}) << (L{3, 3, 2, 1});
    }
    void rotationPicks()
    {
        QFETCH(int, count);
        QFETCH(int, current);
        QFETCH(bool, random);
        QFETCH(int, screens);
        QFETCH(QList<int>, draws);
        QFETCH(QList<int>, picks);
        QFETCH(QList<int>, bounds);
        QList<int> asked;
        const auto draw = [&](int bound) {
            asked.append(bound);
            // Answers 0 once the draws run out, so a draw too many shows up as a difference in
            // `bounds` instead of taking from an empty list.
            return draws.isEmpty() ? 0 : draws.takeFirst();
        };
        // The qualified name is needed because the slot of the same name hides the free function
        // inside this class.
        const QList<qsizetype> chosen = velvane::rotationPicks(
            count, current < 0 ? std::nullopt : std::optional<qsizetype>(current), random, screens, draw);
        // The picks are `qsizetype` and the column holds `int`, so they are copied into a list of
        // the same type to be compared.
        QCOMPARE(QList<int>(chosen.cbegin(), chosen.cend()), picks);
        QCOMPARE(asked, bounds);
    }

    // The turn names the records by id; `current` may be a record that is no longer a candidate.
    void rotationTurn_data()
    {
        QTest::addColumn<QString>("candidates");
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("screens");
        QTest::addColumn<bool>("spanning");
        QTest::addColumn<QString>("pictures");
        QTest::addColumn<bool>("span");
        QTest::newRow("after the one shown") << "a b c"
                                             << "b" << 1 << false << "c" << false;
        // "x" is not among the candidates, so the turn starts from the first, just as when nothing
        // is shown.
        QTest::newRow("the one shown is gone: the first") << "a b c"
                                                          << "x" << 1 << false << "a" << false;
        QTest::newRow("nothing shown yet") << "a b"
                                           << "" << 1 << false << "a" << false;
        QTest::newRow("a spanned desktop stays spanned") << "a b"
                                                         << "a" << 1 << true << "b" << true;
        QTest::newRow("each screen its own") << "a b c"
                                             << "a" << 2 << false << "b c" << false;
        // After "c" the order wraps round to "a b". Two screens with their own pictures also turn
        // `span` off, although the desktop was spanned before.
        QTest::newRow("each screen its own ends a span") << "a b c"
                                                         << "c" << 2 << true << "a b" << false;
    }
    void rotationTurn()
    {
        QFETCH(QString, candidates);
        QFETCH(QString, current);
        QFETCH(int, screens);
        QFETCH(bool, spanning);
        // Random is off here, so the turn follows the order of the candidates and the source
        // returning 0 merely fills the parameter.
        const RotationTurn turn = velvane::rotationTurn(
            records(candidates), current.isEmpty() ? std::nullopt : std::optional<QString>(current), false,
            screens, spanning, [](int) { return 0; });
        QTEST(text(turn.pictures), "pictures");
        QTEST(turn.span, "span");
    }

    void feedAnswers_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("received");
        QTest::addColumn<bool>("nothingNew");
        QTest::addColumn<QString>("unseen");
        QTest::newRow("the same") << "a b c"
                                  << "a b c" << true << "";
        // Order does not count: the same ids in another order are nothing new.
        QTest::newRow("the same, reordered") << "a b c"
                                             << "c a b" << true << "";
        QTest::newRow("one replaced") << "a b c"
                                      << "a b d" << false << "d";
        QTest::newRow("more") << "a b"
                              << "b c a" << false << "c";
        // A shorter list is a change although it has no unseen record, so `nothingNew` cannot be
        // replaced by checking that `unseen` is empty.
        QTest::newRow("fewer") << "a b c"
                               << "a b" << false << "";
        QTest::newRow("all new") << "a"
                                 << "x y" << false << "x y";
        QTest::newRow("nothing at all") << ""
                                        << "" << true << "";
    }
    void feedAnswers()
    {
        QFETCH(QString, shown);
        QFETCH(QString, received);
        QTEST(OnlineFeed::nothingNew(records(shown), records(received)), "nothingNew");
        QTEST(text(OnlineFeed::unseen(records(shown), records(received))), "unseen");
    }

    void feedKeepsOnlyDiscoversOwnList_data()
    {
        QTest::addColumn<LibraryView>("view");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("kept");
        QTest::newRow("discover") << LibraryView::discover << ""
                                  << ""
                                  << "x";
        QTest::newRow("discover searched") << LibraryView::discover << "sea"
                                           << ""
                                           << "a";
        QTest::newRow("a category") << LibraryView::categories << ""
                                    << "nature"
                                    << "a";
        // The view decides as well: with keyword and category both empty, a list received in
        // categories still leaves the kept one alone.
        QTest::newRow("categories, all") << LibraryView::categories << ""
                                         << ""
                                         << "a";
    }
    void feedKeepsOnlyDiscoversOwnList()
    {
        QFETCH(LibraryView, view);
        QFETCH(QString, keyword);
        QFETCH(QString, category);
        // The feed starts out with "a" and is offered "x", so the id found afterwards tells
        // whether the offer was kept.
        OnlineFeed feed(records(QStringLiteral("a")));
        feed.keepIfDiscover(view, keyword, category, records(QStringLiteral("x")));
        QTEST(text(feed.discover()), "kept");
    }

    // A new load or a view without one cancels the load in flight, and its answer is no longer current.
    void aLoadIsCurrentUntilTheNext()
    {
        OnlineFeed feed;
        const int first = feed.begin();
        // Taken before the next `begin`, after which `token()` gives the token of the newer load
        // and the first could no longer be checked.
        const CancelTokenPtr firstToken = feed.token();
        QVERIFY(feed.isCurrent(first));
        const int second = feed.begin();
        QVERIFY(firstToken->isCancelled());
        QVERIFY(!feed.isCurrent(first));
        QVERIFY(feed.isCurrent(second));
        QVERIFY(!feed.token()->isCancelled());
        // Cancels without starting anew, so the feed's token stays cancelled and no earlier number
        // is current.
        feed.abandon();
        QVERIFY(feed.token()->isCancelled());
        QVERIFY(!feed.isCurrent(second));
    }
};

// Runs with a core application, so no display is needed. The moc output is included below because
// the `Q_OBJECT` class is defined in a source file.
QTEST_GUILESS_MAIN(TestLibraryChoices)
#include "test_library_choices.moc"
