/*
 * Builds a gallery tile from child widgets placed by hand and routes their clicks to the actions
 * supplied with the wallpaper. setWallpaper() stores the wallpaper, the mark and the actions
 * together and refreshes the children; the click handlers and openMenu() read the stored actions
 * at the time of use, so the connections are made once. Geometry depends on the tile's size and is
 * recomputed on resize, except that a new mark also resizes the badge. The tile's frame and the
 * round face of the favourite button are obtained through drawnOnce() under keys made from their
 * colours.
 */
#include "ui/widgets/wallpaper_card.h"

#include "ui/app_theme.h"
#include "ui/drawn_once.h"
#include "ui/icon_font.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/wallpaper_image.h"

#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace velvane {

// The "当前壁纸" mark, with the screens it is on where that is not all of them: small rounded box
// on the primary container.
class CurrentBadge : public QWidget
{
public:
    explicit CurrentBadge(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("currentBadge"));
        // The badge lies over the picture; letting the mouse through means a click on it reaches
        // the picture and opens the preview.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFont(AppTheme::font(11, QFont::Medium));
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // The text is drawn centred, so the extra 16 and 6 become 8 pixels on each side and 3
        // above and below. A text 44 wide and 15 high gives 60 by 21.
        return {metrics.horizontalAdvance(_text) + 16, metrics.height() + 6};
    }
    QString text() const { return _text; }
    void setText(const QString& text)
    {
        _text = text;
        setAccessibleName(text);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppTheme& theme = AppTheme::current();
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 4, 4);
        painter.fillPath(box, theme.primaryContainer());
        painter.setPen(theme.onPrimaryContainer());
        painter.drawText(rect(), Qt::AlignCenter, _text);
    }

private:
    QString _text;
};

// The heart over the picture, on a round surface-coloured backdrop at 93 % opacity so it reads
// over any picture.
class FavoriteButton : public QToolButton
{
public:
    explicit FavoriteButton(QWidget* parent) : QToolButton(parent)
    {
        setObjectName(QStringLiteral("favoriteButton"));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(AppTheme::iconButtonMinimumSize());
        setFavorite(false);
    }
    void setFavorite(bool favorite)
    {
        _favorite = favorite;
        const QString tip = favorite ? QStringLiteral("取消收藏") : QStringLiteral("收藏壁纸");
        setToolTip(tip);
        setAccessibleName(tip);
        update();
    }
    bool favorite() const { return _favorite; }
    QString glyph() const
    {
        return _favorite ? QStringLiteral("favorite") : QStringLiteral("favorite_border");
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        const AppTheme& theme = AppTheme::current();
        QColor backdrop = theme.surface();
        backdrop.setAlphaF(0.93);
        QColor overlay = theme.onSurface();
        // Pressed is tested before hovered because a button held down is normally under the mouse
        // too. At rest the overlay is fully transparent and the second ellipse is skipped.
        overlay.setAlphaF(isDown() ? 0.12 : underMouse() ? 0.08 : 0);
        // The round face is the same on every card: drawn once per colour and copied.
        const QString key =
            QStringLiteral("velvane.favorite/%1/%2").arg(backdrop.rgba(), 0, 16).arg(overlay.rgba(), 0, 16);
        const QRectF circle = QRectF(rect()).adjusted(3, 3, -3, -3);
        const QPixmap drawn = drawnOnce(key, size(), devicePixelRatioF(), [&](QPainter& face) {
            face.setRenderHint(QPainter::Antialiasing);
            face.setPen(Qt::NoPen);
            face.setBrush(backdrop);
            face.drawEllipse(circle);
            if (overlay.alpha() > 0) {
                face.setBrush(overlay);
                face.drawEllipse(circle);
            }
        });
        paintEachRect(painter, event->region(), [&] { painter.drawPixmap(0, 0, drawn); });
        // The glyph is painted on top each time and not into the shared face, because it differs
        // between favourite and other cards while the face's key names only the two colours.
        const QColor ink = _favorite ? theme.favorite() : theme.onSurface();
        QRect glyphRect(0, 0, 20, 20);
        glyphRect.moveCenter(rect().center());
        IconFont::paint(painter, glyphRect, glyph(), ink);
    }

private:
    bool _favorite = false;
};

