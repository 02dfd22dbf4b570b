/*
 * Fixes a widget at one pixel across its orientation, lets it expand along the other direction,
 * and fills it with the theme's divider colour at each paint.
 */
#include "ui/widgets/divider.h"

#include "ui/app_theme.h"

#include <QPainter>

namespace velvane {

Divider::Divider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent)
{
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void Divider::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), AppTheme::current().divider());
}

} // namespace velvane
