/*
 * Translates between the stored desktop assignment and the screens now attached. desktopRequest()
 * turns an assignment into the items to set, and currentMarks() turns it into labels for the
 * library's pictures. Both look up a screen's picture through screenKey(), so the key must be
 * built the same way wherever an assignment is stored or read. The functions keep no state and
 * work only on their arguments.
 */
#include "application/desktop_layout.h"

#include <algorithm>

namespace velvane {

namespace {

const QString currentMark = QStringLiteral("当前壁纸");

bool sameScreen(const ScreenDescription& a, const ScreenDescription& b)
{
    return screenKey(a) == screenKey(b) && a.geometry == b.geometry &&
           a.devicePixelRatio == b.devicePixelRatio;
}

} // namespace

ScreenKey screenKey(const ScreenDescription& screen)
{
    // The physical size is rounded to whole units, so 597.4 and 596.8 both give 597 and a small
    // difference in the reported size does not make a new key.
    return {screen.name, screen.manufacturer, screen.model, screen.serialNumber,
            QSize(qRound(screen.physicalSize.width()), qRound(screen.physicalSize.height()))};
}

QString screenLabel(const QList<ScreenDescription>& screens, qsizetype index)
{
    // value() yields an empty description for an index out of range, so this never reads past the
    // list. A nameless screen at index 0 becomes "显示器 1".
    const QString name = screens.value(index).name;
    return name.isEmpty() ? QStringLiteral("显示器 ") + QString::number(index + 1) : name;
}

bool sameLayout(const QList<ScreenDescription>& a, const QList<ScreenDescription>& b)
{
    // Order counts: the same two screens listed the other way round are a different layout. Lists
    // of different lengths compare unequal.
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(), sameScreen);
}

DesktopRequest desktopRequest(const DesktopAssignment& assignment, const QList<ScreenDescription>& screens,
                              const QString& fit)
{
    DesktopRequest request;
    const std::optional<AssignedPicture>& base = assignment.base();
    switch (assignment.mode()) {
    case DesktopAssignment::Mode::all:
    case DesktopAssignment::Mode::span:
        // Without a base picture the request keeps Kind::none and no items.
        if (base) {
            request.kind = assignment.mode() == DesktopAssignment::Mode::all ? DesktopRequest::Kind::all
                                                                             : DesktopRequest::Kind::span;
            request.items.append({QString(), base->path, fit});
        }
        break;
    case DesktopAssignment::Mode::screens:
        for (const ScreenDescription& screen : screens)
            if (const std::optional<AssignedPicture> picture = assignment.pictureFor(screenKey(screen)))
                request.items.append({screen.name, picture->path, fit});
        // Screens without a picture are skipped above; if none has one, the kind stays none
        // instead of asking for an empty list.
        if (!request.items.isEmpty())
            request.kind = DesktopRequest::Kind::screens;
        break;
    }
    return request;
}

QHash<QString, QString> currentMarks(const DesktopAssignment& assignment,
                                     const QList<ScreenDescription>& screens)
{
    QHash<QString, QString> marks;
    // With one screen, that screen's own picture gets the plain mark in every mode. With no
    // screen, or several in the all or span mode, the base picture gets it.
    if (assignment.mode() != DesktopAssignment::Mode::screens || screens.size() < 2) {
        const std::optional<AssignedPicture> picture =
            screens.size() == 1 ? assignment.pictureFor(screenKey(screens.first())) : assignment.base();
        if (picture)
            marks.insert(picture->id, currentMark);
        return marks;
    }
    QHash<QString, QStringList> names;
    QStringList order;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const std::optional<AssignedPicture> picture = assignment.pictureFor(screenKey(screens[i]));
        if (!picture)
            continue;
        if (!names.contains(picture->id))
            order.append(picture->id);
        names[picture->id].append(screenLabel(screens, i));
    }
    for (const QString& id : order) {
        const QStringList& on = names[id];
        // For pictures A, B, A on DP-1, DP-2, DP-3, A collects two names out of three screens and
        // is marked "当前壁纸 · DP-1、DP-3". A name count equal to the screen count means the picture
        // is everywhere.
        marks.insert(id, on.size() == screens.size() ? currentMark
                                                     : currentMark + QStringLiteral(" · ") + on.join(u'、'));
    }
    return marks;
}

} // namespace velvane
