#pragma once

#include "domain/wallpaper.h"
#include "ui/widgets/wallpaper_card.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>

#include <functional>
#include <optional>

class QScrollBar;

namespace velvane {

class ImageCache;

// Where the tiles of a grid of width w go: n = floor(w / 285) columns (1 to 5), gaps of 16,
// tiles c / 1.55 + 64 high, and 76 free below the last row.
struct GalleryGeometry
{
    static constexpr double minTileWidth = 285;
    static constexpr int maxColumns = 5;
    static constexpr double gap = 16;
    static constexpr double pictureRatio = 1.55;
    static constexpr double trailingSpace = 76;

    int columns = 1;
    double columnWidth = 0;
    double tileHeight = 0;

    static GalleryGeometry forWidth(double width);
    int rows(int count) const { return count <= 0 ? 0 : (count + columns - 1) / columns; }
    double rowStride() const { return tileHeight + gap; }
    double contentHeight(int count) const;
    // The tile of entry `index`, in content coordinates (rounded to whole pixels).
    QRect tileRect(int index) const;
};

// The scrolling grid of cards. Only the rows in view (and one row either side) have card widgets;
// cards leaving the view are kept for reuse and given to entries coming into it. A card stays with
// its wallpaper's id while it is in view, whatever the position of the entry.
class GalleryGrid : public QAbstractScrollArea
{
    Q_OBJECT
public:
    using ActionsFor = std::function<WallpaperCard::Actions(const Wallpaper&)>;

    explicit GalleryGrid(QWidget* parent = nullptr, ImageCache* cache = nullptr);

    // `currentMarks`: the "当前壁纸" mark of each picture on the desktop, by id.
    void setItems(QList<Wallpaper> items, QHash<QString, QString> currentMarks, ActionsFor actionsFor);
    const QList<Wallpaper>& items() const { return _items; }

    int offset() const;
    void setOffset(int offset);

    GalleryGeometry geometry() const { return _geometry; }
    // The cards on screen, in entry order.
    QList<WallpaperCard*> cards() const;
    // Every card widget the grid holds (on screen and kept for reuse).
    int cardWidgetCount() const { return static_cast<int>(_cards.size() + _spare.size()); }
    WallpaperCard* cardFor(const QString& id) const { return _cards.value(id); }

    // Free room at the right of the cards, where the scroll bar goes (without it the bar floats
    // over the cards' right edge).
    void setTrailingMargin(int margin);
    int trailingMargin() const { return _trailing; }

    // Puts `widget` over the cards, where `place` says for the size of the cards' area, and keeps it there
    // while the grid scrolls. Overlays live in the viewport, so scrolling can move pixels instead
    // of repainting everything under a sibling floating above it.
    using Placement = std::function<QRect(QSize viewport)>;
    void addOverlay(QWidget* widget, Placement place);

signals:
    void offsetChanged(int offset);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void _relayout();
    void _updateRange();
    void _placeOverlays();
    WallpaperCard* _takeCard(const QString& id, QList<WallpaperCard*>& leaving);

    ImageCache* _cache;
    QList<Wallpaper> _items;
    // One key per entry: the id, with "#n" added to the n-th repeat of an id.
    QStringList _keys;
    QHash<QString, QString> _currentMarks;
    ActionsFor _actionsFor;
    GalleryGeometry _geometry;
    QHash<QString, WallpaperCard*> _cards;
    // The entries that have cards: [_shownFrom, _shownTo).
    int _shownFrom = 0;
    int _shownTo = 0;
    QList<WallpaperCard*> _spare;
    QScrollBar* _bar;
    QList<QPair<QPointer<QWidget>, Placement>> _overlays;
    int _trailing = 0;
    bool _configDirty = false;
};

} // namespace velvane
