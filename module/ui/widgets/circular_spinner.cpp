/*
 * Draws a turning arc whose length swells and shrinks, driven by one looping animation from 0 to
 * 1. Each new value requests a repaint, and paintEvent derives both angles from the current value
 * alone. The animation runs from show to hide.
 */
#include "ui/widgets/circular_spinner.h"

#include "ui/app_theme.h"
#include "ui/window_activity.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace velvane {

CircularSpinner::CircularSpinner(int diameter, qreal stroke, QWidget* parent)
    : QWidget(parent), _stroke(stroke), _turn(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("spinner"));
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _turn->setStartValue(0.0);
    _turn->setEndValue(1.0);
    _turn->setDuration(1400);
    _turn->setLoopCount(-1);
    connect(_turn, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void CircularSpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events can repeat, so the pause binding is made just once.
    if (!_bound) {
        _bound = true;
        WindowActivity::pauseWhileHidden(_turn, this);
    }
    if (_turn->state() == QAbstractAnimation::Stopped)
        _turn->start();
}

void CircularSpinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    _turn->stop();
}

void CircularSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal t = _turn->currentValue().toDouble();
    QPen pen(AppTheme::current().primary(), _stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Half the stroke plus one pixel keeps the round-capped line inside the widget; a stroke of 2
    // gives an inset of 2.
    const qreal inset = _stroke / 2 + 1;
    const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // The arc grows and shrinks while it turns.
    const qreal sweep = 40 + 230 * (0.5 - 0.5 * std::cos(t * 2 * M_PI));
    // 720 degrees is two full turns, so the end of a loop meets its beginning. At t = 0.5 the
    // start is -360 and the sweep 270; at t = 0 and t = 1 the sweep is 40. drawArc takes
    // sixteenths of a degree, and negative values run clockwise.
    const qreal start = -t * 720;
    painter.drawArc(ring, int(start * 16), int(-sweep * 16));
}

} // namespace velvane
