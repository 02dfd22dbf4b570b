#include "ui/settings_page.h"

#include "application/app_container.h"
#include "application/wallpaper_controller.h"
#include "domain/app_failure.h"
#include "ui/app_theme.h"
#include "ui/icon_font.h"
#include "ui/settings_page_styles.h"
#include "ui/widgets/drop_down.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/switch_button.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velvane {

namespace {

const QString startupKnown = QStringLiteral("开机启动");
const QString startupUnknown = QStringLiteral("开机启动（系统状态不可用）");

// One form row: at least 64 high, the label on the left, the control at the right end and a thin
// line in the divider colour along the bottom.
class SettingsRow : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(QRect(0, height() - 1, width(), 1), AppTheme::current().divider());
    }
};

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* button(const QString& objectName, const QString& text, const QString& icon,
                    const QString& variant, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    b->setProperty("variant", variant);
    if (!icon.isEmpty()) {
        b->setIcon(materialIcon(icon, IconTone::primary));
        b->setIconSize(QSize(AppTheme::iconSize, AppTheme::iconSize));
    }
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

SwitchButton* switchButton(const QString& objectName, const QString& accessibleName, QWidget* parent)
{
    auto* s = new SwitchButton(parent);
    s->setObjectName(objectName);
    s->setAccessibleName(accessibleName);
    return s;
}

} // namespace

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

