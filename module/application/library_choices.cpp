/*
 * Edits the wallpaper list and picks what the rotation shows next, without keeping state: each
 * function builds its result from its arguments. The rotation path runs from rotationTurn(), which
 * turns an id into a position, through rotationPicks(), which works on positions alone, and back
 * to records. Randomness comes from the caller's draw, so a fixed draw gives a repeatable result.
 */
#include "application/library_choices.h"

#include <QSet>

#include <algorithm>

namespace velvane {

QList<Wallpaper> withRecordsFirst(const QList<Wallpaper>& library, const QList<Wallpaper>& records)
{
    if (records.size() == 1) {
        // One record (a toggle, a set): the library is copied in two runs around it rather than record by
        // record.
        const Wallpaper& record = records.first();
        const auto at = std::find_if(library.cbegin(), library.cend(),
                                     [&](const Wallpaper& w) { return w.hasId(record.id()); });
        QList<Wallpaper> result;
        result.reserve(library.size() + 1);
        result.append(record);
        result.append(library.cbegin(), at);
        // With a new id the search ends at cend(), and at + 1 would step past it.
        if (at != library.cend())
            result.append(at + 1, library.cend());
        return result;
    }
    QSet<QString> first;
    QList<Wallpaper> result;
    result.reserve(library.size() + records.size());
    for (const Wallpaper& w : records)
        if (!first.contains(w.id())) {
            first.insert(w.id());
            result.append(w);
        }
    // A few records are found by comparing ids: hashing every id of a long library costs more.
    const QList<Wallpaper> placed = result;
    const auto isPlaced = [&](const Wallpaper& w) {
        if (placed.size() > 8)
            return first.contains(w.id());
        return std::any_of(placed.cbegin(), placed.cend(),
                           [&w](const Wallpaper& p) { return w.hasId(p.id()); });
    };
    for (const Wallpaper& w : library)
        if (!isPlaced(w))
            result.append(w);
    return result;
}

QList<Wallpaper> withoutRecord(const QList<Wallpaper>& library, const QString& id)
{
    QList<Wallpaper> result;
    for (const Wallpaper& w : library)
        if (!w.hasId(id))
            result.append(w);
    return result;
}

bool isRotationCandidate(const Wallpaper& wallpaper)
{
    return wallpaper.localPath() && (wallpaper.imported() || wallpaper.favorite() || wallpaper.exportPath());
}

QList<qsizetype> rotationPicks(qsizetype count, std::optional<qsizetype> current, bool random,
                               qsizetype screens, const std::function<int(int)>& draw)
{
    const qsizetype n = count;
    // Without a current one, -1 + 1 gives 0, the first; with 5 candidates, position 4 wraps to 0.
    // A count of 0 would divide by zero.
    qsizetype chosen = (current.value_or(-1) + 1) % n;
    if (random && n > 1) {
        // Without a current one nothing is left out; with n above 1 at least one index remains for
        // the draw.
        QList<qsizetype> others;
        for (qsizetype i = 0; i < n; ++i)
            if (i != current)
                others.append(i);
        chosen = others[draw(static_cast<int>(others.size()))];
    }
    if (screens <= 1)
        return {chosen};
    QList<qsizetype> order{chosen};
    QList<qsizetype> rest;
    for (qsizetype i = 1; i < n; ++i)
        rest.append((chosen + i) % n);
    while (!rest.isEmpty())
        order.append(random ? rest.takeAt(draw(static_cast<int>(rest.size()))) : rest.takeFirst());
    QList<qsizetype> picks;
    // With 3 candidates, 2 chosen and 5 screens in order: order is 2, 0, 1 and the picks are 2, 0,
    // 1, 2, 0.
    for (qsizetype i = 0; i < screens; ++i)
        picks.append(order[i % n]);
    return picks;
}

RotationTurn rotationTurn(const QList<Wallpaper>& candidates, const std::optional<QString>& currentId,
                          bool random, qsizetype screens, bool spanning, const std::function<int(int)>& draw)
{
    // Stays empty when the shown record is no longer a candidate, for instance after it was
    // removed; an ordered rotation then begins at the first.
    std::optional<qsizetype> current;
    if (currentId) {
        const auto at = std::find_if(candidates.cbegin(), candidates.cend(),
                                     [&](const Wallpaper& w) { return w.hasId(*currentId); });
        if (at != candidates.cend())
            current = at - candidates.cbegin();
    }
    RotationTurn turn;
    for (qsizetype pick : rotationPicks(candidates.size(), current, random, screens, draw))
        turn.pictures.append(candidates[pick]);
    // Rotation changes every screen; a picture spanning them goes on spanning.
    turn.span = spanning && turn.pictures.size() == 1;
    return turn;
}

} // namespace velvane
