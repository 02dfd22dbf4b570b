/*
 * Shows one wallpaper large, with its facts, the state of the running operation and the buttons
 * that act on it, as the content of a dialog. Data goes round in a circle: a click calls the
 * controller, the controller signals stateChanged, and render() reads the whole state again and
 * updates the widgets. The wallpaper given at opening is kept as the key for looking up its
 * present version, and the buttons act on that version. The view itself keeps no record of an
 * operation being under way.
 */
#include "ui/widgets/wallpaper_detail.h"

#include "application/wallpaper_controller.h"
#include "ui/app_theme.h"
#include "ui/icon_font.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/dialog_host.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/linear_progress.h"
#include "ui/widgets/screen_choice_menu.h"
#include "ui/widgets/wallpaper_image.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace velvane {

namespace {

QLabel* plainLabel(const QString& name, QWidget* parent, int pixelSize, bool wrap)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Plain text keeps markup in titles, errors or source names from being interpreted; such text
    // appears literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setFont(AppTheme::font(pixelSize));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// The view is created without a parent and handed to the host. The close button later finds that
// host again through DialogHost::of(), so in a view used outside a host it does nothing.
DialogHost* WallpaperDetail::open(QWidget* over, WallpaperController& controller, Wallpaper wallpaper,
                                  ImageCache* cache)
{
    auto* detail = new WallpaperDetail(controller, std::move(wallpaper), cache);
    return DialogHost::open(over, detail, maximumContentSize(), true, 24);
}

// The parameter is moved from first, so _shown has to be copied from the member and not from the
// parameter. This relies on _wallpaper being declared before _shown.
WallpaperDetail::WallpaperDetail(WallpaperController& controller, Wallpaper wallpaper, ImageCache* cache,
                                 QWidget* parent)
    : QWidget(parent), _controller(&controller), _wallpaper(std::move(wallpaper)), _shown(_wallpaper)
{
    setObjectName(QStringLiteral("wallpaperDetail"));

    _title = new ElidedLabel(this);
    _title->setObjectName(QStringLiteral("previewTitle"));
    _title->setFont(AppTheme::font(16, QFont::DemiBold));
    _close = makeIconButton(QStringLiteral("closePreviewButton"), QStringLiteral("close"),
                            QStringLiteral("关闭预览"), false, this);

    _image = new WallpaperImage(this, cache);
    _image->setObjectName(QStringLiteral("previewImage"));
    _image->setFit(WallpaperImage::Fit::contain);
    _image->setLarge(true);
    _image->setBackdrop(QColor::fromRgba(backdropColor));
    _image->setRadii(6, 6);
    _image->setCursor(Qt::ArrowCursor);
    _image->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    _progress = new LinearProgress(3, this);
    _progress->setObjectName(QStringLiteral("previewProgress"));

    auto* info = new QWidget(this);
    info->setObjectName(QStringLiteral("previewInfo"));
    auto* infoFlow = new FlowLayout(18, 4, info);
    _source = plainLabel(QStringLiteral("previewSource"), info, 13, false);
    _dimensions = plainLabel(QStringLiteral("previewDimensions"), info, 13, false);
    _storage = plainLabel(QStringLiteral("previewStorage"), info, 13, false);
    for (QLabel* label : {_source, _dimensions, _storage}) {
        label->setProperty("tone", QStringLiteral("variant"));
        infoFlow->addWidget(label);
    }

    _license = plainLabel(QStringLiteral("licenseNotice"), this, 12, true);
    _license->setText(QStringLiteral("接口未提供作者与逐图许可，商用或再分发前请确认授权。"));
    _license->setProperty("tone", QStringLiteral("variant"));
    _error = plainLabel(QStringLiteral("previewError"), this, 13, true);
    _message = plainLabel(QStringLiteral("previewMessage"), this, 13, true);

    auto* actions = new QWidget(this);
    actions->setObjectName(QStringLiteral("previewActions"));
    auto* actionFlow = new FlowLayout(10, 8, actions);
    _use = makeButton(ButtonLook::filled, QStringLiteral("previewUseButton"), QStringLiteral("设为桌面壁纸"),
                      QStringLiteral("wallpaper"), actions);
    // Wide enough for its label and for the operation texts shown in its place: the buttons after
    // it stay where they are when it reads "正在下载".
    _use->ensurePolished();
    // The button is polished first so that the style's font and padding are already in the size
    // hint. It has to be measured here, while it carries its full label, because render() may
    // replace the text at once.
    _use->setMinimumWidth(_use->sizeHint().width());
    _download = makeButton(ButtonLook::outlined, QStringLiteral("previewDownloadButton"),
                           QStringLiteral("下载"), QStringLiteral("download"), actions);
    _favorite = makeButton(ButtonLook::outlined, QStringLiteral("previewFavoriteButton"), {}, {}, actions);
    _cancel = makeButton(ButtonLook::text, QStringLiteral("previewCancelButton"), QStringLiteral("取消"), {},
                         actions);
    for (QPushButton* b : {_use, _download, _favorite, _cancel})
        actionFlow->addWidget(b);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(_title, 1);
    titleRow->addWidget(_close);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 14, 20, 20);
    layout->setSpacing(10);
    layout->addLayout(titleRow);
    layout->addWidget(_image, 1);
    layout->addWidget(_progress);
    layout->addWidget(info);
    // The bar and the two status lines keep their room while hidden, so the picture above them
    // keeps its size when they come and go.
    for (QWidget* steady :
         {static_cast<QWidget*>(_progress), static_cast<QWidget*>(_error), static_cast<QWidget*>(_message)}) {
        // Only these three keep their place. The licence line does not, so when it is hidden for
        // an imported wallpaper its height goes to the picture, the one item in the column with a
        // stretch.
        QSizePolicy policy = steady->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        steady->setSizePolicy(policy);
    }
    layout->addWidget(_license);
    layout->addWidget(_error);
    layout->addWidget(_message);
    layout->addSpacing(2);
    layout->addWidget(actions);