// Siblings created later are stacked higher, so the picture has to be created before the badge and
// the favourite button or it would cover them. The child widgets are laid out by _layout(), not by
// a Qt layout.
WallpaperCard::WallpaperCard(QWidget* parent, ImageCache* cache)
    : QWidget(parent), _image(new WallpaperImage(this, cache)), _badge(new CurrentBadge(this)),
      _favorite(new FavoriteButton(this)), _title(new ElidedLabel(this)), _dimensions(new ElidedLabel(this)),
      _use(makeIconButton(QStringLiteral("useButton"), QStringLiteral("wallpaper"),
                          QStringLiteral("设为桌面壁纸"), false, this)),
      _menu(makeIconButton(QStringLiteral("menuButton"), QStringLiteral("more_vert"),
                           QStringLiteral("更多操作"), false, this))
{
    setObjectName(QStringLiteral("wallpaperCard"));
    _image->setFit(WallpaperImage::Fit::cover);
    _image->setLarge(false);
    // The picture sits 1 pixel inside the frame, so its corner radius is 1 smaller to stay
    // parallel with the outline.
    _image->setRadii(AppTheme::cardRadius - 1, 0);
    _badge->hide();

    _title->setObjectName(QStringLiteral("cardTitle"));
    _title->setFont(AppTheme::font(12, QFont::DemiBold));
    _dimensions->setObjectName(QStringLiteral("cardDimensions"));
    _dimensions->setFont(AppTheme::font(11));
    _dimensions->setProperty("tone", QStringLiteral("variant"));

    // Actions are copied before they run: running one can hand this card new actions.
    connect(_image, &WallpaperImage::clicked, this, [this] {
        if (Action action = _actions.onPreview)
            action();
    });
    connect(_favorite, &QToolButton::clicked, this, [this] {
        if (Action action = _actions.onFavorite)
            action();
    });
    connect(_use, &QToolButton::clicked, this, [this] {
        // Both the choices and onUseOn must be there for the screen menu; otherwise the click
        // falls through to onUse. The button is enabled by onUse alone, so a caller that offers
        // choices has to supply onUse as well for the menu to be reachable.
        if (!_actions.useChoices.isEmpty() && _actions.onUseOn) {
            popUpScreenChoices(_use, _actions.useChoices, _actions.onUseOn);
            return;
        }
        if (Action action = _actions.onUse)
            action();
    });
    connect(_menu, &QToolButton::clicked, this, [this] { openMenu(); });
}

void WallpaperCard::setWallpaper(const Wallpaper& wallpaper, const QString& currentMark, Actions actions)
{
    _wallpaper = wallpaper;
    _currentMark = currentMark;
    _actions = std::move(actions);
    _image->setWallpaper(wallpaper);
    // The badge's size follows from its text, so it is measured again only when the mark changes,
    // and after setText(). An unchanged mark keeps its geometry, which spares the work on repeated
    // updates.
    if (_badge->text() != currentMark) {
        _badge->setText(currentMark);
        _badge->setGeometry(QRect(QPoint(10, 10), _badge->sizeHint()));
    }
    _badge->setVisible(!currentMark.isEmpty());
    _favorite->setFavorite(wallpaper.favorite());
    _favorite->setEnabled(bool(_actions.onFavorite));
    // A wallpaper without a title shows its source label, and the accessible name set below takes
    // over the same text.
    _title->setText(wallpaper.title().isEmpty() ? wallpaper.sourceLabel() : wallpaper.title());
    _dimensions->setText(wallpaper.dimensions());
    _use->setEnabled(bool(_actions.onUse));
    setAccessibleName(_title->text());
}

