#pragma once

#include <QPixmap>
#include <QString>

#include <functional>

class QPainter;
class QRegion;

namespace velvane {

// A drawing that many widgets repeat on every scroll step (a card's frame, a round button face, a
// placeholder box): drawn once per `key`, size and `dpr` into a transparent pixmap of `size` at `dpr`, then
// taken from the pixmap cache. Copying it at a whole-pixel position is a plain blend; filling an antialiased
// shape again would make the raster engine hand its spans to other threads and wait for them. UI thread only.
QPixmap drawnOnce(const QString& key, QSize size, qreal dpr, const std::function<void(QPainter&)>& draw);

// Runs `paint` once for each rectangle of `region` (a paint event's), clipped to that rectangle. Under a
// clip of several rectangles (what scrolling exposed, plus the floating controls' old and new places)
// the raster engine copies and fills through spans and hands large ones to the thread pool, waiting
// for it; under a clip of one rectangle it copies and fills rows directly.
void paintEachRect(QPainter& painter, const QRegion& region, const std::function<void()>& paint);

// Paints a box in `area` with rounded top and bottom corners (radii `top` and `bottom`) in small
// clipped pieces: `inside` once for each rectangle the box covers whole, `corner` for each band of the
// squares its arcs cut (both on `painter`, clipped to the piece). A picture copied or scaled under one
// rectangle is drawn directly, and a corner band is too few spans to be handed to the thread pool: one
// antialiased fill of the whole box would be split onto it and waited for. Works on any thread.
void paintRoundedBox(QPainter& painter, const QRect& area, qreal top, qreal bottom,
                     const std::function<void()>& inside, const std::function<void()>& corner);

} // namespace velvane
