#pragma once

#include "domain/wallpaper.h"
#include "ui/image_cache.h"

#include <QColor>
#include <QImage>
#include <QPair>
#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;

namespace velvane {

class GlyphView;
class WindowActivity;

// Draws one wallpaper: from its local file when it has one, else from its address through the
// image cache. A placeholder glyph while loading, a failure view with a reload button when the
// picture cannot be shown, and only a dark box (no reading, downloading or decoding) while the
// main window is hidden.
class WallpaperImage : public QWidget
{
    Q_OBJECT
public:
    enum class Fit { cover, contain };
    enum class Status { hidden, loading, ready, failed };

    static constexpr int smallWidth = 720;
    static constexpr int largeWidth = 1920;
    static constexpr QRgb hiddenColor = 0xFF111827;

    explicit WallpaperImage(QWidget* parent = nullptr, ImageCache* cache = nullptr);
    ~WallpaperImage() override;

    // A wallpaper with another id starts a new identity (reload count 0). The same id keeps the
    // count and the picture unless its source (file or address) changed.
    void setWallpaper(const Wallpaper& wallpaper);
    const Wallpaper& wallpaper() const { return _wallpaper; }

    void setFit(Fit fit);
    Fit fit() const { return _fit; }
    // Decodes 1920 wide when true, 720 wide when false.
    void setLarge(bool large);
    bool large() const { return _large; }
    // Rounds the top and bottom corners (a card's picture only at the top, under its panel edge).
    void setRadii(qreal top, qreal bottom);
    // What shows around a contained picture and behind the placeholder.
    void setBackdrop(const QColor& color);

    Status status() const { return _status; }
    int reloadCount() const { return _reloadCount; }
    // "<id or localPath>/<reload count>": a new key loads the picture afresh.
    QString identityKey() const;
    // The picture being shown (null unless ready).
    const QImage& image() const { return _image; }
    // Whether the picture is painted from a copy scaled to this view's size.
    bool hasRendition() const;
    // Whether painting covers the view with opaque pixels everywhere but its rounded corners, so that
    // what lies under that part need not be painted.
    bool paintsOpaque() const;
    // The part of the view that paintsOpaque() covers, in its own coordinates.
    QRect opaqueArea() const;

    // What the failure view's button does: evict the address (when there is one), then load again
    // under a new key.
    QCoro::Task<> reload();

signals:
    // The picture was clicked (not the failure view's button).
    void clicked();
    void statusChanged(velvane::WallpaperImage::Status status);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void _bindActivity();
    void _onActivity(bool visible);
    // `keepPicture`: the picture on screen stays until the new one is ready.
    void _restart(bool keepPicture = false);
    void _setStatus(Status status);
    void _showFailure(bool shown);
    int _decodeWidth() const { return _large ? largeWidth : smallWidth; }
    bool _windowVisible() const;
    void _setImage(QImage image);
    // Asks for the picture scaled to the view's size, so painting copies pixels instead of
    // filtering them on every frame.
    void _requestRendition(QSize pixels);
    // The view's size in device pixels.
    QSize _pixels() const;
    // What the placeholder, the failure box and a contained picture's margins are filled with.
    QColor _backdropColor() const;
    // Whether the copy made last can be painted one to one at `pixels` with the current fit and radii.
    bool _copyFits(QSize pixels) const;

    ImageCache* _cache;
    Wallpaper _wallpaper;
    bool _hasWallpaper = false;
    Fit _fit = Fit::cover;
    bool _large = false;
    qreal _topRadius = 0;
    qreal _bottomRadius = 0;
    QColor _backdrop;
    int _reloadCount = 0;
    Status _status = Status::loading;
    QImage _image;
    int _imageSerial = 0;
    QImage _rendition;
    // The picture the copy was made of (it stays on screen until the next picture's copy is made).
    int _renditionSerial = 0;
    bool _renditionOpaque = false;
    QSize _renditionFor;
    Fit _renditionFit = Fit::cover;
    // A covering rendition is cut to the rounded shape already, for these radii in pixels.
    QPair<qreal, qreal> _renditionRadii;
    QSize _renditionPending;
    ImageCache::TicketPtr _ticket;
    QPointer<WindowActivity> _activity;
    QWidget* _failure = nullptr;
    GlyphView* _failureGlyph = nullptr;
    QLabel* _failureText = nullptr;
    QToolButton* _reloadButton = nullptr;
    bool _pressed = false;
};

} // namespace velvane
