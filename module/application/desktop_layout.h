#pragma once

#include "domain/desktop_assignment.h"
#include "engine/plugins.h"

#include <QHash>
#include <QList>
#include <QString>

namespace velvane {

// How a screen is remembered.
ScreenKey screenKey(const ScreenDescription& screen);

// The screen's name as the user reads it: the system's name, or its place when the system gives none.
QString screenLabel(const QList<ScreenDescription>& screens, qsizetype index);

// Whether the desktop would look the same on both layouts: the same outputs with the same monitors,
// places and scales.
bool sameLayout(const QList<ScreenDescription>& a, const QList<ScreenDescription>& b);

// What the desktop channel is asked to do for an assignment over the attached screens.
struct DesktopRequest
{
    enum class Kind { none, all, span, screens };
    Kind kind = Kind::none;
    // all: one item whose screen is ""; span: likewise; screens: one per screen that has a picture.
    QList<WallpaperItem> items;

    bool operator==(const DesktopRequest&) const = default;
};

DesktopRequest desktopRequest(const DesktopAssignment& assignment, const QList<ScreenDescription>& screens,
                              const QString& fit);

// The "当前壁纸" mark of each picture on the attached screens, by record id: the plain mark when
// the picture is on every screen, else the mark with the screens' names.
QHash<QString, QString> currentMarks(const DesktopAssignment& assignment,
                                     const QList<ScreenDescription>& screens);

} // namespace velvane
