/*
 * Lays out the main page and mirrors the controller's state in it: a sidebar beside a column of
 * header, online toolbar, error banner, list title and either the gallery or the settings page.
 * User actions call the controller, and its stateChanged signal leads through _onStateChanged to
 * _render, which sets the widgets again from the state. The compact flag is the page's own and is
 * recomputed on resize. Building comes before the first render, and the controller is initialised
 * after the first paint has been started.
 */
#include "ui/wallpaper_page.h"

#include "application/wallpaper_controller.h"
#include "ui/app_theme.h"
#include "ui/settings_page.h"
#include "ui/wallpaper_page_styles.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/category_chips.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/error_banner.h"
#include "ui/widgets/operation_row.h"
#include "ui/widgets/resolution_button.h"
#include "ui/widgets/search_field.h"
#include "ui/widgets/sidebar.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/wallpaper_gallery.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace velvane {

namespace {

// These two views show the toolbar and can offer a retry. Settings belongs neither here nor to
// isLibrary.
bool isOnline(LibraryView view)
{
    return view == LibraryView::discover || view == LibraryView::categories;
}

bool isLibrary(LibraryView view)
{
    return view == LibraryView::favorites || view == LibraryView::downloads || view == LibraryView::local;
}

// Sets the new settings, then loads with them; each step waits for the one before.
QCoro::Task<> chooseResolution(QPointer<WallpaperController> controller, QString resolution)
{
    // Both parameters are held by value in the coroutine frame, so they outlast the button's
    // signal. The pointer is tested again after the update because the controller may be destroyed
    // during the wait; the page itself is not needed.
    if (!controller)
        co_return;
    AppSettings::Patch patch;
    patch.resolution = resolution;
    const AppSettings next = controller->state().settings().copyWith(patch);
    co_await controller->updateSettings(next);
    if (!controller)
        co_return;
    co_await controller->load();
}

// The header row keeps the height of its tallest part, shown or not, so the progress row
// appearing in it moves nothing below it.
class HeaderRow : public QWidget
{
public:
    using QWidget::QWidget;

    QSize sizeHint() const override { return _tallest(QWidget::sizeHint()); }
    QSize minimumSizeHint() const override { return _tallest(QWidget::minimumSizeHint()); }

private:
    QSize _tallest(QSize size) const
    {
        // Hidden children are counted too, which a layout's own hint would leave out. With a title
        // 28 high, a hidden progress row of 40 and a button of 36, the row asks for 40 before and
        // after the progress row appears.
        for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            size.setHeight(qMax(size.height(), child->sizeHint().height()));
        return size;
    }
};

} // namespace

const QList<LibraryDestination>& libraryDestinations()
{
    // destinationLabel searches this table, so a view without an entry here would get a blank page
    // title.
    static const QList<LibraryDestination> destinations = {
        {LibraryView::discover, QStringLiteral("发现壁纸"), QStringLiteral("explore")},
        {LibraryView::categories, QStringLiteral("分类浏览"), QStringLiteral("category")},
        {LibraryView::favorites, QStringLiteral("我的收藏"), QStringLiteral("favorite_border")},
        {LibraryView::downloads, QStringLiteral("下载记录"), QStringLiteral("download")},
        {LibraryView::local, QStringLiteral("本地壁纸"), QStringLiteral("photo_library")},
        {LibraryView::settings, QStringLiteral("设置"), QStringLiteral("settings")},
    };
    return destinations;
}

QString destinationLabel(LibraryView view)
{
    for (const LibraryDestination& destination : libraryDestinations()) {
        if (destination.view == view)
            return destination.label;
    }
    return {};
}

bool WallpaperPage::isCompact(qreal width)
{
    // The limit is exclusive: a width equal to compactBreakpoint is wide. NaN and infinite widths
    // count as wide as well.
    return std::isfinite(width) && width < compactBreakpoint;
}

QString WallpaperPage::categoryLabel(const QString& key)
{
    for (const WallpaperCategory& category : wallpaperCategories()) {
        if (category.key == key)
            return category.label;
    }
    // A key not found in the table gets the general word for a category.
    return QStringLiteral("分类");
}

QString WallpaperPage::pageTitle(const WallpaperState& state)
{
    if (state.view() == LibraryView::discover)
        return QStringLiteral("Velvane");
    return destinationLabel(state.view());
}

QString WallpaperPage::listTitle(const WallpaperState& state)
{
    // The order of the tests matters. On an online view a keyword wins, so searching "sea" gives
    // “sea” on discover and on categories alike. What falls through to the last line is a category
    // without a keyword, or the settings view, where _render hides the title anyway.
    if (isOnline(state.view()) && !state.keyword().isEmpty())
        return QStringLiteral("“") + state.keyword() + QStringLiteral("”");
    if (state.view() == LibraryView::discover)
        return QStringLiteral("Velvane");
    if (isLibrary(state.view()))
        return QStringLiteral("我的图片");
    return categoryLabel(state.category()) + QStringLiteral("壁纸");
}

