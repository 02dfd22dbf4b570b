#include "ui/drawn_once.h"

#include <QPainter>
#include <QPixmapCache>
#include <QRegion>

namespace velvane {

QPixmap drawnOnce(const QString& key, QSize size, qreal dpr, const std::function<void(QPainter&)>& draw)
{
    const QString fullKey =
        QStringLiteral("%1/%2x%3@%4").arg(key).arg(size.width()).arg(size.height()).arg(dpr);
    QPixmap drawn;
    if (QPixmapCache::find(fullKey, &drawn))
        return drawn;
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

} // namespace velvane
