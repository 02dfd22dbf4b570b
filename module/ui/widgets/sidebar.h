#pragma once

#include "application/wallpaper_state.h"

#include <QMap>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace velvane {

class Divider;
class SidebarEntry;

// The column on the left of the main page: the product mark, one entry per view with the current
// one highlighted and the favourites count, and the rotation status with its two buttons. It
// holds no state and calls nothing itself: the main page hands it the state and the actions on
// every render.
//
// objectNames: "sidebar", "sidebar.<view>" for the entries (e.g. "sidebar.favorites"; properties
// "current" and "count", the favourites count shown, invalid when none),
// "sidebar.favoritesCount", "sidebar.productName", "sidebar.rotationStatus",
// "sidebar.rotationToggle", "sidebar.next", "sidebar.caption".
class WallpaperSidebar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int wideWidth = 210;
    static constexpr int narrowWidth = 72;

    struct Inputs
    {
        WallpaperState state;
        std::function<void(LibraryView)> onChangeView;
        // Absent disables the next button.
        std::function<void()> onNext;
        std::function<void()> onToggleRotation;
        bool compact = false;
    };

    explicit WallpaperSidebar(QWidget* parent = nullptr);
    ~WallpaperSidebar() override;

    void setInputs(Inputs inputs);
    bool compact() const { return _inputs.compact; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _render();

    Inputs _inputs;
    QWidget* _markRow;
    QLabel* _mark;
    QLabel* _productName;
    QMap<LibraryView, SidebarEntry*> _entries;
    QLabel* _status;
    QToolButton* _toggle;
    QToolButton* _next;
    QLabel* _caption;
    QVBoxLayout* _footer;
};

} // namespace velvane
