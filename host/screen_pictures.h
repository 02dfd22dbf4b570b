#pragma once

#include "host/desktop_platform.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

namespace velvane {

// A screen as a wallpaper sees it: its place in the desktop's layout and how many device pixels
// one layout unit holds (1 where the layout is in device pixels, as on X11 and Windows).
struct ScreenArea
{
    QString name;
    QRect rect;
    qreal scale = 1.0;

    QSize pixelSize() const;
};

// The attached screens, from Qt.
QList<ScreenArea> attachedScreens();

// One screen's part of a composed picture.
struct ScreenPart
{
    ScreenArea area;
    // A null picture leaves the part black.
    QImage picture;
    WallpaperPosition position = WallpaperPosition::Fill;
};

// Pure drawing, safe on any thread.
namespace screen_pictures {

// `picture` drawn into `size` with `position`; black where it leaves room.
QImage render(const QImage& picture, QSize size, WallpaperPosition position);

// One picture over the bounding box of the parts' rectangles, each part drawn in its own
// rectangle with its own position; black outside them. Drawn at the largest scale of the parts,
// so a high-density screen gets all its pixels.
QImage compose(const QList<ScreenPart>& parts);

// `picture` laid over the bounding box of `screens` with `position`, cut into one picture per
// screen at the screen's pixel size (in the order of `screens`).
QList<QImage> slices(const QImage& picture, WallpaperPosition position, const QList<ScreenArea>& screens);

// Reads a picture, turned as its metadata says; a null image when it cannot be read.
QImage load(const QString& path);

// Gives each part the picture of the file beside it (an empty name leaves the part black),
// reading each file once; the error names the first file that cannot be read.
QString loadParts(QList<ScreenPart>& parts, const QStringList& files);

// Writes `image` as PNG to `path`; an error text, empty on success.
QString save(const QImage& image, const QString& path);

// Removes the files in `directory` whose names start with `prefix`, but not those in `keep`.
void removeOthers(const QString& directory, const QString& prefix, const QStringList& keep);

} // namespace screen_pictures

} // namespace velvane
