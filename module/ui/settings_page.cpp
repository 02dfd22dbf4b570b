/*
 * Builds the settings form and keeps it in step with the controller's state. The first two
 * sections come from a static table whose rows pair a label with a control description; the file
 * and about sections are laid out by hand. A user's action becomes a patch over the last shown
 * settings and goes to the controller, whose stateChanged signal brings the result back through
 * _render. The start-at-login state travels apart from this, read and written by coroutines. The
 * widgets must be built before the first render, which uses their pointers unchecked, and a
 * coroutine must test its QPointers after a wait before touching the page again.
 */
#include "ui/settings_page.h"

#include "application/app_container.h"
#include "application/wallpaper_controller.h"
#include "domain/app_failure.h"
#include "ui/app_theme.h"
#include "ui/settings_page_styles.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/drop_down.h"
#include "ui/widgets/license_dialog.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/switch_button.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <variant>

namespace velvane {

namespace {

// The row's label while the startup state is known, on or off alike. The switch keeps this text as
// its accessible name even while the visible label says the state is unavailable.
const QString startupKnown = QStringLiteral("开机启动");
const QString startupUnknown = QStringLiteral("开机启动（系统状态不可用）");

// A switch showing one boolean setting.
struct ToggleSetting
{
    // A getter and the matching optional patch field, both as member pointers, so one piece of
    // code in _control serves each toggle row. Writing through the second fills that field and
    // leaves the patch's other fields unset.
    bool (AppSettings::*read)() const;
    std::optional<bool> AppSettings::Patch::*write;
};

// Pairs the text to show with the value to store. The value becomes the item's data in the
// drop-down, where the renderer looks the current setting up again.
QList<std::pair<QString, QVariant>> fitChoices()
{
    QList<std::pair<QString, QVariant>> choices;
    for (const FitMode& mode : fitModes())
        choices.append({mode.label, mode.value});
    return choices;
}

// The value is the number of minutes; the row's write function turns it back with toInt.
QList<std::pair<QString, QVariant>> intervalChoices()
{
    QList<std::pair<QString, QVariant>> choices;
    for (const RotationInterval& interval : rotationIntervals())
        choices.append({interval.label, interval.minutes});
    return choices;
}

// A drop-down of fixed choices for one setting.
struct ChoiceSetting
{
    QList<std::pair<QString, QVariant>> choices;
    // Must yield a value equal to one of the choices, since the renderer finds the item by
    // comparing data. Plain function pointers are enough here because the table's lambdas capture
    // nothing.
    QVariant (*read)(const AppSettings&);
    void (*write)(AppSettings::Patch&, const QVariant&);
    // Locks the drop-down while the controller is busy. The image fit row sets it; the rotation
    // interval row does not.
    bool disabledWhileBusy;
};

// The start-at-login switch (its state is the system's, not a setting).
struct StartupSetting
{
};

// A fixed text in place of a control.
struct FixedText
{
    QString text;
};

} // namespace

struct SettingsPage::RowSpec
{
    // Rows of one section must stand next to each other: _build starts a new heading wherever this
    // differs from the row before, so a split section would get its heading twice.
    QString section;
    QString objectName;
    QString label;
    std::variant<ToggleSetting, ChoiceSetting, StartupSetting, FixedText> control;
    // Shown only while more than one screen is connected.
    bool severalScreensOnly = false;
};

const QList<SettingsPage::RowSpec>& SettingsPage::_rows()
{
    // Filled on the first call and kept for the life of the program, so the references handed out
    // stay valid. The order here is the order on the page. One row must hold a StartupSetting,
    // because _render uses that row's switch and label without a null check.
    static const QList<RowSpec> rows = {
        {QStringLiteral("桌面与外观"), QStringLiteral("settings.fit"), QStringLiteral("图片适配"),
         ChoiceSetting{fitChoices(), [](const AppSettings& s) { return QVariant(s.fit()); },
                       [](AppSettings::Patch& p, const QVariant& v) { p.fit = v.toString(); }, true}},
        {QStringLiteral("桌面与外观"), QStringLiteral("settings.dark"), QStringLiteral("深色外观"),
         ToggleSetting{&AppSettings::dark, &AppSettings::Patch::dark}},
        {QStringLiteral("桌面与外观"), QStringLiteral("settings.closeToTray"),
         QStringLiteral("关闭窗口后保留在托盘"),
         ToggleSetting{&AppSettings::closeToTray, &AppSettings::Patch::closeToTray}},
        {QStringLiteral("桌面与外观"), QStringLiteral("settings.startup"), startupUnknown, StartupSetting{}},
        {QStringLiteral("自动轮换"), QStringLiteral("settings.rotationEnabled"), QStringLiteral("启用轮换"),
         ToggleSetting{&AppSettings::rotationEnabled, &AppSettings::Patch::rotationEnabled}},
        {QStringLiteral("自动轮换"), QStringLiteral("settings.rotationMinutes"), QStringLiteral("更换间隔"),
         ChoiceSetting{intervalChoices(), [](const AppSettings& s) { return QVariant(s.rotationMinutes()); },
                       [](AppSettings::Patch& p, const QVariant& v) { p.rotationMinutes = v.toInt(); },
                       false}},
        {QStringLiteral("自动轮换"), QStringLiteral("settings.rotationRandom"), QStringLiteral("随机顺序"),
         ToggleSetting{&AppSettings::rotationRandom, &AppSettings::Patch::rotationRandom}},
        // With several screens: each screen its own picture.
        {QStringLiteral("自动轮换"), QStringLiteral("settings.rotationPerScreen"), QStringLiteral("不同图片"),
         ToggleSetting{&AppSettings::rotationPerScreen, &AppSettings::Patch::rotationPerScreen}, true},
        {QStringLiteral("自动轮换"), QStringLiteral("settings.scope"), QStringLiteral("图片范围"),
         FixedText{QStringLiteral("已下载与本地导入")}},
    };
    return rows;
}

namespace {

// One form row: at least 64 high, the label on the left, the control at the right end and a thin
// line in the divider colour along the bottom.
class SettingsRow : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        // For a row 64 high the line is the pixel row at y = 63. The colour is asked for at each
        // paint, so a repaint after a theme change picks up the new one.
        QPainter(this).fillRect(QRect(0, height() - 1, width(), 1), AppTheme::current().divider());
    }
};

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    // With plain text, a folder path containing something like "<b>" is shown as written instead
    // of being read as markup.
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// _shown is read through the _controller member, which works because the header declares
// _controller first. The first render shows the startup state as unknown; _readStartup renders
// again once it has an answer.
SettingsPage::SettingsPage(WallpaperController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller), _shown(_controller.state().settings())
{
    setObjectName(QStringLiteral("settingsPage"));
    _build();
    connect(&_controller, &WallpaperController::stateChanged, this, &SettingsPage::_render);
    _render();
    _readStartup();
}

