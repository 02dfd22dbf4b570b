#include "ui/wallpaper_page.h"

#include "application/wallpaper_controller.h"
#include "ui/app_theme.h"
#include "ui/icon_font.h"
#include "ui/settings_page.h"
#include "ui/wallpaper_page_styles.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/icon_label.h"
#include "ui/widgets/linear_progress.h"
#include "ui/widgets/sidebar.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/wallpaper_gallery.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace velvane {

namespace {

const QString searchLabel = QStringLiteral("搜索壁纸");
const QString searchHint = QStringLiteral("风景、海岸、城市…");

bool isOnline(LibraryView view)
{
    return view == LibraryView::discover || view == LibraryView::categories;
}

bool isLibrary(LibraryView view)
{
    return view == LibraryView::favorites || view == LibraryView::downloads || view == LibraryView::local;
}

// A chip that only shows the selection the state gives it; a click does not toggle it.
class ChipButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    void nextCheckState() override {}
};

QToolButton* iconButton(const QString& objectName, const QString& icon, const QString& tip, bool outlined,
                        QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setProperty("variant", outlined ? QStringLiteral("outlinedIcon") : QStringLiteral("icon"));
    button->setIcon(materialIcon(icon));
    button->setIconSize(QSize(AppTheme::iconSize, AppTheme::iconSize));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Sets the new settings, then loads with them; each step waits for the one before.
QCoro::Task<> chooseResolution(QPointer<WallpaperController> controller, QString resolution)
{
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

} // namespace

const QList<LibraryDestination>& libraryDestinations()
{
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
    return std::isfinite(width) && width < compactBreakpoint;
}

QString WallpaperPage::categoryLabel(const QString& key)
{
    for (const WallpaperCategory& category : wallpaperCategories()) {
        if (category.key == key)
            return category.label;
    }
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
    if (isOnline(state.view()) && !state.keyword().isEmpty())
        return QStringLiteral("“") + state.keyword() + QStringLiteral("”");
    if (state.view() == LibraryView::discover)
        return QStringLiteral("Velvane");
    if (isLibrary(state.view()))
        return QStringLiteral("我的图片");
    return categoryLabel(state.category()) + QStringLiteral("壁纸");
}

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
    _column = new QVBoxLayout(columnHost);
    _column->setSpacing(14);
    row->addWidget(columnHost, 1);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    _title = new QLabel(columnHost);
    _title->setObjectName(QStringLiteral("page.title"));
    _title->setTextFormat(Qt::PlainText);
    _title->setFont(WallpaperPageStyles::heading());
    header->addWidget(_title, 1);
    _import = new QPushButton(QStringLiteral("导入图片"), columnHost);
    _import->setObjectName(QStringLiteral("page.import"));
    _import->setProperty("variant", QStringLiteral("outlined"));
    _import->setIcon(materialIcon(QStringLiteral("add_photo_alternate"), IconTone::primary));
    _import->setIconSize(QSize(AppTheme::iconSize, AppTheme::iconSize));
    _import->setCursor(Qt::PointingHandCursor);
    connect(_import, &QPushButton::clicked, this, [this] { _controller.importImages(); });
    header->addWidget(_import);
    _column->addLayout(header);

    // Online toolbar.
    _toolbar = new QWidget(columnHost);
    _toolbar->setObjectName(QStringLiteral("page.toolbar"));
    auto* toolbarLayout = new QVBoxLayout(_toolbar);
    toolbarLayout->setContentsMargins(0, 0, 0, 0);
    toolbarLayout->setSpacing(12);
    auto* line = new QHBoxLayout;
    line->setSpacing(10);

    // The search field: a leading icon, the text and the search button, drawn as one text field.
    _searchBox = new QFrame(_toolbar);
    _searchBox->setObjectName(QStringLiteral("page.searchBox"));
    _searchBox->setProperty("surface", QStringLiteral("field"));
    _searchBox->setFixedHeight(48);
    auto* searchLayout = new QHBoxLayout(_searchBox);
    searchLayout->setContentsMargins(AppTheme::textFieldPadding, 0, 3, 0);
    searchLayout->setSpacing(10);
    searchLayout->addWidget(
        new IconLabel(QStringLiteral("search"), IconTone::standard, AppTheme::iconSize, _searchBox));
    // The label sits in the text's place while the field is empty and idle, and floats above the
    // text (small, in the field's top part) once the field has focus or text.
    auto* textColumn = new QVBoxLayout;
    textColumn->setContentsMargins(0, 4, 0, 4);
    textColumn->setSpacing(0);
    _searchLabel = new QLabel(searchLabel, _searchBox);
    _searchLabel->setObjectName(QStringLiteral("page.searchLabel"));
    _searchLabel->setTextFormat(Qt::PlainText);
    _searchLabel->setFont(AppTheme::font(11));
    _searchLabel->setProperty("tone", QStringLiteral("variant"));
    _searchLabel->hide();
    textColumn->addWidget(_searchLabel);
    _search = new QLineEdit(_searchBox);
    _search->setObjectName(QStringLiteral("page.search"));
    _search->setProperty("embedded", true);
    _search->setMaxLength(100);
    _search->setPlaceholderText(searchLabel);
    _search->setAccessibleName(searchLabel);
    _search->installEventFilter(this);
    connect(_search, &QLineEdit::textChanged, this, [this] { _floatSearchLabel(); });
    textColumn->addWidget(_search, 1);
    searchLayout->addLayout(textColumn, 1);
    _searchButton = iconButton(QStringLiteral("page.searchButton"), QStringLiteral("arrow_forward"),
                               QStringLiteral("搜索"), false, _searchBox);
    searchLayout->addWidget(_searchButton);
    connect(_search, &QLineEdit::returnPressed, this,
            [this] { _controller.load({.keyword = _search->text(), .category = QString()}); });
    connect(_searchButton, &QToolButton::clicked, this,
            [this] { _controller.load({.keyword = _search->text(), .category = QString()}); });
    line->addWidget(_searchBox, 1);

    _categoryLabel = new QLabel(_toolbar);
    _categoryLabel->setObjectName(QStringLiteral("page.categoryLabel"));
    _categoryLabel->setTextFormat(Qt::PlainText);
    _categoryLabel->setFont(AppTheme::font(16, QFont::Medium));
    line->addWidget(_categoryLabel, 1);

    // Resolution: monitor icon, the value (wide layout only), a chevron, in an outlined box.
    _resolution = new QToolButton(_toolbar);
    _resolution->setObjectName(QStringLiteral("page.resolution"));
    _resolution->setProperty("variant", QStringLiteral("menu"));
    _resolution->setPopupMode(QToolButton::InstantPopup);
    _resolution->setCursor(Qt::PointingHandCursor);
    const QString resolutionTip = QStringLiteral("请求尺寸（以图片实际尺寸为准）");
    _resolution->setToolTip(resolutionTip);
    _resolution->setAccessibleName(resolutionTip);
    auto* face = new QHBoxLayout(_resolution);
    face->setContentsMargins(10, 0, 8, 0);
    face->setSpacing(6);
    auto* monitor =
        new IconLabel(QStringLiteral("monitor"), IconTone::standard, AppTheme::iconSize, _resolution);
    _resolutionText = new QLabel(_resolution);
    _resolutionText->setObjectName(QStringLiteral("page.resolutionText"));
    _resolutionText->setTextFormat(Qt::PlainText);
    _resolutionText->setFont(AppTheme::font(12));
    auto* chevron = new IconLabel(QStringLiteral("expand_more"), IconTone::standard, 18, _resolution);
    for (QWidget* part : {static_cast<QWidget*>(monitor), static_cast<QWidget*>(_resolutionText),
                          static_cast<QWidget*>(chevron)}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        face->addWidget(part);
    }
    _resolutionMenu = new QMenu(_resolution);
    _resolutionMenu->setObjectName(QStringLiteral("page.resolutionMenu"));
    auto* group = new QActionGroup(_resolutionMenu);
    group->setExclusive(true);
    for (const QString& value : requestResolutions()) {
        QAction* action = _resolutionMenu->addAction(value);
        action->setObjectName(QStringLiteral("resolution.") + value);
        action->setCheckable(true);
        group->addAction(action);
        connect(action, &QAction::triggered, this,
                [this, value] { chooseResolution(QPointer<WallpaperController>(&_controller), value); });
    }
    connect(_resolutionMenu, &QMenu::aboutToShow, this, [this] {
        const QString current = _controller.state().settings().resolution();
        for (QAction* action : _resolutionMenu->actions()) {
            action->setChecked(action->text() == current);
            if (action->isChecked())
                _resolutionMenu->setActiveAction(action);
        }
    });
    connect(_resolutionMenu, &QMenu::aboutToHide, this, [this] {
        // The pointer left the button for the menu without the button hearing of it (X11 keeps the
        // leave of a pointer grab to itself); once the menu is gone, the button is under the
        // pointer only if the pointer is really there.
        QMetaObject::invokeMethod(
            _resolution,
            [button = _resolution] {
                if (!button->rect().contains(button->mapFromGlobal(QCursor::pos()))) {
                    button->setAttribute(Qt::WA_UnderMouse, false);
                    button->update();
                }
            },
            Qt::QueuedConnection);
    });
    _resolution->setMenu(_resolutionMenu);
    line->addWidget(_resolution);

    _refresh = iconButton(QStringLiteral("page.refresh"), QStringLiteral("refresh"),
                          QStringLiteral("刷新壁纸"), true, _toolbar);
    connect(_refresh, &QToolButton::clicked, this, [this] { _controller.load(); });
    line->addWidget(_refresh);
    toolbarLayout->addLayout(line);

    // Category chips, one scrolling row.
    _chipsArea = new QScrollArea(_toolbar);
    _chipsArea->setObjectName(QStringLiteral("page.chips"));
    _chipsArea->setFrameShape(QFrame::NoFrame);
    _chipsArea->setWidgetResizable(true);
    _chipsArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _chipsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _chipsArea->setFixedHeight(46);
    _chipsArea->viewport()->setAutoFillBackground(false);
    auto* chips = new QWidget(_chipsArea);
    chips->setAutoFillBackground(false);
    auto* chipsLayout = new QHBoxLayout(chips);
    chipsLayout->setContentsMargins(0, 0, 0, 8);
    chipsLayout->setSpacing(8);
    for (const WallpaperCategory& category : wallpaperCategories()) {
        if (category.key.isEmpty())
            continue;
        auto* chip = new ChipButton(category.label, chips);
        chip->setObjectName(QStringLiteral("chip.") + category.key);
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setProperty("categoryKey", category.key);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        const QString key = category.key;
        connect(chip, &QPushButton::clicked, this, [this, key] {
            _search->clear();
            _controller.load({.keyword = QString(), .category = key});
        });
        _chips.append(chip);
        chipsLayout->addWidget(chip);
    }
    chipsLayout->addStretch(1);
    _chipsArea->setWidget(chips);
    chips->setAutoFillBackground(false);
    toolbarLayout->addWidget(_chipsArea);
    _column->addWidget(_toolbar);

    // Error banner.
    auto* banner = new QFrame(columnHost);
    banner->setObjectName(QStringLiteral("page.errorBanner"));
    banner->setProperty("surface", QStringLiteral("banner"));
    _errorBanner = banner;
    auto* bannerLayout = new QHBoxLayout(banner);
    bannerLayout->setContentsMargins(14, 6, 8, 6);
    bannerLayout->setSpacing(10);
    bannerLayout->addWidget(
        new IconLabel(QStringLiteral("error_outline"), IconTone::onErrorContainer, 20, banner));
    _errorText = new QLabel(banner);
    _errorText->setObjectName(QStringLiteral("page.errorText"));
    _errorText->setTextFormat(Qt::PlainText);
    _errorText->setWordWrap(true);
    _errorText->setFont(AppTheme::font(12));
    _errorText->setProperty("tone", QStringLiteral("error"));
    _errorText->setMinimumHeight(32);
    bannerLayout->addWidget(_errorText, 1);
    _retry = new QPushButton(QStringLiteral("重试"), banner);
    _retry->setObjectName(QStringLiteral("page.retry"));
    _retry->setProperty("variant", QStringLiteral("text"));
    _retry->setCursor(Qt::PointingHandCursor);
    connect(_retry, &QPushButton::clicked, this, [this] { _controller.load(); });
    bannerLayout->addWidget(_retry);
    _column->addWidget(banner);

    // Progress row.
    _progressRow = new QWidget(columnHost);
    _progressRow->setObjectName(QStringLiteral("page.progressRow"));
    auto* progressLayout = new QHBoxLayout(_progressRow);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(12);
    _operation = new QLabel(_progressRow);
    _operation->setObjectName(QStringLiteral("page.operation"));
    _operation->setTextFormat(Qt::PlainText);
    WallpaperPageStyles::applyCaption(_operation);
    progressLayout->addWidget(_operation);
    _progress = new LinearProgress(3, _progressRow);
    _progress->setObjectName(QStringLiteral("page.progress"));
    progressLayout->addWidget(_progress, 1);
    _cancel = iconButton(QStringLiteral("page.cancel"), QStringLiteral("close"),
                         QStringLiteral("取消当前操作"), false, _progressRow);
    connect(_cancel, &QToolButton::clicked, this, [this] { _controller.cancelOperation(); });
    progressLayout->addWidget(_cancel);
    _column->addWidget(_progressRow);

    // List title row.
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
    _column->addWidget(_listTitleRow);

    // Content area.
    _content = new QStackedWidget(columnHost);
    _content->setObjectName(QStringLiteral("page.content"));
    _galleryWidget = _gallery();
    _content->addWidget(_galleryWidget);
    _column->addWidget(_content, 1);

    _snackBar = new SnackBar(this);
    _setCompact(isCompact(width()));
}

