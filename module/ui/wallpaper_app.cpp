/*
 * Hosts the wallpaper page as the root widget and switches the theme. A state change whose dark
 * setting differs from _dark leads to _applyTheme, which takes a picture of the old look, applies
 * the new theme beneath it and lets an animation fade the picture out. The picture must be taken
 * before the theme is applied.
 */
#include "ui/wallpaper_app.h"

#include "application/wallpaper_controller.h"
#include "ui/app_theme.h"
#include "ui/wallpaper_page.h"
#include "ui/window_activity.h"

#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace velvane {

namespace {

// A picture of the old look laid over the window and faded out.
class FadeOverlay : public QWidget
{
public:
    explicit FadeOverlay(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("themeFade"));
        // Clicks during the fade reach the page underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

    void start(QPixmap picture)
    {
        _picture = std::move(picture);
        _opacity = 1.0;
        setGeometry(parentWidget()->rect());
        show();
        raise();
    }

    void setOpacity(qreal opacity)
    {
        _opacity = opacity;
        update();
    }

    void finish()
    {
        hide();
        _picture = QPixmap();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setOpacity(_opacity);
        painter.drawPixmap(0, 0, _picture);
    }

private:
    QPixmap _picture;
    qreal _opacity = 1.0;
};

} // namespace

WallpaperApp::WallpaperApp(WallpaperController& controller, WindowActivity& windowVisible, QWidget* parent)
    : QWidget(parent), _controller(controller), _windowVisible(windowVisible),
      _dark(_controller.state().settings().dark())
{
    setObjectName(QStringLiteral("wallpaperApp"));
    setWindowTitle(QStringLiteral("Velvane"));
    _windowVisible.attachTo(this);
    // Comes before the page is made, so its widgets are built with the theme already in place.
    AppTheme::make(_dark).apply();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _page = new WallpaperPage(controller, this);
    layout->addWidget(_page);

    _fadeOverlay = new FadeOverlay(this);
    _fade = new QVariantAnimation(this);
    _fade->setObjectName(QStringLiteral("themeFadeAnimation"));
    _fade->setDuration(themeFadeDuration);
    _fade->setStartValue(1.0);
    _fade->setEndValue(0.0);
    connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        static_cast<FadeOverlay*>(_fadeOverlay)->setOpacity(value.toDouble());
    });
    // Hides the overlay and frees its picture at the end. Qt does not emit finished when an
    // animation is stopped halfway, so _applyTheme calls finish itself.
    connect(_fade, &QVariantAnimation::finished, this,
            [this] { static_cast<FadeOverlay*>(_fadeOverlay)->finish(); });
    WindowActivity::pauseWhileHidden(_fade, this);

    connect(&_controller, &WallpaperController::stateChanged, this, &WallpaperApp::_onStateChanged);
}

WallpaperApp::~WallpaperApp() = default;

bool WallpaperApp::isFading() const
{
    // A fade paused with its window hidden still counts.
    return _fade->state() != QAbstractAnimation::Stopped;
}

void WallpaperApp::_onStateChanged()
{
    const bool dark = _controller.state().settings().dark();
    if (dark != _dark)
        _applyTheme(dark);
}

void WallpaperApp::_applyTheme(bool dark)
{
    _dark = dark;
    auto* overlay = static_cast<FadeOverlay*>(_fadeOverlay);
    // A fade still running is ended first; otherwise its half-transparent overlay would be part of
    // the new picture.
    _fade->stop();
    overlay->finish();
    // Fade only what is on screen; a hidden window just takes the new look.
    const bool fade = isVisible() && _windowVisible.visible() && !size().isEmpty();
    QPixmap before;
    if (fade)
        before = grab();
    AppTheme::make(dark).apply();
    if (fade) {
        overlay->start(std::move(before));
        _fade->start();
    }
    // Sent once the theme is applied, which is at the start of a fade and not at its end.
    emit themeApplied(dark);
}

} // namespace velvane