SettingsPage::~SettingsPage() = default;

// Puts a label and a control into one divided row. The label takes the spare width and wraps,
// while the control keeps its own size at the right. The control becomes a child of the row, and
// labelOut, when given, receives the label so the caller can change its text later.
QWidget* SettingsPage::_row(const QString& label, QWidget* control, QLabel** labelOut)
{
    auto* row = new SettingsRow(this);
    row->setMinimumHeight(64);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(16);
    QLabel* text = plainLabel(label, row);
    text->setFont(AppTheme::bodyMedium());
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    control->setParent(row);
    layout->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
    if (labelOut)
        *labelOut = text;
    return row;
}

// Makes the widget for one table row. Toggles and choices get two links: a signal that sends a
// patch to the controller, and a renderer that _render runs to show the stored value. The startup
// switch gets no renderer because its state is not part of WallpaperState, and fixed text needs
// none.
QWidget* SettingsPage::_control(const RowSpec& rowSpec)
{
    // Each control shows what the last render's settings say and asks the controller for a change;
    // it holds no pending value of its own.
    if (const auto* toggle = std::get_if<ToggleSetting>(&rowSpec.control)) {
        auto* button = new SwitchButton(this);
        button->setObjectName(rowSpec.objectName);
        button->setAccessibleName(rowSpec.label);
        const ToggleSetting setting = *toggle;
        connect(button, &SwitchButton::requested, this, [this, setting](bool value) {
            AppSettings::Patch patch;
            // The member access binds tighter than ".*", so this picks the patch field that
            // setting.write points to. The getter call in the renderer needs its parentheses for
            // the opposite reason: a call would bind before ".*".
            patch.*setting.write = value;
            _update(patch);
        });
        _renderers.append([button, setting](const WallpaperState& state) {
            button->setChecked((state.settings().*setting.read)());
        });
        return button;
    }
    if (const auto* choice = std::get_if<ChoiceSetting>(&rowSpec.control)) {
        auto* box = new DropDown(this);
        box->setObjectName(rowSpec.objectName);
        box->setAccessibleName(rowSpec.label);
        for (const auto& [label, value] : choice->choices)
            box->addItem(label, value);
        const ChoiceSetting setting = *choice;
        // Qt emits activated when the user picks an item, not when code sets the index. The
        // renderer can therefore call setCurrentIndex without sending the setting back to the
        // controller in a loop.
        connect(box, &QComboBox::activated, this, [this, box, setting](int index) {
            AppSettings::Patch patch;
            setting.write(patch, box->itemData(index));
            _update(patch);
        });
        _renderers.append([box, setting](const WallpaperState& state) {
            // findData gives -1 when the stored value is not among the choices, and the box then
            // shows no selection.
            box->setCurrentIndex(box->findData(setting.read(state.settings())));
            // With the flag true and the controller busy this is !(true && true), so the box is
            // disabled; with the flag false it stays enabled whatever the controller does.
            box->setEnabled(!(setting.disabledWhileBusy && state.busy()));
        });
        return box;
    }
    if (std::holds_alternative<StartupSetting>(rowSpec.control)) {
        // Kept as a member so that _render can set it directly from _startupEnabled and
        // _startupChanging.
        _startup = new SwitchButton(this);
        _startup->setObjectName(rowSpec.objectName);
        _startup->setAccessibleName(startupKnown);
        connect(_startup, &SwitchButton::requested, this, [this](bool value) { _changeStartup(value); });
        return _startup;
    }
    // The other three alternatives have returned by now, so std::get finds a FixedText here. A new
    // alternative needs its own branch above, or this line would throw for it.
    QLabel* text = plainLabel(std::get<FixedText>(rowSpec.control).text, this);
    text->setObjectName(rowSpec.objectName);
    text->setProperty("tone", QStringLiteral("variant"));
    return text;
}