// The last view and message start from the current state, so a message already present when the
// page is made is not announced as new.
WallpaperPage::WallpaperPage(WallpaperController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller), _lastView(_controller.state().view()),
      _lastMessage(_controller.state().message())
{
    setObjectName(QStringLiteral("wallpaperPage"));
    _build();
    connect(&_controller, &WallpaperController::stateChanged, this, &WallpaperPage::_onStateChanged);
    _render();
}

WallpaperPage::~WallpaperPage() = default;

void WallpaperPage::_build()
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _sidebar = new WallpaperSidebar(this);
    row->addWidget(_sidebar);

    auto* columnHost = new QWidget(this);
    columnHost->setObjectName(QStringLiteral("page.column"));
    // The column's right margin is kept by its rows and, inside the gallery, by the cards: the
    // gallery's scroll bar sits in that margin, beside the cards instead of over them.
    _column = new QVBoxLayout(columnHost);
    _column->setSpacing(14);
    // Holds the rows above the gallery in a layout of their own, so that they can have a right
    // margin the gallery does not get.
    _rows = new QVBoxLayout;
    _rows->setSpacing(14);
    _column->addLayout(_rows);
    row->addWidget(columnHost, 1);

    // Header: the title, the progress row while busy and "导入图片".
    auto* headerHost = new HeaderRow(columnHost);
    headerHost->setObjectName(QStringLiteral("page.header"));
    headerHost->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _header = new QHBoxLayout(headerHost);
    _header->setContentsMargins(0, 0, 0, 0);
    _header->setSpacing(24);
    _title = new QLabel(headerHost);
    _title->setObjectName(QStringLiteral("page.title"));
    _title->setTextFormat(Qt::PlainText);
    _title->setFont(WallpaperPageStyles::heading());
    _header->addWidget(_title, 1);
    _progressRow = new OperationRow(headerHost);
    // The row only reports the click; the state change that follows a cancel is what hides it.
    connect(_progressRow, &OperationRow::cancelRequested, this, [this] { _controller.cancelOperation(); });
    _header->addWidget(_progressRow, 1);
    _import = makeButton(ButtonLook::outlined, QStringLiteral("page.import"), QStringLiteral("导入图片"),
                         QStringLiteral("add_photo_alternate"), headerHost);
    connect(_import, &QPushButton::clicked, this, [this] { _controller.importImages(); });
    _header->addWidget(_import);
    _rows->addWidget(headerHost);

    // Online toolbar: the search field or the category label, the resolution and refresh buttons,
    // and on categories the chips below them.
    _toolbar = new QWidget(columnHost);
    _toolbar->setObjectName(QStringLiteral("page.toolbar"));
    auto* toolbarLayout = new QVBoxLayout(_toolbar);
    toolbarLayout->setContentsMargins(0, 0, 0, 0);
    toolbarLayout->setSpacing(12);
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    _search = new SearchField(_toolbar);
    // A search passes a blank category and a chip passes a blank keyword, so a load started by one
    // does not carry the other along.
    connect(_search, &SearchField::submitted, this,
            [this](const QString& text) { _controller.load({.keyword = text, .category = QString()}); });
    line->addWidget(_search, 1);
    _categoryLabel = new QLabel(_toolbar);
    _categoryLabel->setObjectName(QStringLiteral("page.categoryLabel"));
    _categoryLabel->setTextFormat(Qt::PlainText);
    _categoryLabel->setFont(AppTheme::font(16, QFont::Medium));
    _categoryLabel->setFixedHeight(SearchField::toolbarHeight);
    line->addWidget(_categoryLabel, 1);
    _resolution = new ResolutionButton(_toolbar);
    // Hands over the controller instead of the page, so the two steps can finish even if the page
    // goes.
    connect(_resolution, &ResolutionButton::chosen, this, [this](const QString& resolution) {
        chooseResolution(QPointer<WallpaperController>(&_controller), resolution);
    });
    line->addWidget(_resolution);
    _refresh = makeIconButton(QStringLiteral("page.refresh"), QStringLiteral("refresh"),
                              QStringLiteral("刷新壁纸"), true, _toolbar);
    _refresh->setProperty("size", QStringLiteral("toolbar"));
    _refresh->setFixedSize(SearchField::toolbarHeight, SearchField::toolbarHeight);
    connect(_refresh, &QToolButton::clicked, this, [this] { _controller.load(); });
    line->addWidget(_refresh);
    toolbarLayout->addLayout(line);
    QList<CategoryChips::Chip> chips;
    for (const WallpaperCategory& category : wallpaperCategories()) {
        // A blank key gets no chip, since _renderToolbar passes a blank key to mean that no chip
        // is selected.
        if (!category.key.isEmpty())
            chips.append({category.key, category.label});
    }
    _chips = new CategoryChips(chips, _toolbar);
    connect(_chips, &CategoryChips::chosen, this, [this](const QString& key) {
        // Choosing a category drops the keyword, so the field must not go on showing the old one.
        _search->clear();
        _controller.load({.keyword = QString(), .category = key});
    });
    toolbarLayout->addWidget(_chips);
    _rows->addWidget(_toolbar);

    _errorBanner = new ErrorBanner(columnHost);
    connect(_errorBanner, &ErrorBanner::retryRequested, this, [this] { _controller.load(); });
    connect(_errorBanner, &ErrorBanner::noticeDismissed, this, [this] { _controller.dismissNotice(); });
    _rows->addWidget(_errorBanner);

    // List title row: the title, cut only when it does not fit, and the count beside it.
    _listTitleRow = new QWidget(columnHost);
    _listTitleRow->setObjectName(QStringLiteral("page.listTitleRow"));
    auto* titleLayout = new QHBoxLayout(_listTitleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(10);
    _listTitle = new ElidedLabel(_listTitleRow);
    _listTitle->setObjectName(QStringLiteral("page.listTitle"));
    _listTitle->setFont(AppTheme::font(14, QFont::DemiBold));
    titleLayout->addWidget(_listTitle);
    _count = new QLabel(_listTitleRow);
    _count->setObjectName(QStringLiteral("page.count"));
    _count->setTextFormat(Qt::PlainText);
    WallpaperPageStyles::applyCaption(_count);
    titleLayout->addWidget(_count);
    titleLayout->addStretch(1);
    _rows->addWidget(_listTitleRow);

    _content = new QStackedWidget(columnHost);
    _content->setObjectName(QStringLiteral("page.content"));
    // _gallery uses _content as the parent, so the stack has to exist by now.
    _galleryWidget = _gallery();
    _content->addWidget(_galleryWidget);
    _column->addWidget(_content, 1);

    // A child of the page and not put in any of its layouts here, so the rows and the gallery keep
    // their places when it shows.
    _snackBar = new SnackBar(this);
    // Comes last because it sets margins on _column, _rows and the gallery. The width may still be
    // provisional here; resizeEvent corrects the choice.
    _setCompact(isCompact(width()));
}

