#include "ui/widgets/wallpaper_image.h"

#include "ui/app_theme.h"
#include "ui/drawn_once.h"
#include "ui/icon_font.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/glyph_view.h"
#include "ui/window_activity.h"

#include <QEvent>
#include <QFutureWatcher>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace velvane {

namespace {

QPainterPath roundedShape(const QRectF& rect, qreal top, qreal bottom)
{
    QPainterPath path;
    if (top <= 0 && bottom <= 0) {
        path.addRect(rect);
        return path;
    }
    const qreal t = top * 2;
    const qreal b = bottom * 2;
    path.moveTo(rect.left(), rect.top() + top);
    if (top > 0)
        path.arcTo(QRectF(rect.left(), rect.top(), t, t), 180, -90);
    path.lineTo(rect.right() - top, rect.top());
    if (top > 0)
        path.arcTo(QRectF(rect.right() - t, rect.top(), t, t), 90, -90);
    path.lineTo(rect.right(), rect.bottom() - bottom);
    if (bottom > 0)
        path.arcTo(QRectF(rect.right() - b, rect.bottom() - b, b, b), 0, -90);
    path.lineTo(rect.left() + bottom, rect.bottom());
    if (bottom > 0)
        path.arcTo(QRectF(rect.left(), rect.bottom() - b, b, b), 270, -90);
    path.closeSubpath();
    return path;
}

// `image` with what lies outside the rounded shape made transparent (radii in the image's pixels).
// Runs on a decoder thread; in small pieces so that Qt does not split the fill onto its global pool,
// whose threads run at normal priority beside the UI thread.
QImage cutToShape(const QImage& image, qreal top, qreal bottom)
{
    QImage shaped(image.size(), QImage::Format_ARGB32_Premultiplied);
    shaped.fill(Qt::transparent);
    QPainter painter(&shaped);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedShape(QRectF(shaped.rect()), top, bottom);
    const QBrush brush(image);
    paintRoundedBox(
        painter, shaped.rect(), top, bottom, [&] { painter.drawImage(0, 0, image); },
        [&] { painter.fillPath(shape, brush); });
    return shaped;
}

bool isDark(const QColor& color)
{
    return color.lightnessF() < 0.5;
}

} // namespace