QWidget* WallpaperPage::_gallery()
{
    return new WallpaperGallery(_controller, _content);
}

void WallpaperPage::_onStateChanged()
{
    const WallpaperState& state = _controller.state();
    if (state.view() != _lastView) {
        _lastView = state.view();
        if (isOnline(state.view()))
            _search->clear();
    }
    if (state.message() != _lastMessage) {
        _lastMessage = state.message();
        if (_lastMessage)
            _snackBar->showMessage(*_lastMessage);
    }
    _render();
}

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
    if (!state.busy())
        inputs.onNext = [this] { _controller.nextWallpaper(); };
    inputs.onToggleRotation = [this] {
        const AppSettings& settings = _controller.state().settings();
        AppSettings::Patch patch;
        patch.rotationEnabled = !settings.rotationEnabled();
        _controller.updateSettings(settings.copyWith(patch));
    };
    inputs.compact = _compact;
    _sidebar->setInputs(std::move(inputs));
}

void WallpaperPage::_renderToolbar(const WallpaperState& state)
{
    const LibraryView view = state.view();
    _toolbar->setVisible(isOnline(view));
    _searchBox->setVisible(view == LibraryView::discover);
    _searchButton->setEnabled(!state.loading());
    _categoryLabel->setVisible(view == LibraryView::categories);
    _categoryLabel->setText(categoryLabel(state.category()));
    _resolutionText->setText(state.settings().resolution());
    _resolutionText->setVisible(!_compact);
    _resolution->layout()->invalidate();
    _resolution->setFixedSize(_resolution->layout()->sizeHint().width(), 42);
    _refresh->setEnabled(!state.loading());
    _chipsArea->setVisible(view == LibraryView::categories);
    for (QPushButton* chip : std::as_const(_chips)) {
        chip->setChecked(state.keyword().isEmpty() &&
                         state.category() == chip->property("categoryKey").toString());
    }
}