void SettingsPage::_build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settings.scroll"));
    // Lets the canvas follow the viewport's width, so long texts wrap; with the horizontal bar
    // switched off, wider content could not be scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* canvas = new QWidget(scroll);
    canvas->setAutoFillBackground(false);
    auto* canvasLayout = new QHBoxLayout(canvas);
    canvasLayout->setContentsMargins(0, 0, 0, 0);
    canvasLayout->setSpacing(0);
    auto* form = new QWidget(canvas);
    form->setObjectName(QStringLiteral("settings.form"));
    // The form takes the width up to this limit and the stretch after it gets the rest: in a
    // canvas 1000 wide the form has 760 and 240 stay free at its right.
    form->setMaximumWidth(formWidth);
    form->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    canvasLayout->addWidget(form, 1, Qt::AlignTop);
    canvasLayout->addStretch(0);
    scroll->setWidget(canvas);
    // Repeated on purpose: QScrollArea::setWidget turns autoFillBackground on for the widget it is
    // given, which would cover the page's own background.
    canvas->setAutoFillBackground(false);

    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 12, 24);
    column->setSpacing(0);
    bool first = true;
    // Starts a section, for the table's rows and the hand-built parts alike. The gap of 28 goes
    // above each heading but the first, so the form begins flush with its top.
    auto heading = [&](const QString& text) {
        if (!first)
            column->addSpacing(28);
        first = false;
        QLabel* label = plainLabel(text, form);
        label->setFont(SettingsPageStyles::heading());
        column->addWidget(label);
        column->addSpacing(4);
    };

    // The rows of the first two sections, from the table.
    QString section;
    for (const RowSpec& rowSpec : _rows()) {
        // section starts empty, so the first row opens a heading too. Later rows open one when
        // their section differs from the previous row's.
        if (rowSpec.section != section) {
            section = rowSpec.section;
            heading(section);
        }
        // _control runs before _row, as its result is an argument, so a row's own renderer is in
        // the list ahead of the visibility renderer added below. The raw pointers the renderers
        // capture belong to the page's widget tree and live as long as the page.
        QLabel* label = nullptr;
        QWidget* row = _row(rowSpec.label, _control(rowSpec), &label);
        column->addWidget(row);
        if (rowSpec.severalScreensOnly)
            _renderers.append(
                [row](const WallpaperState& state) { row->setVisible(state.screens().size() > 1); });
        if (std::holds_alternative<StartupSetting>(rowSpec.control)) {
            // _render rewrites this label as the startup state becomes known.
            _startupLabel = label;
            _startupLabel->setObjectName(QStringLiteral("settings.startupLabel"));
        }
    }
    column->addSpacing(14);
    // Follows the table's last row, so it reads as part of the rotation section as long as that
    // section stays last in the table.
    _next = makeButton(ButtonLook::outlined, QStringLiteral("settings.next"), QStringLiteral("立即换一张"),
                       QStringLiteral("skip_next"), form);
    connect(_next, &QPushButton::clicked, this, [this] { _controller.nextWallpaper(); });
    column->addWidget(_next, 0, Qt::AlignLeft);

    // Files.
    heading(QStringLiteral("文件"));
    column->addSpacing(6);
    _directory = plainLabel(QString(), form);
    _directory->setObjectName(QStringLiteral("settings.downloadDirectory"));
    // The path can be selected and copied but not edited; the button below changes it.
    _directory->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _directory->setWordWrap(true);
    _directory->setProperty("tone", QStringLiteral("variant"));
    column->addWidget(_directory);
    column->addSpacing(12);
    auto* fileButtons = new QHBoxLayout;
    fileButtons->setSpacing(10);
    _changeDirectoryButton = makeButton(ButtonLook::outlined, QStringLiteral("settings.changeDirectory"),
                                        QStringLiteral("更改目录"), QStringLiteral("folder_open"), form);
    connect(_changeDirectoryButton, &QPushButton::clicked, this, [this] { _guard(_changeDirectory()); });
    fileButtons->addWidget(_changeDirectoryButton);
    QPushButton* openDirectory = makeButton(ButtonLook::outlined, QStringLiteral("settings.openDirectory"),
                                            QStringLiteral("打开目录"), QStringLiteral("open_in_new"), form);
    // _shown is read at the click, so the folder opened is the one displayed at that moment.
    connect(openDirectory, &QPushButton::clicked, this,
            [this] { _guard(_controller.openFolder(_shown.downloadDirectory())); });
    fileButtons->addWidget(openDirectory);
    fileButtons->addStretch(1);
    column->addLayout(fileButtons);

    // For scripts: further down the page, off unless a command is entered.
    column->addSpacing(16);
    _afterChange = new QLineEdit(form);
    _afterChange->setObjectName(QStringLiteral("settings.afterChange"));
    _afterChange->setAccessibleName(QStringLiteral("更换后运行"));
    _afterChange->setPlaceholderText(QStringLiteral("不运行（命令会收到新壁纸的文件路径）"));
    _afterChange->setClearButtonEnabled(true);
    _afterChange->setMinimumWidth(360);
    // editingFinished comes on Enter and again when the field loses focus. Comparing with the
    // stored command keeps those repeats from sending an update that changes nothing; "cmd " is
    // trimmed to "cmd" and counts as unchanged when "cmd" is stored.
    connect(_afterChange, &QLineEdit::editingFinished, this, [this] {
        AppSettings::Patch patch;
        patch.afterChange = _afterChange->text().trimmed();
        if (*patch.afterChange != _shown.afterChange())
            _update(patch);
    });
    column->addWidget(_row(QStringLiteral("更换后运行"), _afterChange));

    // About.
    heading(QStringLiteral("关于"));
    column->addSpacing(6);
    // The version is written out in this literal, so a release has to change it here by hand.
    QLabel* version = plainLabel(QStringLiteral("Velvane  ·  1.0.0"), form);
    version->setObjectName(QStringLiteral("settings.version"));
    version->setFont(AppTheme::font(14, QFont::DemiBold));
    column->addWidget(version);
    column->addSpacing(8);
    for (const QString& text :
         {QStringLiteral("在线搜索会发送关键词、分类和请求尺寸；图片由第三方来源提供。本地图片不上传，收藏与"
                         "设置仅保存在本机。"),
          QStringLiteral("接口未提供逐图授权信息。免费接口不代表图片可任意商用或再分发。")}) {
        QLabel* notice = plainLabel(text, form);
        notice->setWordWrap(true);
        notice->setProperty("tone", QStringLiteral("variant"));
        notice->setFont(AppTheme::bodySmall());
        column->addWidget(notice);
        column->addSpacing(6);
    }
    column->addSpacing(6);
    auto* aboutButtons = new QHBoxLayout;
    aboutButtons->setSpacing(4);
    QPushButton* website = makeButton(ButtonLook::text, QStringLiteral("settings.website"),
                                      QStringLiteral("接口文档"), QStringLiteral("menu_book"), form);
    connect(website, &QPushButton::clicked, this, [this] { _guard(_controller.openWebsite()); });
    aboutButtons->addWidget(website);
    QPushButton* licenses = makeButton(ButtonLook::text, QStringLiteral("settings.licenses"),
                                       QStringLiteral("开源许可"), {}, form);
    connect(licenses, &QPushButton::clicked, this, [this] { LicenseDialog::open(this); });
    aboutButtons->addWidget(licenses);
    aboutButtons->addStretch(1);
    column->addLayout(aboutButtons);
    column->addStretch(1);
    // The scroll area sizes the canvas by its height for the width, which the word-wrapped texts
    // make smaller than the rows need: without a floor the rows would be squeezed over each other
    // instead of scrolling.
    form->setMinimumHeight(column->minimumSize().height());
}

