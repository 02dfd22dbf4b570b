/*
 * Describes the attached screens and paints pictures to fit them. A picture can be fitted to one
 * size, several can be laid out on a canvas covering the whole desktop, or one can be cut into a
 * slice per screen; all three paint on black through the same fitting helper. Screen rectangles
 * share one coordinate space, and each area's scale says how many device pixels one of its units
 * takes. The file helpers report errors as text, with an empty string for success.
 */
#include "host/screen_pictures.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QScreen>

#include <algorithm>

namespace velvane {

// A 1280x720 rectangle at scale 1.5 gives 1920x1080.
QSize ScreenArea::pixelSize() const
{
    return (QSizeF(rect.size()) * scale).toSize();
}

QList<ScreenArea> attachedScreens()
{
    QList<ScreenArea> areas;
    // Screens can be asked for only under a GUI application; otherwise the list is empty.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return areas;
    const bool logicalLayout = QGuiApplication::platformName().startsWith(u"wayland");
    for (const QScreen* screen : QGuiApplication::screens()) {
        const qreal ratio = screen->devicePixelRatio();
        const QRect geometry = screen->geometry();
        // Either way pixelSize() yields device pixels: Wayland areas stay logical and carry the
        // ratio, while elsewhere a 960x540 size at ratio 2 is stored as 1920x1080 with scale 1.
        if (logicalLayout) {
            areas.append({screen->name(), geometry, ratio});
        } else {
            // Qt keeps a screen's origin in device pixels there and scales only its size.
            areas.append(
                {screen->name(), QRect(geometry.topLeft(), (QSizeF(geometry.size()) * ratio).toSize()), 1.0});
        }
    }
    return areas;
}

namespace screen_pictures {

namespace {

// Draws `picture` into `target` (in the painter's units, `unitPixels` device pixels each).
void drawFitted(QPainter& painter, const QImage& picture, const QRectF& target, WallpaperPosition position,
                qreal unitPixels)
{
    if (picture.isNull() || target.isEmpty())
        return;
    // The picture's size in painter units: 800x600 pixels at 2 pixels per unit make 400x300.
    const QSizeF natural = QSizeF(picture.size()) / unitPixels;
    QSizeF size;
    switch (position) {
    case WallpaperPosition::Stretch:
        size = target.size();
        break;
    case WallpaperPosition::Fill:
        size = natural.scaled(target.size(), Qt::KeepAspectRatioByExpanding);
        break;
    case WallpaperPosition::Fit:
        size = natural.scaled(target.size(), Qt::KeepAspectRatio);
        break;
    case WallpaperPosition::Center:
        size = natural;
        break;
    }
    // Centred, so any excess is cut equally on both sides. Filling 1920x1080 with a 1000x1000
    // picture scales it to 1920x1920 and places its top at -420; the clip keeps it off
    // neighbouring screens.
    const QRectF placed(target.center() - QPointF(size.width() / 2, size.height() / 2), size);
    painter.save();
    painter.setClipRect(target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(placed, picture);
    painter.restore();
}

QRect boundingBox(const QList<ScreenArea>& screens)
{
    QRect box;
    // Uniting with the null starting box returns the screen's own rectangle, so the point 0,0 is
    // not drawn into the result.
    for (const ScreenArea& screen : screens)
        box = box.united(screen.rect);
    return box;
}

} // namespace

QImage render(const QImage& picture, QSize size, WallpaperPosition position)
{
    QImage out(size, QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter painter(&out);
    drawFitted(painter, picture, QRectF(QPointF(0, 0), QSizeF(size)), position, 1.0);
    return out;
}

QImage compose(const QList<ScreenPart>& parts)
{
    QList<ScreenArea> areas;
    qreal scale = 1.0;
    for (const ScreenPart& part : parts) {
        areas.append(part.area);
        // The canvas takes the largest scale, so the densest screen loses no detail.
        scale = std::max(scale, part.area.scale);
    }
    const QRect box = boundingBox(areas);
    if (box.isEmpty())
        return {};
    QImage out((QSizeF(box.size()) * scale).toSize(), QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter painter(&out);
    for (const ScreenPart& part : parts) {
        // Measured from the box's corner, as screens can lie at negative positions: with the box
        // starting at x -1920 and a canvas scale of 2, a screen at x 0 lands at 3840.
        const QRectF target(QPointF(part.area.rect.topLeft() - box.topLeft()) * scale,
                            QSizeF(part.area.rect.size()) * scale);
        // An unscaled picture keeps its size in the screen's own pixels, whatever the canvas scale.
        drawFitted(painter, part.picture, target, part.position, part.area.scale / scale);
    }
    return out;
}

QList<QImage> slices(const QImage& picture, WallpaperPosition position, const QList<ScreenArea>& screens)
{
    const QRect box = boundingBox(screens);
    QList<QImage> out;
    for (const ScreenArea& screen : screens) {
        QImage slice(screen.pixelSize(), QImage::Format_RGB32);
        slice.fill(Qt::black);
        QPainter painter(&slice);
        painter.scale(screen.scale, screen.scale);
        // Comes after the scaling, so the shift counts in screen units. For a screen at x 1920 in
        // a box starting at 0 it is -1920, which brings that screen's part of the picture to the
        // slice's left edge.
        painter.translate(QPointF(box.topLeft() - screen.rect.topLeft()));
        drawFitted(painter, picture, QRectF(QPointF(0, 0), QSizeF(box.size())), position, screen.scale);
        // Ended before the slice is handed to the list, while nothing paints on it any more.
        painter.end();
        out.append(slice);
    }
    return out;
}

QImage load(const QString& path)
{
    QImageReader reader(path);
    // Applies the orientation stored in the file, such as a camera's EXIF rotation.
    reader.setAutoTransform(true);
    return reader.read();
}

// Pairs parts and files by index, so `files` needs at least as many entries as `parts`. An empty
// name leaves that part's picture alone. On an error the parts before it are already filled.
QString loadParts(QList<ScreenPart>& parts, const QStringList& files)
{
    QHash<QString, QImage> pictures;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& file = files[i];
        if (file.isEmpty())
            continue;
        // A file used on several screens is decoded once, and the parts share its pixels.
        auto it = pictures.find(file);
        if (it == pictures.end())
            it = pictures.insert(file, load(file));
        if (it->isNull())
            return file + QStringLiteral(": not a picture that can be read");
        parts[i].picture = *it;
    }
    return {};
}

QString save(const QImage& image, const QString& path)
{
    // QSaveFile writes to a temporary file and puts it in place on commit, so an early return
    // leaves an existing picture at `path` as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return path + QStringLiteral(": ") + file.errorString();
    QImageWriter writer(&file, "png");
    // zlib's fastest level: these files live only as long as they are shown.
    writer.setQuality(80);
    if (!writer.write(image))
        return path + QStringLiteral(": ") + writer.errorString();
    if (!file.commit())
        return path + QStringLiteral(": ") + file.errorString();
    return {};
}

void removeOthers(const QString& directory, const QString& prefix, const QStringList& keep)
{
    const QDir dir(directory);
    const QStringList names = dir.entryList({prefix + u'*'}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        // Compared as text, so `keep` must hold paths built from the same `directory` spelling.
        if (!keep.contains(path))
            QFile::remove(path);
    }
}

} // namespace screen_pictures

} // namespace velvane