QMenu* WallpaperCard::openMenu()
{
    // popup() returns at once while the menu is still open, and the menu deletes itself on
    // closing. The returned pointer must not be kept beyond that point.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("cardMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto add = [menu](const QString& key, const QString& label, const QString& glyph, const Action& action) {
        QAction* item = menu->addAction(materialIcon(glyph), label);
        item->setObjectName(key);
        item->setData(key);
        item->setEnabled(bool(action));
        // The action runs after the menu has closed, from a copy taken now.
        QObject::connect(item, &QAction::triggered, menu, [action] {
            if (action)
                action();
        });
    };
    add(QStringLiteral("preview"), QStringLiteral("查看大图"), QStringLiteral("open_in_full"),
        _actions.onPreview);
    add(QStringLiteral("download"), QStringLiteral("下载图片"), QStringLiteral("download"),
        _actions.onDownload);
    // Removal is left out entirely when there is no action for it, whereas preview and download
    // stay in the menu as disabled entries.
    if (_actions.onRemove)
        add(QStringLiteral("remove"), QStringLiteral("移除记录"), QStringLiteral("delete_outline"),
            _actions.onRemove);
    menu->popup(_menu->mapToGlobal(QPoint(0, _menu->height())));
    return menu;
}

void WallpaperCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _layout();
}

void WallpaperCard::_layout()
{
    const int w = width();
    const int h = height();
    // The clamps keep sizes valid for a tile lower than the caption. For a tile of 260 by 220 the
    // caption starts at 156 and the picture is 258 by 155 at (1, 1), so it fills the rows from 1
    // to 155 and leaves the outline free.
    const int captionTop = qMax(0, h - captionHeight);
    _image->setGeometry(1, 1, qMax(1, w - 2), qMax(1, captionTop - 1));
    _badge->setGeometry(QRect(QPoint(10, 10), _badge->sizeHint()));
    _favorite->move(w - 8 - _favorite->width(), 8);

    const QSize button = AppTheme::iconButtonMinimumSize();
    const int buttonTop = captionTop + (captionHeight - button.height()) / 2;
    // The caption is laid out from right to left, each position taken from the one before, so this
    // order matters. With a width of 260 and buttons 40 wide, the menu is at x 214, the set button
    // at 174, and the text gets 174 - 4 - 12 = 158.
    _menu->setGeometry(w - 6 - button.width(), buttonTop, button.width(), button.height());
    _use->setGeometry(_menu->x() - button.width(), buttonTop, button.width(), button.height());

    const int textLeft = 12;
    const int textWidth = qMax(0, _use->x() - 4 - textLeft);
    const int titleHeight = _title->fontMetrics().height();
    const int dimensionsHeight = _dimensions->fontMetrics().height();
    const int gap = 3;
    // Both lines and the gap are centred as one block. With line heights 16 and 14 the spare room
    // is 31, halved to 15, so a caption at 156 puts the title at 171 and the dimensions at 190.
    const int textTop = captionTop + (captionHeight - titleHeight - gap - dimensionsHeight) / 2;
    _title->setGeometry(textLeft, textTop, textWidth, titleHeight);
    _dimensions->setGeometry(textLeft, textTop + titleHeight + gap, textWidth, dimensionsHeight);
}

void WallpaperCard::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const AppTheme& theme = AppTheme::current();
    // Every card of a gallery has the same frame: it is drawn once and copied on each scroll step.
    const QString key = QStringLiteral("velvane.card/%1/%2")
                            .arg(theme.surface().rgba(), 0, 16)
                            .arg(theme.outlineVariant().rgba(), 0, 16);
    const QRectF area = rect();
    const QPixmap frame = drawnOnce(key, size(), devicePixelRatioF(), [&](QPainter& framePainter) {
        framePainter.setRenderHint(QPainter::Antialiasing);
        QPainterPath panel;
        // The half pixel inset puts the centre of the 1 pixel pen in the middle of a pixel row, so
        // the straight edges come out sharp and inside the tile.
        panel.addRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), AppTheme::cardRadius, AppTheme::cardRadius);
        framePainter.fillPath(panel, theme.surface());
        framePainter.setPen(QPen(theme.outlineVariant(), 1));
        framePainter.drawPath(panel);
    });
    // Where the picture covers it opaquely, the frame is not copied only to be painted over.
    QRegion exposed = event->region();
    // The opaque area is shifted by the picture's position to bring it into the card's
    // coordinates, in which the exposed region is given.
    if (_image->isVisible() && _image->paintsOpaque())
        exposed -= QRegion(_image->opaqueArea().translated(_image->pos()));
    paintEachRect(painter, exposed, [&] { painter.drawPixmap(0, 0, frame); });
}

} // namespace velvane