// Copies the state into the widgets. It runs on each stateChanged and around the startup steps, so
// it has to be repeatable. _shown is replaced first, which makes later patches build on what the
// user sees.
void SettingsPage::_render()
{
    const WallpaperState& state = _controller.state();
    _shown = state.settings();
    const bool busy = state.busy();
    for (const auto& render : std::as_const(_renderers))
        render(state);
    // This tests whether the optional holds a value, not the value itself: a known "off" still
    // gets the normal label.
    _startupLabel->setText(_startupEnabled ? startupKnown : startupUnknown);
    // An unknown state is drawn as off and disabled. A known state is enabled unless a change is
    // under way.
    _startup->setChecked(_startupEnabled.value_or(false));
    _startup->setEnabled(_startupEnabled.has_value() && !_startupChanging);
    _next->setEnabled(!busy);
    _directory->setText(_shown.downloadDirectory());
    // While the user is typing, a state change from elsewhere must not overwrite the text. The
    // stored command is put back by the first render after the field has lost focus.
    if (!_afterChange->hasFocus())
        _afterChange->setText(_shown.afterChange());
    _changeDirectoryButton->setEnabled(!busy);
}

// Sends the complete settings: the last shown ones with the patch laid over them. _shown is not
// touched here; it follows in _render when the controller reports the change.
void SettingsPage::_update(const AppSettings::Patch& patch)
{
    _controller.updateSettings(_shown.copyWith(patch));
}

