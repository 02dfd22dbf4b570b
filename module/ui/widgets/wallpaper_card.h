#pragma once

#include "domain/wallpaper.h"
#include "ui/widgets/screen_choice_menu.h"

#include <QWidget>

#include <functional>

class QMenu;
class QToolButton;

namespace velvane {

class CurrentBadge;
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
        // With several screens the set button offers these; the chosen target goes to onUseOn.
        QList<ScreenChoice> useChoices;
        std::function<void(WallpaperTarget)> onUseOn;
        Action onDownload;
        Action onRemove;
    };

    // The caption row's height inside a tile; the picture takes the rest.
    static constexpr int captionHeight = 64;

    explicit WallpaperCard(QWidget* parent = nullptr, ImageCache* cache = nullptr);

    // Shows `wallpaper`, with the "当前壁纸" mark `currentMark` unless that is empty. A different id
    // than before drops everything of the previous one (its picture and reload count); the same id
    // keeps them.
    void setWallpaper(const Wallpaper& wallpaper, const QString& currentMark, Actions actions);
    const Wallpaper& wallpaper() const { return _wallpaper; }
    bool isCurrent() const { return !_currentMark.isEmpty(); }
    const QString& currentMark() const { return _currentMark; }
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
    QString _currentMark;
    Actions _actions;
    WallpaperImage* _image;
    CurrentBadge* _badge;
    FavoriteButton* _favorite;
    ElidedLabel* _title;
    ElidedLabel* _dimensions;
    QToolButton* _use;
    QToolButton* _menu;
};

} // namespace velvane