void WallpaperPage::_renderBanners(const WallpaperState& state)
{
    _errorBanner->setVisible(state.error().has_value());
    _errorText->setText(state.error().value_or(QString()));
    // "重试" loads again: offered only where loading again can mend the failure.
    _retry->setVisible(isOnline(state.view()) && state.errorFromLoad());
    _retry->setEnabled(!state.loading());

    _progressRow->setVisible(state.busy());
    _operation->setText(state.operation());
    _progress->setValue(state.progress());
}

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
            _settingsPage = nullptr;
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
    if (compact)
        _column->setContentsMargins(16, 16, 16, 16);
    else
        _column->setContentsMargins(28, 24, 28, 20);
}

void WallpaperPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool compact = isCompact(width());
    if (compact != _compact) {
        _setCompact(compact);
        _render();
    }
}

void WallpaperPage::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), AppTheme::current().pageBackground());
    if (!_initializeQueued) {
        // The first frame is on its way; initialise right after it.
        _initializeQueued = true;
        QMetaObject::invokeMethod(this, &WallpaperPage::_initializeOnce, Qt::QueuedConnection);
    }
}

void WallpaperPage::_initializeOnce()
{
    if (_initialized)
        return;
    _initialized = true;
    _controller.initialize();
}

bool WallpaperPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _search && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        _floatSearchLabel();
    return QWidget::eventFilter(watched, event);
}

void WallpaperPage::_floatSearchLabel()
{
    // Idle and empty: the label is the placeholder. Focused or filled: the label floats above the
    // text and the placeholder gives the hint.
    const bool focused = _search->hasFocus();
    const bool floating = focused || !_search->text().isEmpty();
    _searchLabel->setVisible(floating);
    _searchLabel->setProperty("tone", focused ? QStringLiteral("primary") : QStringLiteral("variant"));
    _searchLabel->style()->unpolish(_searchLabel);
    _searchLabel->style()->polish(_searchLabel);
    _search->setPlaceholderText(floating ? searchHint : searchLabel);
    if (_searchBox->property("focused").toBool() != focused) {
        _searchBox->setProperty("focused", focused);
        _searchBox->style()->unpolish(_searchBox);
        _searchBox->style()->polish(_searchBox);
    }
}

} // namespace velvane
