#pragma once

#include "application/wallpaper_state.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <limits>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace velvane {

class CategoryChips;
class ElidedLabel;
class ErrorBanner;
class OperationRow;
class ResolutionButton;
class SearchField;
class SettingsPage;
class SnackBar;
class WallpaperController;
class WallpaperSidebar;

// One view of the main page with its label and icon glyph, in sidebar order.
struct LibraryDestination
{
    LibraryView view;
    QString label;
    QString icon;
};

// The six views: "发现壁纸", "分类浏览", "我的收藏", "下载记录", "本地壁纸", "设置".
const QList<LibraryDestination>& libraryDestinations();
QString destinationLabel(LibraryView view);

// The one screen of the main window: the sidebar and a column with the header, the online
// toolbar, the error banner, the progress row, the list title row and the content area (the
// gallery, or the settings page on the settings view). It renders the controller's state on every
// snapshot and calls controller operations; the only things it keeps itself are the search text
// and the layout flag `compact`.
//
// objectNames of the controls: "page.title", "page.import", "page.toolbar", "page.search" (in
// "page.searchBox", with its floating label "page.searchLabel" and the button "page.searchButton"),
// "page.categoryLabel", "page.resolution" (menu "page.resolutionMenu", actions "resolution.<value>"),
// "page.refresh", "page.chips" (buttons "chip.<key>"), "page.errorBanner", "page.errorText", "page.retry",
// "page.progressRow", "page.operation", "page.progress", "page.cancel", "page.listTitleRow",
// "page.listTitle", "page.count", "page.content", "gallery", "settingsPage", "snackBar".
class WallpaperPage : public QWidget
{
    Q_OBJECT
public:
    // Widths below this many logical pixels get the compact layout.
    static constexpr qreal compactBreakpoint = 1000;
    static bool isCompact(qreal width = std::numeric_limits<qreal>::infinity());

    // The header title: "Velvane" on discover, else the view's label.
    static QString pageTitle(const WallpaperState& state);
    // The list title: “keyword” on an online view with a keyword, "Velvane" on discover,
    // "我的图片" on library views, "<category>壁纸" on categories.
    static QString listTitle(const WallpaperState& state);
    // The category's label, or "分类" for a key not in the table ("" is "全部").
    static QString categoryLabel(const QString& key);

    explicit WallpaperPage(WallpaperController& controller, QWidget* parent = nullptr);
    ~WallpaperPage() override;

    bool compact() const { return _compact; }
    bool initializeCalled() const { return _initialized; }
    SnackBar* snackBar() const { return _snackBar; }
    WallpaperSidebar* sidebar() const { return _sidebar; }
    // The settings page while the settings view is open, else null.
    SettingsPage* settingsPage() const { return _settingsPage; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _build();
    void _onStateChanged();
    void _render();
    void _renderSidebar(const WallpaperState& state);
    void _renderToolbar(const WallpaperState& state);
    void _renderBanners(const WallpaperState& state);
    void _renderContent(const WallpaperState& state);
    void _setCompact(bool compact);
    void _initializeOnce();
    // The gallery of the content area.
    QWidget* _gallery();

    WallpaperController& _controller;
    bool _compact = false;
    bool _initialized = false;
    bool _initializeQueued = false;
    // Values the two reactions compare against; they start as the first state's.
    LibraryView _lastView;
    std::optional<QString> _lastMessage;

    WallpaperSidebar* _sidebar = nullptr;
    QVBoxLayout* _column = nullptr;
    QVBoxLayout* _rows = nullptr;
    QHBoxLayout* _header = nullptr;
    QLabel* _title = nullptr;
    QPushButton* _import = nullptr;
    QWidget* _toolbar = nullptr;
    SearchField* _search = nullptr;
    QLabel* _categoryLabel = nullptr;
    ResolutionButton* _resolution = nullptr;
    QToolButton* _refresh = nullptr;
    CategoryChips* _chips = nullptr;
    ErrorBanner* _errorBanner = nullptr;
    OperationRow* _progressRow = nullptr;
    QWidget* _listTitleRow = nullptr;
    ElidedLabel* _listTitle = nullptr;
    QLabel* _count = nullptr;
    QStackedWidget* _content = nullptr;
    QWidget* _galleryWidget = nullptr;
    SettingsPage* _settingsPage = nullptr;
    SnackBar* _snackBar = nullptr;
};

} // namespace velvane
