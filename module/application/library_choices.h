#pragma once

#include "domain/wallpaper.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace velvane {

// The library's list edits and the rotation's pick: pure functions of the records they are given.

// `records` first, in their order (a repeated id only once), then every other record of `library` as it
// was.
QList<Wallpaper> withRecordsFirst(const QList<Wallpaper>& library, const QList<Wallpaper>& records);
// `library` without the record `id`.
QList<Wallpaper> withoutRecord(const QList<Wallpaper>& library, const QString& id);

// A record the rotation may show once its file is found: a local picture the user imported, marked as a
// favourite or saved to the download directory.
bool isRotationCandidate(const Wallpaper& wallpaper);

// Which of `count` candidates the rotation shows next, given the one shown now (`current`, none when it is
// not a candidate): the next one in order, or with `random` one of the others drawn by `draw(bound)`
// (0 ≤ result < bound). With `screens` above 1 each screen gets its own: the chosen one first, then the
// following ones (in order, or drawn at random), repeating only when there are fewer candidates than
// screens. Returns one index per screen, at least one; `count` must be above 0.
QList<qsizetype> rotationPicks(qsizetype count, std::optional<qsizetype> current, bool random,
                               qsizetype screens, const std::function<int(int)>& draw);

// One turn of the rotation: what it puts on the desktop.
struct RotationTurn
{
    // One picture for every screen, or one for all of them.
    QList<Wallpaper> pictures;
    // The one picture spans the screens, as the picture it replaces did.
    bool span = false;
};

// The next turn from `candidates` (the rotation's records whose files are present; at least one), given
// the record shown now (`currentId`), whether the desktop is spanned now and how many screens get a
// picture of their own (1 unless each screen rotates on its own).
RotationTurn rotationTurn(const QList<Wallpaper>& candidates, const std::optional<QString>& currentId,
                          bool random, qsizetype screens, bool spanning, const std::function<int(int)>& draw);

} // namespace velvane