    connect(_close, &QToolButton::clicked, this, [this] {
        if (DialogHost* host = DialogHost::of(this))
            host->reject();
    });
    // Each action acts on the version shown at the time of the click.
    connect(_use, &QPushButton::clicked, this, [this] {
        if (!_controller)
            return;
        const QList<ScreenChoice> choices = screenChoices(_controller->state().screens());
        if (choices.isEmpty()) {
            _controller->useWallpaper(_shown);
            return;
        }
        // The screen menu is answered some time after this handler has returned, when the dialog
        // may be closed or the controller gone. The guarded pointers turn the choice into nothing
        // in that case. Since _shown is read through self, the choice applies to the version shown
        // when the screen is picked, not when the menu was opened.
        QPointer<WallpaperController> controller = _controller;
        QPointer<WallpaperDetail> self(this);
        popUpScreenChoices(_use, choices, [controller, self](WallpaperTarget target) {
            if (controller && self)
                controller->useWallpaper(self->_shown, {.target = target});
        });
    });
    connect(_download, &QPushButton::clicked, this, [this] {
        // Downloading takes the same route through the controller as setting the wallpaper, told
        // apart only by the export_ option, so both are disabled together while an operation runs.
        if (_controller)
            _controller->useWallpaper(_shown, {.export_ = true});
    });
    connect(_favorite, &QPushButton::clicked, this, [this] {
        if (_controller)
            _controller->toggleFavorite(_shown);
    });
    connect(_cancel, &QPushButton::clicked, this, [this] {
        if (_controller)
            _controller->cancelOperation();
    });
    connect(&controller, &WallpaperController::stateChanged, this, &WallpaperDetail::render);
    // The first rendering has to come last, as it touches the widgets created above. It also fills
    // the texts that were left empty, such as the label and icon of the favourite button.
    render();
}

void WallpaperDetail::render()
{
    if (!_controller)
        return;
    const WallpaperState& state = _controller->state();
    // The lookup starts from the wallpaper given at opening each time, not from the last result,
    // so the view stays on the same entry however often the state changes. The texts and button
    // states below must come after it, since they read _shown.
    _shown = state.resolve(_wallpaper);
    const bool busy = state.busy();

    _title->setText(_shown.name());
    _image->setWallpaper(_shown);
    _progress->setVisible(busy);
    _progress->setValue(state.progress());

    _source->setText(QStringLiteral("来源  ") + _shown.sourceLabel());
    _dimensions->setText(_shown.dimensions());
    _storage->setText(_shown.localPath() ? QStringLiteral("已保存本地") : QStringLiteral("在线图片"));
    _license->setVisible(!_shown.imported());
    _error->setVisible(state.error().has_value());
    // An absent error or message also empties its label, so no old text is left behind in the
    // hidden line.
    _error->setText(state.error().value_or(QString()));
    _message->setVisible(state.message().has_value());
    _message->setText(state.message().value_or(QString()));

    // While busy, the set button doubles as the status display: it shows the operation's text and
    // cannot be clicked, and cancel appears. The favourite button stays enabled, so marking a
    // favourite does not have to wait for a download.
    _use->setText(busy ? state.operation() : QStringLiteral("设为桌面壁纸"));
    _use->setEnabled(!busy);
    _download->setEnabled(!busy);
    _favorite->setText(_shown.favorite() ? QStringLiteral("已收藏") : QStringLiteral("收藏"));
    setButtonIcon(_favorite,
                  _shown.favorite() ? QStringLiteral("favorite") : QStringLiteral("favorite_border"),
                  _shown.favorite() ? IconTone::favorite : IconTone::primary);
    _cancel->setVisible(busy);
    _applyColors();
}

// Gives the error line the theme's error colour through a style sheet. Setting a sheet can itself
// cause style change events, so the flag stops a nested call, and the comparison avoids restyling
// the label on each state change when the colour is the same.
void WallpaperDetail::_applyColors()
{
    if (_applying)
        return;
    _applying = true;
    const QString sheet =
        QStringLiteral("color: ") + AppTheme::css(AppTheme::current().error()) + QLatin1Char(';');
    if (_error->styleSheet() != sheet)
        _error->setStyleSheet(sheet);
    _applying = false;
}

// A theme switch need not come with a controller signal, so the colour is also refreshed on
// palette and style changes. The other widgets' texts are left to render().
void WallpaperDetail::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        _applyColors();
}

} // namespace velvane
