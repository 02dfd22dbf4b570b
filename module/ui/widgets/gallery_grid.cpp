#include "ui/widgets/gallery_grid.h"

#include "ui/drawn_once.h"
#include "ui/window_system.h"

#include <QApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>

#include <cmath>

namespace velvane {

GalleryGeometry GalleryGeometry::forWidth(double width)
{
    GalleryGeometry g;
    const double w = qMax(0.0, width);
    g.columns = std::clamp(int(std::floor(w / minTileWidth)), 1, maxColumns);
    g.columnWidth = qMax(0.0, (w - (g.columns - 1) * gap) / g.columns);
    g.tileHeight = g.columnWidth / pictureRatio + WallpaperCard::captionHeight;
    return g;
}

double GalleryGeometry::contentHeight(int count) const
{
    const int r = rows(count);
    if (r == 0)
        return 0;
    return r * tileHeight + (r - 1) * gap + trailingSpace;
}

QRect GalleryGeometry::tileRect(int index) const
{
    const int row = index / columns;
    const int column = index % columns;
    const double left = column * (columnWidth + gap);
    const double top = row * rowStride();
    const int x = int(std::lround(left));
    const int y = int(std::lround(top));
    const int right = int(std::lround(left + columnWidth));
    const int bottom = int(std::lround(top + tileHeight));
    return {x, y, right - x, bottom - y};
}

GalleryGrid::GalleryGrid(QWidget* parent, ImageCache* cache)
    : QAbstractScrollArea(parent), _cache(cache), _bar(new QScrollBar(Qt::Vertical, viewport()))
{
    setObjectName(QStringLiteral("galleryGrid"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The visible bar floats over the right edge, so the grid gets the gallery's whole width.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // An opaque viewport lets scrolling move pixels instead of repainting every card. Its background
    // is filled here, one rectangle of the exposed region at a time (see paintEachRect).
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    _bar->setObjectName(QStringLiteral("galleryScrollBar"));
    QScrollBar* own = verticalScrollBar();
    own->setSingleStep(60);
    connect(own, &QScrollBar::rangeChanged, _bar, &QScrollBar::setRange);
    connect(own, &QScrollBar::valueChanged, _bar, &QScrollBar::setValue);
    connect(_bar, &QScrollBar::valueChanged, own, &QScrollBar::setValue);
    connect(own, &QScrollBar::rangeChanged, this,
            [this](int, int maximum) { _bar->setVisible(maximum > 0); });
    _bar->setSingleStep(60);
    _bar->hide();
    addOverlay(_bar, [this](QSize area) {
        const int width = qMax(10, _bar->sizeHint().width());
        const int left = _trailing >= width ? area.width() + (_trailing - width) / 2 : area.width() - width;
        return QRect(left, 0, width, area.height());
    });
}

void GalleryGrid::setTrailingMargin(int margin)
{
    if (_trailing == margin)
        return;
    _trailing = qMax(0, margin);
    _configDirty = true;
    _relayout();
}

void GalleryGrid::addOverlay(QWidget* widget, Placement place)
{
    widget->setParent(viewport());
    _overlays.append({widget, std::move(place)});
    _placeOverlays();
}

void GalleryGrid::setItems(QList<Wallpaper> items, QHash<QString, QString> currentMarks,
                           ActionsFor actionsFor)
{
    // Most snapshots keep the entries and their order (a favourite toggled, progress): the keys stay.
    bool sameOrder = items.size() == _items.size();
    for (qsizetype i = 0; sameOrder && i < items.size(); ++i)
        sameOrder = items.at(i).id() == _items.at(i).id();
    _items = std::move(items);
    _currentMarks = std::move(currentMarks);
    _actionsFor = std::move(actionsFor);
    if (!sameOrder) {
        _keys.clear();
        _keys.reserve(_items.size());
        QHash<QString, int> seen;
        seen.reserve(_items.size());
        for (const Wallpaper& wallpaper : std::as_const(_items)) {
            int& repeats = seen[wallpaper.id()];
            _keys.append(repeats == 0 ? wallpaper.id()
                                      : wallpaper.id() + QLatin1Char('#') + QString::number(repeats));
            ++repeats;
        }
    }
    _configDirty = true;
    _relayout();
}

int GalleryGrid::offset() const
{
    return verticalScrollBar()->value();
}

void GalleryGrid::setOffset(int offset)
{
    _updateRange();
    verticalScrollBar()->setValue(offset);
}

QList<WallpaperCard*> GalleryGrid::cards() const
{
    QList<WallpaperCard*> list;
    list.reserve(_cards.size());
    for (int i = _shownFrom; i < _shownTo && i < _keys.size(); ++i)
        if (WallpaperCard* card = _cards.value(_keys.at(i)))
            list.append(card);
    return list;
}

void GalleryGrid::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    _relayout();
}

void GalleryGrid::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QBrush background = viewport()->palette().brush(viewport()->backgroundRole());
    paintEachRect(painter, event->region(), [&] { painter.fillRect(viewport()->rect(), background); });
}

void GalleryGrid::scrollContentsBy(int dx, int dy)
{
    // Moves the pixels and every child; the overlays are put back in place afterwards.
    viewport()->scroll(dx, dy);
    flushWindowSystem();
    _relayout();
    emit offsetChanged(offset());
}

void GalleryGrid::_placeOverlays()
{
    const QSize view(qMax(0, viewport()->width() - _trailing), viewport()->height());
    for (const auto& [widget, place] : std::as_const(_overlays)) {
        if (!widget)
            continue;
        const QRect target = place(view);
        if (widget->geometry() != target)
            widget->setGeometry(target);
        widget->raise();
    }
}

void GalleryGrid::_updateRange()
{
    _geometry = GalleryGeometry::forWidth(viewport()->width() - _trailing);
    const int content = int(std::ceil(_geometry.contentHeight(int(_items.size()))));
    const int view = viewport()->height();
    QScrollBar* own = verticalScrollBar();
    own->setPageStep(qMax(1, view));
    _bar->setPageStep(qMax(1, view));
    own->setRange(0, qMax(0, content - view));
}

WallpaperCard* GalleryGrid::_takeCard(const QString& id, QList<WallpaperCard*>& leaving)
{
    // A card that last showed this wallpaper still holds its picture.
    for (QList<WallpaperCard*>* cards : {&leaving, &_spare})
        for (qsizetype i = cards->size() - 1; i >= 0; --i)
            if (cards->at(i)->wallpaper().id() == id)
                return cards->takeAt(i);
    // Then a card that has just left the view: it is still shown, so giving it to the entry needs no
    // show(), which asks the window system where the pointer is (a round trip to the X server).
    if (!leaving.isEmpty())
        return leaving.takeLast();
    if (!_spare.isEmpty())
        return _spare.takeLast();
    return new WallpaperCard(viewport(), _cache);
}

void GalleryGrid::_relayout()
{
    _updateRange();
    const int count = int(_items.size());
    const int view = viewport()->height();
    const int top = offset();
    QHash<QString, WallpaperCard*> placed;
    QList<int> unplaced;
    _shownFrom = _shownTo = 0;
    if (count > 0 && view > 0) {
        const double stride = _geometry.rowStride();
        const double margin = stride; // one row either side
        const int rows = _geometry.rows(count);
        // As many rows as can ever touch the band (the view and a row either side), so that while
        // scrolling a row comes in exactly when one goes out and takes over its cards.
        const int bandTop = int(std::floor((top - margin) / stride));
        const int bandRows = int(std::ceil((view + 2 * margin) / stride));
        const int firstRow = qMax(0, bandTop);
        const int lastRow = qMin(rows - 1, bandTop + bandRows);
        const int first = firstRow * _geometry.columns;
        const int last = qMin(count, (lastRow + 1) * _geometry.columns);
        _shownFrom = first;
        _shownTo = last;
        placed.reserve(last - first);
        for (int i = first; i < last; ++i) {
            const QString& key = _keys.at(i);
            if (WallpaperCard* card = _cards.take(key)) {
                placed.insert(key, card);
                if (_configDirty) {
                    const Wallpaper& wallpaper = _items.at(i);
                    card->setWallpaper(wallpaper, _currentMarks.value(wallpaper.id()),
                                       _actionsFor ? _actionsFor(wallpaper) : WallpaperCard::Actions{});
                }
                card->setGeometry(_geometry.tileRect(i).translated(0, -top));
            } else {
                unplaced.append(i);
            }
        }
    }
    // Cards of entries that left the view go to the entries coming into it; those left over are
    // kept (hidden) for later. A card holding the keyboard focus or the pointer is hidden instead,
    // so that the focus moves on and the hover ends rather than passing to another wallpaper.
    QList<WallpaperCard*> leaving;
    const QWidget* focus = QApplication::focusWidget();
    for (WallpaperCard* card : std::as_const(_cards)) {
        if (card->underMouse() || (focus && (focus == card || card->isAncestorOf(focus)))) {
            card->hide();
            _spare.append(card);
        } else {
            leaving.append(card);
        }
    }
    _cards.clear();
    for (int i : std::as_const(unplaced)) {
        const Wallpaper& wallpaper = _items.at(i);
        WallpaperCard* card = _takeCard(wallpaper.id(), leaving);
        card->setWallpaper(wallpaper, _currentMarks.value(wallpaper.id()),
                           _actionsFor ? _actionsFor(wallpaper) : WallpaperCard::Actions{});
        card->setGeometry(_geometry.tileRect(i).translated(0, -top));
        if (card->isHidden())
            card->show();
        placed.insert(_keys.at(i), card);
    }
    for (WallpaperCard* card : std::as_const(leaving)) {
        card->hide();
        _spare.append(card);
    }
    _cards = std::move(placed);
    _configDirty = false;
    // Keep about two rows of spare cards; more only cost memory.
    const int keep = 2 * _geometry.columns;
    while (_spare.size() > keep)
        _spare.takeFirst()->deleteLater();
    _placeOverlays();
}

} // namespace velvane