WallpaperImage::WallpaperImage(QWidget* parent, ImageCache* cache)
    : QWidget(parent), _cache(cache ? cache : &ImageCache::shared())
{
    setObjectName(QStringLiteral("wallpaperImage"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setCursor(Qt::PointingHandCursor);
    setMinimumSize(1, 1);
}

WallpaperImage::~WallpaperImage() = default;

void WallpaperImage::setWallpaper(const Wallpaper& wallpaper)
{
    const bool sameIdentity = _hasWallpaper && wallpaper.id() == _wallpaper.id();
    const bool sameSource = sameIdentity && wallpaper.localPath() == _wallpaper.localPath() &&
                            wallpaper.url() == _wallpaper.url();
    _wallpaper = wallpaper;
    _hasWallpaper = true;
    setAccessibleName(wallpaper.name());
    if (!sameIdentity)
        _reloadCount = 0;
    // The same picture from a new source (downloaded, it became a local file) replaces the one on
    // screen once it is ready, without the placeholder in between.
    if (!sameSource)
        _restart(sameIdentity && _status == Status::ready);
}

void WallpaperImage::setFit(Fit fit)
{
    if (_fit == fit)
        return;
    _fit = fit;
    update();
}

void WallpaperImage::setLarge(bool large)
{
    if (_large == large)
        return;
    _large = large;
    if (_hasWallpaper)
        _restart();
}

void WallpaperImage::setRadii(qreal top, qreal bottom)
{
    _topRadius = top;
    _bottomRadius = bottom;
    update();
}

void WallpaperImage::setBackdrop(const QColor& color)
{
    _backdrop = color;
    if (_failure)
        _showFailure(_status == Status::failed);
    update();
}

QString WallpaperImage::identityKey() const
{
    const QString source = _wallpaper.localPath() ? *_wallpaper.localPath() : _wallpaper.id();
    return source + QLatin1Char('/') + QString::number(_reloadCount);
}

bool WallpaperImage::_windowVisible() const
{
    return _activity ? _activity->visible() : WindowActivity::isVisible(this);
}

void WallpaperImage::_bindActivity()
{
    WindowActivity* activity = WindowActivity::of(this);
    if (activity == _activity)
        return;
    if (_activity)
        disconnect(_activity, nullptr, this, nullptr);
    _activity = activity;
    if (_activity) {
        connect(_activity, &WindowActivity::changed, this, &WallpaperImage::_onActivity);
        _cache->watch(_activity);
    }
}

void WallpaperImage::_onActivity(bool visible)
{
    Q_UNUSED(visible);
    _restart();
}

// Shows the dark box while the window is hidden; otherwise shows the cached picture at once or
// starts loading it, but only while this view is actually on screen.
void WallpaperImage::_restart(bool keepPicture)
{
    _ticket.reset();
    const bool keep = keepPicture && !_image.isNull() && isVisible() && _windowVisible();
    if (!keep)
        _setImage(QImage());
    if (!_hasWallpaper) {
        _setStatus(Status::loading);
        update();
        return;
    }
    if (!_windowVisible()) {
        _setStatus(Status::hidden);
        update();
        return;
    }
    const int width = _decodeWidth();
    const std::optional<QString>& localPath = _wallpaper.localPath();
    if (!localPath && _wallpaper.url().isEmpty()) {
        _setImage(QImage());
        _setStatus(Status::failed);
        update();
        return;
    }
    const QUrl url(_wallpaper.url());
    QImage cached = localPath ? _cache->cachedFile(*localPath, width) : _cache->cachedUrl(url, width);
    if (!cached.isNull()) {
        _setImage(std::move(cached));
        _setStatus(Status::ready);
        update();
        return;
    }
    if (!keep) {
        _setStatus(Status::loading);
        update();
    }
    if (!isVisible())
        return; // showEvent starts the load
    QPointer<WallpaperImage> self(this);
    auto done = [self](QImage image) {
        if (!self)
            return;
        self->_ticket.reset();
        self->_setImage(image);
        self->_setStatus(image.isNull() ? Status::failed : Status::ready);
        // What is on screen (the placeholder, or the picture this one replaces) stays until the
        // copy scaled to the view is made; that repaints the view.
        if (image.isNull() || !self->isVisible())
            self->update();
        else
            self->_requestRendition(self->_pixels());
    };
    _ticket = localPath ? _cache->loadFile(*localPath, width, done) : _cache->loadUrl(url, width, done);
}

void WallpaperImage::_setImage(QImage image)
{
    _image = std::move(image);
    ++_imageSerial;
    // The copy of the picture on screen stays until the new picture's copy is made, so that the new
    // picture is never filtered while painting; with no picture there is nothing to show of it.
    if (_image.isNull()) {
        _rendition = QImage();
        _renditionFor = QSize();
    }
    _renditionPending = QSize();
}

bool WallpaperImage::_copyFits(QSize pixels) const
{
    const qreal dpr = devicePixelRatioF();
    return !_rendition.isNull() && _renditionFor == pixels && _renditionFit == _fit &&
           (_fit == Fit::contain ||
            _renditionRadii == QPair<qreal, qreal>(_topRadius * dpr, _bottomRadius * dpr));
}

QColor WallpaperImage::_backdropColor() const
{
    return _backdrop.isValid() ? _backdrop : AppTheme::current().surfaceContainerHigh();
}

QSize WallpaperImage::_pixels() const
{
    return (QSizeF(size()) * devicePixelRatioF()).toSize();
}

bool WallpaperImage::hasRendition() const
{
    return _copyFits(_pixels()) && _renditionSerial == _imageSerial;
}

bool WallpaperImage::paintsOpaque() const
{
    const QColor backdrop = _backdropColor();
    if (_status == Status::hidden)
        return true;
    if (_status != Status::ready || _image.isNull() || _rendition.isNull())
        return backdrop.alpha() == 255; // the placeholder or the failure view's box
    // A covering picture, from its copy or scaled while painting, without transparency.
    if (_fit != Fit::cover)
        return false;
    return _copyFits(_pixels()) ? _renditionOpaque : !_image.hasAlphaChannel();
}

QRect WallpaperImage::opaqueArea() const
{
    // Less the rows the rounded corners cut and a pixel all round, which a picture placed at a
    // fraction of a pixel may leave part-covered.
    const int top = int(std::ceil(_topRadius));
    const int bottom = int(std::ceil(_bottomRadius));
    return rect().adjusted(1, top + 1, -1, -bottom - 1);
}

void WallpaperImage::_requestRendition(QSize pixels)
{
    if (_renditionPending == pixels || _image.isNull() || pixels.isEmpty())
        return;
    _renditionPending = pixels;
    auto* watcher = new QFutureWatcher<QImage>(this);
    const int serial = _imageSerial;
    const Fit fit = _fit;
    const qreal dpr = devicePixelRatioF();
    const QPair<qreal, qreal> radii(_topRadius * dpr, _bottomRadius * dpr);
    const bool opaque = !_image.hasAlphaChannel();
    connect(watcher, &QFutureWatcher<QImage>::finished, this,
            [this, watcher, serial, fit, pixels, radii, opaque] {
                watcher->deleteLater();
                if (serial != _imageSerial || _renditionPending != pixels)
                    return;
                _renditionPending = QSize();
                _rendition = watcher->result();
                _renditionSerial = serial;
                _renditionOpaque = opaque;
                _renditionFor = pixels;
                _renditionFit = fit;
                _renditionRadii = radii;
                update();
            });
    // A covering picture is cut to its rounded shape there too, so that painting it is one copy.
    std::function<QImage(QImage)> shape;
    if (fit == Fit::cover)
        shape = [radii](QImage fitted) { return cutToShape(fitted, radii.first, radii.second); };
    watcher->setFuture(_cache->fitted(_image, pixels, fit == Fit::cover, std::move(shape)));
}

void WallpaperImage::_setStatus(Status status)
{
    if (_status != status) {
        _status = status;
        emit statusChanged(status);
    }
    _showFailure(status == Status::failed);
}

void WallpaperImage::_showFailure(bool shown)
{
    if (!shown) {
        if (_failure)
            _failure->hide();
        return;
    }
    if (!_failure) {
        _failure = new QWidget(this);
        _failure->setObjectName(QStringLiteral("imageFailure"));
        auto* layout = new QVBoxLayout(_failure);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->setSpacing(2);
        _failureGlyph = new GlyphView(QStringLiteral("broken_image"), 26, IconTone::standard, _failure);
        _failureText = new QLabel(QStringLiteral("图片暂不可用"), _failure);
        _failureText->setObjectName(QStringLiteral("imageFailureText"));
        _failureText->setTextFormat(Qt::PlainText);
        _failureText->setAlignment(Qt::AlignCenter);
        _failureText->setFont(AppTheme::font(12));
        _reloadButton = makeIconButton(QStringLiteral("reloadImageButton"), {},
                                       QStringLiteral("重新加载图片"), false, _failure);
        connect(_reloadButton, &QToolButton::clicked, this, [this] { reload(); });
        layout->addStretch(1);
        layout->addWidget(_failureGlyph, 0, Qt::AlignHCenter);
        layout->addWidget(_failureText, 0, Qt::AlignHCenter);
        layout->addWidget(_reloadButton, 0, Qt::AlignHCenter);
        layout->addStretch(1);
    }
    // On a dark backdrop of its own (the preview) the view uses fixed light ink; otherwise the
    // theme's, resolved whenever it paints.
    const bool darkBackdrop = _backdrop.isValid() && isDark(_backdrop);
    const QColor light = QColor::fromRgba(0xFFDDE4E1);
    _failureGlyph->setColor(darkBackdrop ? light : QColor());
    const QVariant tone = darkBackdrop ? QVariant() : QVariant(QStringLiteral("variant"));
    if (_failureText->property("tone") != tone) {
        _failureText->setProperty("tone", tone);
        _failureText->style()->unpolish(_failureText);
        _failureText->style()->polish(_failureText);
    }
    const QString sheet =
        darkBackdrop ? QStringLiteral("color: ") + AppTheme::css(light) + QLatin1Char(';') : QString();
    if (_failureText->styleSheet() != sheet)
        _failureText->setStyleSheet(sheet);
    _reloadButton->setIcon(darkBackdrop ? materialIcon(QStringLiteral("refresh"), light)
                                        : materialIcon(QStringLiteral("refresh")));
    _failure->setGeometry(rect());
    _failure->show();
}

QCoro::Task<> WallpaperImage::reload()
{
    QPointer<WallpaperImage> self(this);
    const QString url = _wallpaper.url();
    const std::optional<QString> localPath = _wallpaper.localPath();
    ImageCache* cache = _cache;
    if (localPath)
        cache->evictFile(*localPath);
    if (!url.isEmpty()) {
        QCoro::Task<> eviction = cache->evict(QUrl(url));
        co_await std::move(eviction);
    }
    if (!self)
        co_return;
    ++_reloadCount;
    _restart();
}

void WallpaperImage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _bindActivity();
    if (!_hasWallpaper)
        return;
    const bool deferred = _status == Status::loading && !_ticket;
    const bool boxMismatch = (_status == Status::hidden) == _windowVisible();
    if (deferred || boxMismatch)
        _restart();
}

bool WallpaperImage::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
        _bindActivity();
        break;
    case QEvent::Hide:
        // Off screen nothing is loaded; a pending load is dropped and started again when shown.
        if (_status == Status::loading && _ticket)
            _ticket.reset();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void WallpaperImage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (_failure)
        _failure->setGeometry(rect());
}