QWidget* WallpaperPage::_gallery()
{
    return new WallpaperGallery(_controller, _content);
}

// Handles what depends on a change and not just on the current value, then renders. The remembered
// view and message are updated before they are acted on.
void WallpaperPage::_onStateChanged()
{
    const WallpaperState& state = _controller.state();
    if (state.view() != _lastView) {
        _lastView = state.view();
        // Entering discover or categories starts with an empty search field, also when going from
        // one to the other. Changes within a view leave the typed text alone.
        if (isOnline(state.view()))
            _search->clear();
    }
    // A message is shown when it differs from the last one. Two equal ones in a row appear once,
    // but if the state had none in between, the second appears again.
    if (state.message() != _lastMessage) {
        _lastMessage = state.message();
        if (_lastMessage)
            _snackBar->showMessage(*_lastMessage);
    }
    _render();
}

// Sets the page from the state without looking at what was shown before. It runs on each state
// change and when the compact layout flips, so its steps must be repeatable.
void WallpaperPage::_render()
{
    const WallpaperState& state = _controller.state();
    _renderSidebar(state);

    const LibraryView view = state.view();
    _title->setText(pageTitle(state));
    _import->setVisible(view != LibraryView::settings);
    _import->setEnabled(!state.busy());

    _renderToolbar(state);
    _renderBanners(state);

    _listTitleRow->setVisible(view != LibraryView::settings);
    _listTitle->setText(listTitle(state));
    _count->setText(QString::number(state.visibleCount()) + QStringLiteral(" 张"));

    _renderContent(state);
}

void WallpaperPage::_renderSidebar(const WallpaperState& state)
{
    WallpaperSidebar::Inputs inputs;
    inputs.state = state;
    inputs.onChangeView = [this](LibraryView view) { _controller.changeView(view); };
    // While busy the handler stays unset, so the sidebar has nothing to call for the next picture.
    if (!state.busy())
        inputs.onNext = [this] { _controller.nextWallpaper(); };
    inputs.onToggleRotation = [this] {
        // Reads the settings at the click and not at the render, so the value flipped is the
        // current one.
        const AppSettings& settings = _controller.state().settings();
        AppSettings::Patch patch;
        patch.rotationEnabled = !settings.rotationEnabled();
        _controller.updateSettings(settings.copyWith(patch));
    };
    inputs.compact = _compact;
    _sidebar->setInputs(std::move(inputs));
}

