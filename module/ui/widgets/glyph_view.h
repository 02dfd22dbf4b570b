#pragma once

#include "ui/icon_font.h"

#include <QColor>
#include <QWidget>

namespace velvane {

// One icon-font glyph, painted in a theme tone (resolved at paint time) or a fixed colour.
class GlyphView : public QWidget
{
    Q_OBJECT
public:
    GlyphView(QString name, int size, IconTone tone, QWidget* parent = nullptr);
    GlyphView(QString name, int size, QColor color, QWidget* parent = nullptr);

    void setGlyph(const QString& name);
    const QString& glyph() const { return _name; }
    void setColor(const QColor& color);
    // An outline-coloured glyph (the theme's outline role) instead of a tone.
    void setOutlineTone(bool outline);

    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _name;
    int _size;
    IconTone _tone = IconTone::standard;
    QColor _color;
    bool _outline = false;
};

} // namespace velvane