void WallpaperImage::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        _pressed = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void WallpaperImage::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && _pressed) {
        _pressed = false;
        if (rect().contains(event->position().toPoint()))
            emit clicked();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void WallpaperImage::paintEvent(QPaintEvent* event)
{
    // No smooth-transform hint for copies one to one: with it the raster engine blends even an
    // untransformed copy through spans. Only the paths that scale turn it on.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    const qreal dpr = devicePixelRatioF();
    // The box in one colour, as copied from a drawing made once per size, radii and colour.
    auto fillShape = [&](const QColor& color) {
        const QString key = QStringLiteral("velvane.picturebox/%1/%2/%3")
                                .arg(_topRadius)
                                .arg(_bottomRadius)
                                .arg(color.rgba(), 0, 16);
        const QPixmap drawn = drawnOnce(key, size(), dpr, [&](QPainter& box) {
            box.setRenderHint(QPainter::Antialiasing);
            box.fillPath(roundedShape(area, _topRadius, _bottomRadius), color);
        });
        paintEachRect(painter, event->region(), [&] { painter.drawPixmap(0, 0, drawn); });
    };
    if (_status == Status::hidden) {
        fillShape(QColor::fromRgba(hiddenColor));
        return;
    }
    const AppTheme& theme = AppTheme::current();
    const QColor backdrop = _backdropColor();
    if (_status == Status::ready && !_image.isNull()) {
        const QSize pixels = _pixels();
        const bool copyFits = _copyFits(pixels);
        if (!copyFits || _renditionSerial != _imageSerial)
            _requestRendition(pixels);
        if (copyFits) {
            if (_fit == Fit::contain)
                fillShape(backdrop);
            // Pixels copied one to one; at a whole-pixel position that is a plain blend.
            const QSizeF drawn = QSizeF(_rendition.size()) / dpr;
            const QPointF origin(area.center().x() - drawn.width() / 2,
                                 area.center().y() - drawn.height() / 2);
            if (dpr == 1 && origin == QPointF(origin.toPoint()))
                paintEachRect(painter, event->region(),
                              [&] { painter.drawImage(origin.toPoint(), _rendition); });
            else {
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.drawImage(QRectF(origin, drawn), _rendition);
            }
            return;
        }
        // A picture of which nothing is on screen yet keeps the placeholder until its copy is made
        // (a frame or two): filtering the whole picture while painting costs more than a frame can
        // spare. One already on screen (the view resized, the fit changed) is scaled meanwhile,
        // coarsely when it shrinks a lot.
        if (!_rendition.isNull()) {
            if (_fit == Fit::contain)
                fillShape(backdrop);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            if (_image.width() > 2 * pixels.width() || _image.height() > 2 * pixels.height())
                painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            const QSizeF size = _image.size();
            const qreal sx = area.width() / size.width();
            const qreal sy = area.height() / size.height();
            const qreal scale = _fit == Fit::cover ? qMax(sx, sy) : qMin(sx, sy);
            const QSizeF drawn = size * scale;
            const QPointF origin(area.center().x() - drawn.width() / 2,
                                 area.center().y() - drawn.height() / 2);
            if (_fit == Fit::contain) {
                painter.drawImage(QRectF(origin, drawn), _image);
                return;
            }
            // Scaled copies where the box is straight; a transformed texture brush gives the rounded
            // corners smooth edges.
            QBrush brush(_image);
            brush.setTransform(QTransform::fromTranslate(origin.x(), origin.y()).scale(scale, scale));
            const QPainterPath shape = roundedShape(area, _topRadius, _bottomRadius);
            const QRectF target(origin, drawn);
            paintEachRect(painter, event->region(), [&] {
                paintRoundedBox(
                    painter, rect(), _topRadius, _bottomRadius, [&] { painter.drawImage(target, _image); },
                    [&] { painter.fillPath(shape, brush); });
            });
            return;
        }
    }
    fillShape(backdrop);
    if (_status == Status::loading || _status == Status::ready) {
        const QColor ink = isDark(backdrop) ? QColor::fromRgba(0xFF899390) : theme.onSurfaceVariant();
        QRect glyph(0, 0, 24, 24);
        glyph.moveCenter(rect().center());
        IconFont::paint(painter, glyph, QStringLiteral("image"), ink);
    }
}

} // namespace velvane
