/*
 * Draws a two-state switch from the current theme and turns a click into a request instead of a
 * change. The click handler emits requested() with the opposite value, and the owner answers with
 * setChecked(), which triggers the repaint. Until then the old state stays on screen, so a refused
 * change needs no undoing.
 */
#include "ui/widgets/switch_button.h"

#include "ui/app_theme.h"

#include <QPainter>

namespace velvane {

SwitchButton::SwitchButton(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // nextCheckState() is overridden to do nothing, so isChecked() still gives the old value here.
    // With the default override the negation would ask for the state just left.
    connect(this, &QAbstractButton::clicked, this, [this] { emit requested(!isChecked()); });
}

QSize SwitchButton::sizeHint() const
{
    return {52, 32};
}

void SwitchButton::paintEvent(QPaintEvent*)
{
    const AppTheme& theme = AppTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track =
        QRectF(QPointF(0, 0), QSizeF(52, 32)).translated((width() - 52) / 2.0, (height() - 32) / 2.0);
    const bool on = isChecked();
    const bool enabled = isEnabled();
    QColor trackColor, border, thumb;
    if (on) {
        trackColor = enabled ? theme.primary() : AppTheme::disabled(theme.onSurface());
        trackColor.setAlphaF(enabled ? 1.0f : 0.12f);
        border = Qt::transparent;
        thumb = enabled ? theme.onPrimary() : theme.surface();
    } else {
        trackColor = enabled ? theme.surfaceContainerHighest() : Qt::transparent;
        border = enabled ? theme.outline() : AppTheme::disabled(theme.onSurface());
        if (!enabled)
            border.setAlphaF(0.12f);
        thumb = enabled ? theme.outline() : AppTheme::disabled(theme.onSurface());
    }
    painter.setPen(border == Qt::transparent ? QPen(Qt::NoPen) : QPen(border, 2));
    painter.setBrush(trackColor);
    // The 2 pixel pen is centred on its path, so insetting by 1 keeps the outline within 52 by 32.
    // The remaining height of 30 makes a radius of 15 a full half circle.
    painter.drawRoundedRect(track.adjusted(1, 1, -1, -1), 15, 15);
    const qreal diameter = on || isDown() ? 24 : 16;
    // At the size hint the thumb's centre is at x 36 when on and x 16 when off.
    const QPointF centre(on ? track.right() - 16 : track.left() + 16, track.center().y());
    painter.setPen(Qt::NoPen);
    painter.setBrush(thumb);
    painter.drawEllipse(centre, diameter / 2, diameter / 2);
    if (hasFocus()) {
        QColor ring = theme.primary();
        ring.setAlphaF(0.3f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), 17, 17);
    }
}

} // namespace velvane
