/*
 * Draws one glyph in a fixed square, working out its colour from the tone at each paint. A label
 * that is disabled, itself or through its parent, gets the disabled form of that colour.
 */
#include "ui/widgets/icon_label.h"

#include "ui/app_theme.h"

#include <QPainter>

namespace velvane {

IconLabel::IconLabel(QString name, IconTone tone, int size, QWidget* parent)
    : QWidget(parent), _name(std::move(name)), _tone(tone), _size(size)
{
    setFixedSize(size, size);
}

void IconLabel::setIcon(QString name, IconTone tone)
{
    _name = std::move(name);
    _tone = tone;
    update();
}

void IconLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor color = IconFont::color(_tone, AppTheme::current());
    if (!isEnabled())
        color = AppTheme::disabled(color);
    IconFont::paint(painter, rect(), _name, color);
}

} // namespace velvane