// The task is taken by value, so the coroutine frame keeps it alive during the wait. Nothing is
// thrown on to the caller, which lets _changeStartup carry on after a failure.
QCoro::Task<> SettingsPage::_guard(QCoro::Task<> action)
{
    QPointer<SettingsPage> self(this);
    std::exception_ptr failure;
    try {
        co_await std::move(action);
    } catch (...) {
        failure = std::current_exception();
    }
    // self is tested before the page is used, as it may have been deleted during the wait. In that
    // case the failure is dropped, as it is when no snack bar is found.
    if (!failure || !self)
        co_return;
    if (SnackBar* bar = SnackBar::of(self))
        bar->queueMessage(failureMessage(failure));
}

// Used for the first read and for the read after a change. When a read fails, _startupEnabled
// keeps what it had: nothing on the first read, the earlier answer on a later one.
QCoro::Task<> SettingsPage::_readStartup()
{
    QPointer<SettingsPage> self(this);
    try {
        // Held in a local until self has been tested, because writing the member of a deleted page
        // would touch freed memory.
        const bool enabled = co_await _controller.startupEnabled();
        if (!self)
            co_return;
        _startupEnabled = enabled;
        _render();
    } catch (...) {
        // An unknown state stays unknown; the row says so.
    }
}

// Locks the switch, makes the change and unlocks it. If the state was off and switching on fails,
// the read-back is skipped, _startupEnabled stays false, and the last render shows the switch off
// again beside the queued message.
QCoro::Task<> SettingsPage::_changeStartup(bool value)
{
    QPointer<SettingsPage> self(this);
    // Set before the render, which disables the switch so that a second request cannot start
    // during the first.
    _startupChanging = true;
    _render();
    co_await _guard(_setStartupAndReadBack(value));
    if (!self)
        co_return;
    _startupChanging = false;
    _render();
}