// Both online views share this toolbar: discover shows the search field, and categories puts the
// category label in its place with the chips below.
void WallpaperPage::_renderToolbar(const WallpaperState& state)
{
    const LibraryView view = state.view();
    _toolbar->setVisible(isOnline(view));
    _search->setVisible(view == LibraryView::discover);
    _search->setButtonEnabled(!state.loading());
    _categoryLabel->setVisible(view == LibraryView::categories);
    _categoryLabel->setText(categoryLabel(state.category()));
    _resolution->setResolution(state.settings().resolution());
    _resolution->setCompact(_compact);
    _refresh->setEnabled(!state.loading());
    _chips->setVisible(view == LibraryView::categories);
    // A keyword search belongs to no category, so no chip is marked during one; without a keyword
    // the state's category is.
    _chips->setSelected(state.keyword().isEmpty() ? state.category() : QString());
}

void WallpaperPage::_renderBanners(const WallpaperState& state)
{
    // "重试" loads again: offered only where loading again can mend the failure.
    _errorBanner->setError(state.error(), isOnline(state.view()) && state.errorFromLoad(), !state.loading(),
                           state.notice());
    _progressRow->setVisible(state.busy());
    // While busy the title keeps its own width and the progress row takes the rest.
    _header->setStretchFactor(_title, state.busy() ? 0 : 1);
    _progressRow->setOperation(state.operation(), state.progress());
}

// Makes the settings page on the first render in that view and reuses it until the view is left.
// The gallery is not rendered while settings are shown, so it is brought up to date on the way
// back.
void WallpaperPage::_renderContent(const WallpaperState& state)
{
    if (state.view() == LibraryView::settings) {
        if (!_settingsPage) {
            _settingsPage = new SettingsPage(_controller, _content);
            _content->addWidget(_settingsPage);
        }
        _content->setCurrentWidget(_settingsPage);
    } else {
        if (_settingsPage) {
            // A fresh settings page is made on every visit; this one goes.
            SettingsPage* leaving = _settingsPage;
            // Cleared first, so the next visit makes a new page instead of using the one being
            // removed.
            _settingsPage = nullptr;
            // Taking a widget out of the stack does not delete it. deleteLater leaves that to the
            // event loop, which matters if this change began in one of the page's own signal
            // handlers.
            _content->removeWidget(leaving);
            leaving->hide();
            leaving->deleteLater();
        }
        _content->setCurrentWidget(_galleryWidget);
        static_cast<WallpaperGallery*>(_galleryWidget)->render(state);
    }
}

void WallpaperPage::_setCompact(bool compact)
{
    _compact = compact;
    const QMargins margins = compact ? QMargins(16, 16, 16, 16) : QMargins(28, 24, 28, 20);
    // The column has no right margin of its own. In the wide layout the rows get 28 at the right
    // and the gallery gets the same 28 as its trailing margin, so both end at the same edge.
    _column->setContentsMargins(margins.left(), margins.top(), 0, margins.bottom());
    _rows->setContentsMargins(0, 0, margins.right(), 0);
    static_cast<WallpaperGallery*>(_galleryWidget)->setTrailingMargin(margins.right());
}

void WallpaperPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Margins and contents are redone when the width crosses the limit; other resizes are left to
    // the layouts.
    const bool compact = isCompact(width());
    if (compact != _compact) {
        _setCompact(compact);
        _render();
        // The sidebar already has its new width, the column still the old place beside it: lay
        // everything out now, before a frame can show the column over the sidebar (the window's
        // first frame comes from such a resize).
        layout()->activate();
        // Activating the page's layout places the direct parts; the layouts inside nested widgets
        // have to be activated on their own.
        for (QWidget* child : findChildren<QWidget*>())
            if (QLayout* inner = child->layout())
                inner->activate();
    }
}

void WallpaperPage::paintEvent(QPaintEvent*)
{
    // Backs the whole page, including the settings form, whose scroll area and canvas do not fill
    // their own background.
    QPainter(this).fillRect(rect(), AppTheme::current().pageBackground());
    if (!_initializeQueued) {
        // The first frame is on its way; initialise right after it.
        _initializeQueued = true;
        // Queued, so it runs when control is back in the event loop and not inside the paint. The
        // flag set before it keeps later paints from queuing it again.
        QMetaObject::invokeMethod(this, &WallpaperPage::_initializeOnce, Qt::QueuedConnection);
    }
}

void WallpaperPage::_initializeOnce()
{
    if (_initialized)
        return;
    // Set before the call, so entering again during initialize returns at once.
    _initialized = true;
    _controller.initialize();
}

} // namespace velvane