void SettingsPage::_build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settings.scroll"));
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
    form->setMaximumWidth(formWidth);
    form->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    canvasLayout->addWidget(form, 1, Qt::AlignTop);
    canvasLayout->addStretch(0);
    scroll->setWidget(canvas);
    canvas->setAutoFillBackground(false);

    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 12, 24);
    column->setSpacing(0);
    auto heading = [&](const QString& text, bool first) {
        if (!first)
            column->addSpacing(28);
        QLabel* label = plainLabel(text, form);
        label->setFont(SettingsPageStyles::heading());
        column->addWidget(label);
        column->addSpacing(4);
    };
    auto* self = this;

    // Desktop and appearance.
    heading(QStringLiteral("桌面与外观"), true);
    _fit = new DropDown(form);
    _fit->setObjectName(QStringLiteral("settings.fit"));
    _fit->setAccessibleName(QStringLiteral("图片适配"));
    for (const FitMode& mode : fitModes())
        _fit->addItem(mode.label, mode.value);
    connect(_fit, &QComboBox::activated, this, [self](int index) {
        AppSettings::Patch patch;
        patch.fit = self->_fit->itemData(index).toString();
        self->_update(patch);
    });
    column->addWidget(_row(QStringLiteral("图片适配"), _fit));

    _dark = switchButton(QStringLiteral("settings.dark"), QStringLiteral("深色外观"), form);
    connect(_dark, &SwitchButton::requested, this, [self](bool value) {
        AppSettings::Patch patch;
        patch.dark = value;
        self->_update(patch);
    });
    column->addWidget(_row(QStringLiteral("深色外观"), _dark));

    _closeToTray =
        switchButton(QStringLiteral("settings.closeToTray"), QStringLiteral("关闭窗口后保留在托盘"), form);
    connect(_closeToTray, &SwitchButton::requested, this, [self](bool value) {
        AppSettings::Patch patch;
        patch.closeToTray = value;
        self->_update(patch);
    });
    column->addWidget(_row(QStringLiteral("关闭窗口后保留在托盘"), _closeToTray));

    _startup = switchButton(QStringLiteral("settings.startup"), startupKnown, form);
    connect(_startup, &SwitchButton::requested, this, [self](bool value) { self->_changeStartup(value); });
    column->addWidget(_row(startupUnknown, _startup, &_startupLabel));
    _startupLabel->setObjectName(QStringLiteral("settings.startupLabel"));

    // Automatic rotation.
    heading(QStringLiteral("自动轮换"), false);
    _rotationEnabled =
        switchButton(QStringLiteral("settings.rotationEnabled"), QStringLiteral("启用轮换"), form);
    connect(_rotationEnabled, &SwitchButton::requested, this, [self](bool value) {
        AppSettings::Patch patch;
        patch.rotationEnabled = value;
        self->_update(patch);
    });
    column->addWidget(_row(QStringLiteral("启用轮换"), _rotationEnabled));

    _rotationMinutes = new DropDown(form);
    _rotationMinutes->setObjectName(QStringLiteral("settings.rotationMinutes"));
    _rotationMinutes->setAccessibleName(QStringLiteral("更换间隔"));
    for (const RotationInterval& interval : rotationIntervals())
        _rotationMinutes->addItem(interval.label, interval.minutes);
    connect(_rotationMinutes, &QComboBox::activated, this, [self](int index) {
        AppSettings::Patch patch;
        patch.rotationMinutes = self->_rotationMinutes->itemData(index).toInt();
        self->_update(patch);
    });
    column->addWidget(_row(QStringLiteral("更换间隔"), _rotationMinutes));

    _rotationRandom =
        switchButton(QStringLiteral("settings.rotationRandom"), QStringLiteral("随机顺序"), form);
    connect(_rotationRandom, &SwitchButton::requested, this, [self](bool value) {
        AppSettings::Patch patch;
        patch.rotationRandom = value;
        self->_update(patch);
    });
    column->addWidget(_row(QStringLiteral("随机顺序"), _rotationRandom));

    // With several screens: each screen its own picture.
    _rotationPerScreen =
        switchButton(QStringLiteral("settings.rotationPerScreen"), QStringLiteral("不同图片"), form);
    connect(_rotationPerScreen, &SwitchButton::requested, this, [self](bool value) {
        AppSettings::Patch patch;
        patch.rotationPerScreen = value;
        self->_update(patch);
    });
    _rotationPerScreenRow = _row(QStringLiteral("不同图片"), _rotationPerScreen);
    column->addWidget(_rotationPerScreenRow);

    QLabel* scope = plainLabel(QStringLiteral("已下载与本地导入"), form);
    scope->setObjectName(QStringLiteral("settings.scope"));
    scope->setProperty("tone", QStringLiteral("variant"));
    column->addWidget(_row(QStringLiteral("图片范围"), scope));

    column->addSpacing(14);
    _next = button(QStringLiteral("settings.next"), QStringLiteral("立即换一张"), QStringLiteral("skip_next"),
                   QStringLiteral("outlined"), form);
    connect(_next, &QPushButton::clicked, this, [self] { self->_controller.nextWallpaper(); });
    column->addWidget(_next, 0, Qt::AlignLeft);

    // Files.
    heading(QStringLiteral("文件"), false);
    column->addSpacing(6);
    _directory = plainLabel(QString(), form);
    _directory->setObjectName(QStringLiteral("settings.downloadDirectory"));
    _directory->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _directory->setWordWrap(true);
    _directory->setProperty("tone", QStringLiteral("variant"));
    column->addWidget(_directory);
    column->addSpacing(12);
    auto* fileButtons = new QHBoxLayout;
    fileButtons->setSpacing(10);
    _changeDirectoryButton = button(QStringLiteral("settings.changeDirectory"), QStringLiteral("更改目录"),
                                    QStringLiteral("folder_open"), QStringLiteral("outlined"), form);
    connect(_changeDirectoryButton, &QPushButton::clicked, this,
            [self] { self->_guard(self->_changeDirectory()); });
    fileButtons->addWidget(_changeDirectoryButton);
    _openDirectory = button(QStringLiteral("settings.openDirectory"), QStringLiteral("打开目录"),
                            QStringLiteral("open_in_new"), QStringLiteral("outlined"), form);
    connect(_openDirectory, &QPushButton::clicked, this,
            [self] { self->_guard(self->_controller.openFolder(self->_shown.downloadDirectory())); });
    fileButtons->addWidget(_openDirectory);
    fileButtons->addStretch(1);
    column->addLayout(fileButtons);

    // About.
    heading(QStringLiteral("关于"), false);
    column->addSpacing(6);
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
    QPushButton* website = button(QStringLiteral("settings.website"), QStringLiteral("接口文档"),
                                  QStringLiteral("menu_book"), QStringLiteral("text"), form);
    connect(website, &QPushButton::clicked, this, [self] { self->_guard(self->_controller.openWebsite()); });
    aboutButtons->addWidget(website);
    QPushButton* licenses = button(QStringLiteral("settings.licenses"), QStringLiteral("开源许可"), QString(),
                                   QStringLiteral("text"), form);
    connect(licenses, &QPushButton::clicked, this, [self] {
        QDialog* dialog = createLicenseDialog(self);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
    aboutButtons->addWidget(licenses);
    aboutButtons->addStretch(1);
    column->addLayout(aboutButtons);
    column->addStretch(1);
}

void SettingsPage::_render()
{
    const WallpaperState& state = _controller.state();
    _shown = state.settings();
    const bool busy = state.busy();

    _fit->setCurrentIndex(_fit->findData(_shown.fit()));
    _fit->setEnabled(!busy);
    _dark->setChecked(_shown.dark());
    _closeToTray->setChecked(_shown.closeToTray());
    _startupLabel->setText(_startupEnabled ? startupKnown : startupUnknown);
    _startup->setChecked(_startupEnabled.value_or(false));
    _startup->setEnabled(_startupEnabled.has_value() && !_startupChanging);
    _rotationEnabled->setChecked(_shown.rotationEnabled());
    _rotationMinutes->setCurrentIndex(_rotationMinutes->findData(_shown.rotationMinutes()));
    _rotationRandom->setChecked(_shown.rotationRandom());
    _rotationPerScreen->setChecked(_shown.rotationPerScreen());
    _rotationPerScreenRow->setVisible(state.screens().size() > 1);
    _next->setEnabled(!busy);
    _directory->setText(_shown.downloadDirectory());
    _changeDirectoryButton->setEnabled(!busy);
}

void SettingsPage::_update(const AppSettings::Patch& patch)
{
    _controller.updateSettings(_shown.copyWith(patch));
}

QCoro::Task<> SettingsPage::_guard(QCoro::Task<> action)
{
    QPointer<SettingsPage> self(this);
    std::exception_ptr failure;
    try {
        co_await std::move(action);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    if (SnackBar* bar = SnackBar::of(self))
        bar->queueMessage(failureMessage(failure));
}

QCoro::Task<> SettingsPage::_readStartup()
{
    QPointer<SettingsPage> self(this);
    try {
        const bool enabled = co_await _controller.startupEnabled();
        if (!self)
            co_return;
        _startupEnabled = enabled;
        _render();
    } catch (...) {
        // An unknown state stays unknown; the row says so.
    }
}

QCoro::Task<> SettingsPage::_changeStartup(bool value)
{
    QPointer<SettingsPage> self(this);
    _startupChanging = true;
    _render();
    co_await _guard(_setStartupAndReadBack(value));
    if (!self)
        co_return;
    _startupChanging = false;
    _render();
}

QCoro::Task<> SettingsPage::_setStartupAndReadBack(bool value)
{
    QPointer<SettingsPage> self(this);
    co_await _controller.setStartup(value);
    if (!self)
        co_return;
    co_await _readStartup();
}

QCoro::Task<> SettingsPage::_changeDirectory()
{
    QPointer<SettingsPage> self(this);
    QPointer<WallpaperController> controller(&_controller);
    const std::optional<QString> chosen = co_await _controller.chooseDownloadDirectory();
    if (!chosen || !self || !controller)
        co_return;
    const std::optional<QString> bookmark = co_await controller->bookmarkFolder(*chosen);
    if (!controller)
        co_return;
    // The page may have gone while the bookmark was made; the choice still counts.
    const AppSettings base = self ? self->_shown : controller->state().settings();
    AppSettings::Patch patch;
    patch.downloadDirectory = *chosen;
    patch.downloadDirectoryBookmark = bookmark.value_or(QString());
    const AppSettings next = base.copyWith(patch);
    co_await controller->updateSettings(next);
}

QList<std::pair<QString, QString>> SettingsPage::licensedComponents()
{
    return {
        {QStringLiteral("Qt"), QStringLiteral("qt.txt")},
        {QStringLiteral("QCoro"), QStringLiteral("qcoro.txt")},
        {QStringLiteral("Noto Sans CJK"), QStringLiteral("noto-cjk.txt")},
        {QStringLiteral("Material Icons"), QStringLiteral("material-icons.txt")},
    };
}

QString SettingsPage::licenseDirectory()
{
    const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/data/licenses");
    if (QDir(installed).exists())
        return installed;
#ifdef VELVANE_SOURCE_DATA_DIR
    const QString source = QStringLiteral(VELVANE_SOURCE_DATA_DIR "/licenses");
    if (QDir(source).exists())
        return source;
#endif
    return installed;
}

QDialog* SettingsPage::createLicenseDialog(QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("licenseDialog"));
    dialog->setWindowTitle(QStringLiteral("Velvane"));
    dialog->resize(760, 500);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    QLabel* title = plainLabel(QStringLiteral("Velvane"), dialog);
    title->setFont(AppTheme::font(22, QFont::Bold));
    layout->addWidget(title);
    QLabel* subtitle = plainLabel(QStringLiteral("1.0.0 · 开源组件许可"), dialog);
    subtitle->setProperty("tone", QStringLiteral("variant"));
    layout->addWidget(subtitle);

    auto* body = new QHBoxLayout;
    body->setSpacing(16);
    auto* list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("licenseDialog.components"));
    list->setFixedWidth(200);
    list->setFrameShape(QFrame::NoFrame);
    auto* text = new QPlainTextEdit(dialog);
    text->setObjectName(QStringLiteral("licenseDialog.text"));
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    text->setFont(AppTheme::font(12));
    const QString directory = licenseDirectory();
    for (const auto& [name, file] : licensedComponents()) {
        QFile source(directory + QLatin1Char('/') + file);
        QString licence;
        if (source.open(QIODevice::ReadOnly))
            licence = QString::fromUtf8(source.readAll());
        else
            licence = QStringLiteral("许可文本缺失：") + QDir::toNativeSeparators(source.fileName());
        auto* item = new QListWidgetItem(name, list);
        item->setData(Qt::UserRole, licence);
        item->setSizeHint(QSize(180, 40));
    }
    QObject::connect(list, &QListWidget::currentItemChanged, text, [text](QListWidgetItem* item) {
        text->setPlainText(item ? item->data(Qt::UserRole).toString() : QString());
    });
    list->setCurrentRow(0);
    body->addWidget(list);
    body->addWidget(text, 1);
    layout->addLayout(body, 1);

    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* close = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("licenseDialog.close"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}

} // namespace velvane