// Reads the state again after setting it, so the switch shows what the system reports and not what
// was asked for. An exception from setStartup skips the read and reaches _guard.
QCoro::Task<> SettingsPage::_setStartupAndReadBack(bool value)
{
    QPointer<SettingsPage> self(this);
    co_await _controller.setStartup(value);
    if (!self)
        co_return;
    co_await _readStartup();
}

// Asks for a folder, makes a bookmark for it and stores both. Page and controller are tracked
// separately, since either may be gone after a wait, and the second half works without the page.
QCoro::Task<> SettingsPage::_changeDirectory()
{
    QPointer<SettingsPage> self(this);
    QPointer<WallpaperController> controller(&_controller);
    const std::optional<QString> chosen = co_await _controller.chooseDownloadDirectory();
    // An empty result means no folder was chosen, and the settings stay as they are.
    if (!chosen || !self || !controller)
        co_return;
    const std::optional<QString> bookmark = co_await controller->bookmarkFolder(*chosen);
    if (!controller)
        co_return;
    // The page may have gone while the bookmark was made; the choice still counts.
    const AppSettings base = self ? self->_shown : controller->state().settings();
    AppSettings::Patch patch;
    patch.downloadDirectory = *chosen;
    // Path and bookmark go into the same patch even when no bookmark was made, so the old folder's
    // bookmark is not left beside the new path.
    patch.downloadDirectoryBookmark = bookmark.value_or(QString());
    const AppSettings next = base.copyWith(patch);
    // Awaited, so that a failure to store travels up to the _guard around this task and is shown.
    co_await controller->updateSettings(next);
}

} // namespace velvane
