/*
 * Paints either a filled fraction or a sweeping segment, depending on whether _value is set.
 * setValue(), showEvent() and hideEvent() all go through _sync(), which starts and stops the
 * endless _run; its ticks only request repaints, and paintEvent() reads the position from it.
 */
#include "features/wallpapers/presentation/widgets/linear_progress.h"

#include "app/app_theme.h"
#include "core/window_activity.h"

#include <QPainter>
#include <QVariantAnimation>

namespace velvane {

LinearProgress::LinearProgress(int thickness, QWidget* parent)
    : QWidget(parent), _thickness(thickness), _run(new QVariantAnimation(this))
{
    setFixedHeight(thickness);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _run->setStartValue(0.0);
    _run->setEndValue(1.0);
    _run->setDuration(1600);
    _run->setLoopCount(-1);
    connect(_run, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void LinearProgress::setValue(std::optional<double> value)
{
    // Clamped before the comparison, so 1.7 after 1.0 counts as unchanged.
    if (value)
        value = qBound(0.0, *value, 1.0);
    if (value == _value)
        return;
    _value = value;
    _sync();
    update();
}

void LinearProgress::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The pause binding is made on the first show only; showing again must not add another.
    if (!_bound) {
        _bound = true;
        WindowActivity::pauseWhileHidden(_run, this);
    }
    _sync();
}

void LinearProgress::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    _sync();
}

void LinearProgress::_sync()
{
    const bool wanted = !_value && isVisible();
    // Tested against Stopped, so a paused run is not restarted here but is still stopped when
    // unwanted.
    if (wanted && _run->state() == QAbstractAnimation::Stopped)
        _run->start();
    else if (!wanted && _run->state() != QAbstractAnimation::Stopped)
        _run->stop();
}

void LinearProgress::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const AppTheme& theme = AppTheme::current();
    QColor track = theme.primary();
    track.setAlphaF(0.18);
    painter.fillRect(rect(), track);
    const qreal w = width();
    if (_value) {
        painter.fillRect(QRectF(0, 0, w * *_value, height()), theme.primary());
        return;
    }
    // One segment sweeping across, a third of the width.
    const qreal t = _run->currentValue().toDouble();
    const qreal segment = w / 3;
    // Starts and ends just outside the bar: at width 300 the left edge goes from -100 to 300, and
    // is 100 halfway.
    const qreal left = -segment + t * (w + segment);
    painter.fillRect(QRectF(left, 0, segment, height()).intersected(QRectF(rect())), theme.primary());
}

} // namespace velvane
