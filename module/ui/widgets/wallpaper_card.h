#pragma once

#include "domain/wallpaper.h"

#include <QWidget>

#include <functional>

class QMenu;
class QToolButton;

namespace velvane {

class ElidedLabel;
class FavoriteButton;
class ImageCache;
class WallpaperImage;

// One grid tile: the picture with the "当前壁纸" badge and the favourite button over it, and a
// caption row with two lines of text, the set-as-wallpaper button and the card menu. An absent
// action disables its control.
class WallpaperCard : public QWidget
{
    Q_OBJECT
public:
    using Action = std::function<void()>;
    struct Actions
    {
        Action onPreview;
        Action onFavorite;
        Action onUse;
        Action onDownload;
        Action onRemove;
    };

    // The caption row's height inside a tile; the picture takes the rest.
    static constexpr int captionHeight = 64;

    explicit WallpaperCard(QWidget* parent = nullptr, ImageCache* cache = nullptr);

    // Shows `wallpaper`. A different id than before drops everything of the previous one (its
    // picture and reload count); the same id keeps them.
    void setWallpaper(const Wallpaper& wallpaper, bool isCurrent, Actions actions);
    const Wallpaper& wallpaper() const { return _wallpaper; }
    bool isCurrent() const { return _isCurrent; }
    const Actions& actions() const { return _actions; }

    WallpaperImage* image() const { return _image; }

    // Builds the card menu for the current actions and pops it up under the menu button.
    QMenu* openMenu();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _layout();

    Wallpaper _wallpaper;
    bool _isCurrent = false;
    Actions _actions;
    WallpaperImage* _image;
    QWidget* _badge;
    FavoriteButton* _favorite;
    ElidedLabel* _title;
    ElidedLabel* _dimensions;
    QToolButton* _use;
    QToolButton* _menu;
};

} // namespace velvane
