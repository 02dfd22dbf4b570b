/*
 * Shows one state snapshot as a card grid, a lone spinner or an empty-state notice, and passes the
 * user's clicks on to the controller. render() picks which of the three to show and first stores
 * the view, the busy flag and the screen choices, because _actionsFor() reads those members when
 * the grid asks what a card can do. Scroll offsets reported by the grid are kept under the key of
 * the list on show and put back when that list returns. Callbacks hold guarded pointers, so one
 * that runs after the gallery or the controller is gone does nothing.
 */
#include "ui/widgets/wallpaper_gallery.h"

#include "application/wallpaper_controller.h"
#include "ui/app_theme.h"
#include "ui/icon_font.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/circular_spinner.h"
#include "ui/widgets/dialog_host.h"
#include "ui/widgets/gallery_grid.h"
#include "ui/widgets/glyph_view.h"
#include "ui/widgets/linear_progress.h"
#include "ui/widgets/remove_confirmation.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/wallpaper_detail.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace velvane {

namespace {

bool isOnline(LibraryView view)
{
    return view == LibraryView::discover || view == LibraryView::categories;
}

// "加载更多" floats over the cards, so it is drawn on a surface-coloured face of its own.
class FloatingButton : public QPushButton
{
public:
    FloatingButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

protected:
    // The face goes down first and the base class then draws the button over it. The inner scope
    // ends this painter before the base class opens its own, as a widget may have only one active
    // painter at a time.
    void paintEvent(QPaintEvent* event) override
    {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath face;
            // Half a pixel is taken off each side, so a 100 by 40 button gets a face from 0.5 to
            // 99.5 across and 0.5 to 39.5 down.
            face.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), AppTheme::outlinedButtonRadius,
                                AppTheme::outlinedButtonRadius);
            painter.fillPath(face, AppTheme::current().surface());
        }
        QPushButton::paintEvent(event);
    }
};

} // namespace

