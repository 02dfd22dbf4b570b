/*
 * Paints a thin rounded bar that either fills to a fraction or sweeps a segment along the track.
 * The optional value picks the mode, and _syncAnimation() alone starts or stops the sweep, judging
 * by that value and the widget's visibility. Setting a value, showing and hiding therefore all end
 * in a call to it. The running animation does no drawing: each step asks for a repaint, and
 * paintEvent() reads its current value.
 */
#include "ui/widgets/linear_progress.h"

#include "ui/app_theme.h"
#include "ui/window_activity.h"

#include <QPainter>
#include <QVariantAnimation>

namespace velvane {

LinearProgress::LinearProgress(int thickness, QWidget* parent)
    : QWidget(parent), _sweep(new QVariantAnimation(this))
{
    setFixedHeight(thickness);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _sweep->setStartValue(0.0);
    _sweep->setEndValue(1.0);
    _sweep->setDuration(1600);
    _sweep->setLoopCount(-1);
    connect(_sweep, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

LinearProgress::~LinearProgress() = default;

void LinearProgress::setValue(std::optional<double> value)
{
    // Clamped before the comparison, so 1.2 after 1.0 counts as no change and costs no repaint.
    if (value)
        value = qBound(0.0, *value, 1.0);
    if (_value == value)
        return;
    _value = value;
    _syncAnimation();
    update();
}

bool LinearProgress::isAnimating() const
{
    return _sweep->state() == QAbstractAnimation::Running;
}

QSize LinearProgress::sizeHint() const
{
    return {120, height()};
}

void LinearProgress::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // _gated stays false while of() gives null, so the next show tries again. Once it is true, the
    // pause is not registered a second time.
    if (!_gated) {
        WindowActivity::pauseWhileHidden(_sweep, this);
        _gated = WindowActivity::of(this) != nullptr;
    }
    _syncAnimation();
}

void LinearProgress::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    _syncAnimation();
}

void LinearProgress::_syncAnimation()
{
    const bool wanted = !_value && isVisible();
    // Tested against Stopped, not Running, so that a paused sweep is not started again from here
    // while its pause lasts.
    if (wanted && _sweep->state() == QAbstractAnimation::Stopped)
        _sweep->start();
    else if (!wanted && _sweep->state() != QAbstractAnimation::Stopped)
        _sweep->stop();
}

void LinearProgress::paintEvent(QPaintEvent*)
{
    const AppTheme& theme = AppTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = rect();
    const qreal radius = track.height() / 2.0;
    QColor trackColor = theme.primary();
    trackColor.setAlphaF(0.18f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, radius, radius);
    painter.setBrush(theme.primary());
    if (_value) {
        QRectF bar = track;
        bar.setWidth(track.width() * *_value);
        painter.drawRoundedRect(bar, radius, radius);
        return;
    }
    // A segment a third of the width sweeping from left to right.
    const qreal t = _sweep->currentValue().toDouble();
    const qreal segment = track.width() / 3.0;
    // With a track 120 wide the segment is 40 and left runs from -40 to 120. At t = 0.125 left is
    // -20, and clipping to the track leaves a bar from 0 to 20.
    const qreal left = -segment + t * (track.width() + segment);
    QRectF bar(qMax(0.0, left), 0, qMin(track.width(), left + segment) - qMax(0.0, left), track.height());
    if (bar.width() > 0)
        painter.drawRoundedRect(bar, radius, radius);
}

} // namespace velvane
