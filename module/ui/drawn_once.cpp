/*
 * Painting helpers that take the actual drawing as a callback and limit how much of it the raster
 * engine does at once. One swaps repeated drawing for a copy from the application-wide pixmap
 * cache; the other two may run a callback several times under narrower clips, so it must draw the
 * same picture on each run.
 */
#include "ui/drawn_once.h"

#include <QPainter>
#include <QPixmapCache>
#include <QRegion>

#include <cmath>

namespace velvane {

QPixmap drawnOnce(const QString& key, QSize size, qreal dpr, const std::function<void(QPainter&)>& draw)
{
    // Whatever else changes the picture, such as a colour, has to be part of `key`, or a stale
    // drawing is returned.
    const QString fullKey =
        QStringLiteral("%1/%2x%3@%4").arg(key).arg(size.width()).arg(size.height()).arg(dpr);
    QPixmap drawn;
    if (QPixmapCache::find(fullKey, &drawn))
        return drawn;
    // 200 x 100 at 1.5 allocates 300 x 150 pixels, while `draw` still works in 200 x 100
    // coordinates.
    drawn = QPixmap((QSizeF(size) * dpr).toSize());
    drawn.setDevicePixelRatio(dpr);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    draw(painter);
    painter.end();
    QPixmapCache::insert(fullKey, drawn);
    return drawn;
}

void paintEachRect(QPainter& painter, const QRegion& region, const std::function<void()>& paint)
{
    // An empty region also paints once, under the painter's own clip.
    if (region.rectCount() <= 1) {
        paint();
        return;
    }
    for (const QRect& rect : region) {
        painter.save();
        painter.setClipRect(rect);
        paint();
        painter.restore();
    }
}

void paintRoundedBox(QPainter& painter, const QRect& area, qreal top, qreal bottom,
                     const std::function<void()>& inside, const std::function<void()>& corner)
{
    const int t = top > 0 ? int(std::ceil(top)) : 0;
    const int b = bottom > 0 ? int(std::ceil(bottom)) : 0;
    auto clipped = [&](const QRect& piece, const std::function<void()>& paint) {
        if (piece.isEmpty())
            return;
        painter.save();
        // Intersecting keeps a clip the caller has already set.
        painter.setClipRect(piece, painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
        paint();
        painter.restore();
    };
    if (2 * t > area.width() || 2 * b > area.width() || t + b > area.height()) {
        // Arcs that meet leave no straight part.
        clipped(area, corner);
        return;
    }
    // Bands of a few rows keep each antialiased fill small.
    constexpr int band = 8;
    auto corners = [&](int y, int size) {
        // A corner of 12 rows gives bands of 8 and 4.
        for (int row = 0; row < size; row += band) {
            const int rows = qMin(band, size - row);
            clipped(QRect(area.left(), y + row, size, rows), corner);
            // QRect::right() is left + width - 1, hence the + 1.
            clipped(QRect(area.right() + 1 - size, y + row, size, rows), corner);
        }
    };
    clipped(QRect(area.left() + t, area.top(), area.width() - 2 * t, t), inside);
    clipped(QRect(area.left(), area.top() + t, area.width(), area.height() - t - b), inside);
    clipped(QRect(area.left() + b, area.bottom() + 1 - b, area.width() - 2 * b, b), inside);
    corners(area.top(), t);
    corners(area.bottom() + 1 - b, b);
}

} // namespace velvane
