#pragma once

#include "application/wallpaper_state.h"
#include "ui/widgets/dialog_host.h"
#include "ui/widgets/wallpaper_card.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace velvane {

class CircularSpinner;
class GalleryGrid;
class GlyphView;
class ImageCache;
class LinearProgress;
class WallpaperController;

// The main page's content area on every view except settings: the grid of visibleItems, the
// spinner of a first load, or the empty-state notice; "加载更多" on the online views. The scroll
// offset is remembered per view, category and keyword for as long as the gallery lives.
class WallpaperGallery : public QWidget
{
    Q_OBJECT
public:
    enum class Content { spinner, grid, empty };

    explicit WallpaperGallery(WallpaperController& controller, QWidget* parent = nullptr,
                              ImageCache* cache = nullptr);

    // Rebuilds from `state`; the page calls it for every published snapshot.
    void render(const WallpaperState& state);

    // "<view>/<category>/<keyword>", the key the scroll offset is kept under.
    static QString storageKey(const WallpaperState& state);

    Content content() const { return _content; }
    GalleryGrid* grid() const { return _grid; }
    // The preview opened last (null once closed).
    DialogHost* preview() const { return _preview; }

    // Room kept free at the right of the cards, the empty state and the spinner; the grid's
    // scroll bar goes there.
    void setTrailingMargin(int margin);

    void openPreview(const Wallpaper& wallpaper);
    DialogHost* confirmRemove(const Wallpaper& wallpaper);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    WallpaperCard::Actions _actionsFor(const Wallpaper& wallpaper) const;
    void _placeOverlays();

    WallpaperController& _controller;
    ImageCache* _cache;
    Content _content = Content::empty;
    GalleryGrid* _grid;
    CircularSpinner* _spinner;
    QWidget* _empty;
    GlyphView* _emptyGlyph;
    QLabel* _emptyText;
    QPushButton* _importButton;
    LinearProgress* _refreshBar;
    QPushButton* _loadMore;
    QHash<QString, int> _offsets;
    // The key the grid shows; empty while no grid is shown.
    QString _shownKey;
    bool _restoring = false;
    bool _busy = false;
    // The "设为桌面壁纸" choices while several screens are attached.
    QList<ScreenChoice> _useChoices;
    LibraryView _view = LibraryView::discover;
    QPointer<DialogHost> _preview;
};

} // namespace velvane
