#pragma once

#include "domain/wallpaper.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace velvane {

class DialogHost;
class ElidedLabel;
class ImageCache;
class LinearProgress;
class WallpaperController;
class WallpaperImage;

// The preview dialog: the picture large, its source and size, the licence notice for pictures
// that were not imported, the state's error and message, and the actions. It follows every state
// snapshot and always shows (and acts on) the library's current version of the wallpaper.
class WallpaperDetail : public QWidget
{
    Q_OBJECT
public:
    static constexpr QRgb backdropColor = 0xFF161A19;
    static QSize maximumContentSize() { return {1060, 780}; }

    // Opens the preview over the window of `over`, kept 24 from its edges.
    static DialogHost* open(QWidget* over, WallpaperController& controller, Wallpaper wallpaper,
                            ImageCache* cache = nullptr);

    WallpaperDetail(WallpaperController& controller, Wallpaper wallpaper, ImageCache* cache = nullptr,
                    QWidget* parent = nullptr);

    // The wallpaper as shown: the given one resolved against the current state.
    const Wallpaper& shown() const { return _shown; }
    WallpaperImage* image() const { return _image; }

public slots:
    void render();

protected:
    void changeEvent(QEvent* event) override;

private:
    void _applyColors();

    QPointer<WallpaperController> _controller;
    Wallpaper _wallpaper;
    Wallpaper _shown;
    ElidedLabel* _title;
    QToolButton* _close;
    WallpaperImage* _image;
    LinearProgress* _progress;
    QLabel* _source;
    QLabel* _dimensions;
    QLabel* _storage;
    QLabel* _license;
    QLabel* _error;
    QLabel* _message;
    QPushButton* _use;
    QPushButton* _download;
    QPushButton* _favorite;
    QPushButton* _cancel;
    bool _applying = false;
};

} // namespace velvane