// _empty has to be created before the glyph, text and import button that take it as parent; the
// member order in the header guarantees this.
WallpaperGallery::WallpaperGallery(WallpaperController& controller, QWidget* parent, ImageCache* cache)
    : QWidget(parent), _controller(controller), _cache(cache), _grid(new GalleryGrid(this, cache)),
      _spinner(new CircularSpinner(28, 2, this)), _empty(new QWidget(this)),
      _emptyGlyph(new GlyphView(QStringLiteral("image_search"), 40, IconTone::standard, _empty)),
      _emptyText(new QLabel(_empty)),
      _importButton(makeButton(ButtonLook::filled, QStringLiteral("emptyImportButton"),
                               QStringLiteral("导入图片"), QStringLiteral("add_photo_alternate"), _empty)),
      _refreshBar(new LinearProgress(2, this)),
      _loadMore(new FloatingButton(QStringLiteral("加载更多"), this))
{
    setObjectName(QStringLiteral("gallery"));

    _emptyGlyph->setOutlineTone(true);
    _empty->setObjectName(QStringLiteral("emptyState"));
    _emptyText->setObjectName(QStringLiteral("emptyStateText"));
    _emptyText->setTextFormat(Qt::PlainText);
    _emptyText->setAlignment(Qt::AlignCenter);
    _emptyText->setFont(AppTheme::font(14));
    _emptyText->setProperty("tone", QStringLiteral("variant"));
    auto* emptyLayout = new QVBoxLayout(_empty);
    emptyLayout->setSpacing(12);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(_emptyGlyph, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(_emptyText, 0, Qt::AlignHCenter);
    emptyLayout->addSpacing(4);
    emptyLayout->addWidget(_importButton, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);

    _refreshBar->setObjectName(QStringLiteral("refreshBar"));
    setUpButton(_loadMore, ButtonLook::outlined, QStringLiteral("loadMoreButton"),
                QStringLiteral("expand_more"));
    _loadMore->setProperty(SnackBar::keepClearProperty, true);

    // The reference member cannot tell when the controller is destroyed, so the click handlers
    // test a QPointer instead.
    QPointer<WallpaperController> controllerRef(&_controller);
    connect(_importButton, &QPushButton::clicked, this, [controllerRef] {
        if (controllerRef)
            controllerRef->importImages();
    });
    connect(_loadMore, &QPushButton::clicked, this, [controllerRef] {
        if (controllerRef)
            controllerRef->loadMore();
    });
    // The thin bar across the top and "加载更多" 8 above the bottom float over the cards.
    _grid->addOverlay(_refreshBar,
                      [bar = _refreshBar](QSize view) { return QRect(0, 0, view.width(), bar->height()); });
    // In a view of 800 by 600, a button of 120 by 36 lands at x 340, y 556. The size hint is read
    // on each call, so a changed hint is picked up at the next placement.
    _grid->addOverlay(_loadMore, [button = _loadMore](QSize view) {
        const QSize size = button->sizeHint();
        return QRect((view.width() - size.width()) / 2, view.height() - 8 - size.height(), size.width(),
                     size.height());
    });
    // Offsets that move while render() swaps the items are ignored: _shownKey still names the
    // previous list then, and its remembered position would be overwritten.
    connect(_grid, &GalleryGrid::offsetChanged, this, [this](int offset) {
        if (!_restoring && !_shownKey.isEmpty())
            _offsets.insert(_shownKey, offset);
    });

    _grid->hide();
    _spinner->hide();
    _refreshBar->hide();
    _loadMore->hide();
    _empty->hide();
}

QString WallpaperGallery::storageKey(const WallpaperState& state)
{
    return toString(state.view()) + QLatin1Char('/') + state.category() + QLatin1Char('/') + state.keyword();
}

void WallpaperGallery::render(const WallpaperState& state)
{
    QList<Wallpaper> items = state.visibleItems();
    _view = state.view();
    _busy = state.busy();
    _useChoices = screenChoices(state.screens());
    const bool online = isOnline(_view);

    // Loading alone does not bring up the spinner: with 20 items the grid stays and the thin bar
    // shows the loading, while with none the spinner appears. No items and no loading gives the
    // empty notice.
    const Content content = state.loading() && items.isEmpty() ? Content::spinner
                            : !items.isEmpty()                 ? Content::grid
                                                               : Content::empty;
    _content = content;
    _spinner->setVisible(content == Content::spinner);
    _empty->setVisible(content == Content::empty);

    if (content == Content::grid) {
        const QString key = storageKey(state);
        QPointer<WallpaperGallery> self(this);
        _restoring = true;
        _grid->setItems(std::move(items), state.currentMarks(), [self](const Wallpaper& wallpaper) {
            return self ? self->_actionsFor(wallpaper) : WallpaperCard::Actions{};
        });
        // A new snapshot of the same list leaves the scroll position alone. Another key gets its
        // remembered offset, or 0 on a first visit, once its items are in place.
        if (key != _shownKey)
            _grid->setOffset(_offsets.value(key, 0));
        _restoring = false;
        _shownKey = key;
        _grid->show();
        _refreshBar->setValue(std::nullopt);
        _refreshBar->setVisible(state.loading());
        _loadMore->setVisible(online);
        _loadMore->setEnabled(!state.loading());
    } else {
        // With the key cleared, the next grid counts as newly shown and has its offset restored,
        // even if it is the same list as before.
        _shownKey.clear();
        _grid->hide();
        _refreshBar->hide();
        _loadMore->hide();
    }

    if (content == Content::empty) {
        QString text;
        QString glyph;
        switch (_view) {
        case LibraryView::favorites:
            text = QStringLiteral("还没有收藏的壁纸");
            glyph = QStringLiteral("favorite_border");
            break;
        case LibraryView::downloads:
            text = QStringLiteral("还没有下载记录");
            glyph = QStringLiteral("download");
            break;
        case LibraryView::local:
            text = QStringLiteral("还没有本地图片");
            glyph = QStringLiteral("photo_library");
            break;
        // Only here does an error change the notice; the three cases above show the same text with
        // or without one.
        default:
            text = state.error() ? QStringLiteral("暂时无法获取壁纸") : QStringLiteral("没有找到匹配的壁纸");
            glyph = state.error() ? QStringLiteral("cloud_off") : QStringLiteral("image_search");
            break;
        }
        _emptyText->setText(text);
        _emptyGlyph->setGlyph(glyph);
        _importButton->setVisible(_view == LibraryView::local);
        _importButton->setEnabled(!state.busy());
    }
    _placeOverlays();
}

WallpaperCard::Actions WallpaperGallery::_actionsFor(const Wallpaper& wallpaper) const
{
    // QPointer needs a non-const object, hence the cast in this const method.
    QPointer<WallpaperGallery> self(const_cast<WallpaperGallery*>(this));
    QPointer<WallpaperController> controller(&_controller);
    WallpaperCard::Actions actions;
    actions.onPreview = [self, wallpaper] {
        if (self)
            self->openPreview(wallpaper);
    };
    actions.onFavorite = [controller, wallpaper] {
        if (controller)
            controller->toggleFavorite(wallpaper);
    };
    // While busy, use, download and remove stay unset; preview and favourite remain. The flag
    // dates from the last render().
    if (!_busy) {
        actions.onUse = [controller, wallpaper] {
            if (controller)
                controller->useWallpaper(wallpaper);
        };
        actions.useChoices = _useChoices;
        actions.onUseOn = [controller, wallpaper](WallpaperTarget target) {
            if (controller)
                controller->useWallpaper(wallpaper, {.target = target});
        };
        // A download takes the same controller call as use, told apart by the export_ option.
        actions.onDownload = [controller, wallpaper] {
            if (controller)
                controller->useWallpaper(wallpaper, {.export_ = true});
        };
        if (_view == LibraryView::downloads || _view == LibraryView::local)
            actions.onRemove = [self, wallpaper] {
                if (self)
                    self->confirmRemove(wallpaper);
            };
    }
    return actions;
}

void WallpaperGallery::openPreview(const Wallpaper& wallpaper)
{
    _preview = WallpaperDetail::open(this, _controller, wallpaper, _cache);
}

// Nothing is removed here: the removal is handed to the dialog as a callback with its own copy of
// the wallpaper.
DialogHost* WallpaperGallery::confirmRemove(const Wallpaper& wallpaper)
{
    QPointer<WallpaperController> controller(&_controller);
    return RemoveConfirmation::open(this, [controller, wallpaper] {
        if (controller)
            controller->removeRecord(wallpaper);
    });
}

void WallpaperGallery::setTrailingMargin(int margin)
{
    // The grid must have the new margin first, since _placeOverlays() reads it back from there.
    _grid->setTrailingMargin(margin);
    _placeOverlays();
}

void WallpaperGallery::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _placeOverlays();
}

// The grid fills the whole widget, and only the notice and spinner are kept out of the margin. At
// a width of 1000 with a margin of 16 they centre within 984, 8 left of the widget's middle.
void WallpaperGallery::_placeOverlays()
{
    _grid->setGeometry(rect());
    const QRect area = rect().adjusted(0, 0, -_grid->trailingMargin(), 0);
    _empty->setGeometry(area);
    QRect spinner(QPoint(0, 0), _spinner->size());
    spinner.moveCenter(area.center());
    _spinner->move(spinner.topLeft());
}

} // namespace velvane
