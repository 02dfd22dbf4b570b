/*
 * Lets QComboBox paint itself first and then draws the glyph on top, so the order inside
 * paintEvent() matters.
 */
#include "ui/widgets/drop_down.h"

#include "ui/app_theme.h"
#include "ui/icon_font.h"

#include <QPainter>
#include <QStyledItemDelegate>

namespace velvane {

DropDown::DropDown(QWidget* parent) : QComboBox(parent)
{
    setCursor(Qt::PointingHandCursor);
    // The style sheet's item rules apply to a styled delegate only.
    setItemDelegate(new QStyledItemDelegate(this));
}

void DropDown::paintEvent(QPaintEvent* event)
{
    QComboBox::paintEvent(event);
    QPainter painter(this);
    QColor color = AppTheme::current().onSurfaceVariant();
    if (!isEnabled())
        color = AppTheme::disabled(color);
    // The glyph keeps 8 pixels from the right edge: in a 160 by 40 box it lands at x 132, y 10.
    const int side = 20;
    IconFont::paint(painter, QRect(width() - side - 8, (height() - side) / 2, side, side),
                    QStringLiteral("expand_more"), color);
}

} // namespace velvane
