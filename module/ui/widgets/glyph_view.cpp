/*
 * Draws one glyph in a fixed square and picks its colour at each paint, so tones follow the
 * current theme. The setters only store a value and schedule a repaint.
 */
#include "ui/widgets/glyph_view.h"

#include "ui/app_theme.h"

#include <QPainter>

namespace velvane {

GlyphView::GlyphView(QString name, int size, IconTone tone, QWidget* parent)
    : QWidget(parent), _name(std::move(name)), _size(size), _tone(tone)
{
    setFixedSize(size, size);
    // Mouse events go to whatever lies beneath, so a glyph on a clickable parent does not take its
    // clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

GlyphView::GlyphView(QString name, int size, QColor color, QWidget* parent)
    : QWidget(parent), _name(std::move(name)), _size(size), _color(std::move(color))
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GlyphView::setGlyph(const QString& name)
{
    if (_name == name)
        return;
    _name = name;
    update();
}

void GlyphView::setColor(const QColor& color)
{
    _color = color;
    update();
}

void GlyphView::setOutlineTone(bool outline)
{
    _outline = outline;
    update();
}

void GlyphView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const AppTheme& theme = AppTheme::current();
    // A valid fixed colour beats the outline colour, which beats the tone. Setting an invalid
    // QColor brings the other two back.
    const QColor color = _color.isValid() ? _color
                         : _outline       ? theme.outline()
                                          : IconFont::color(_tone, theme);
    IconFont::paint(painter, rect(), _name, color);
}

} // namespace velvane
