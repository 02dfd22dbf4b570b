#pragma once

#include "ui/icon_font.h"

#include <QWidget>

namespace velvane {

// A glyph of the icon font in a theme tone, drawn at paint time (so it follows the theme).
class IconLabel : public QWidget
{
    Q_OBJECT
public:
    IconLabel(QString name, IconTone tone, int size, QWidget* parent = nullptr);

    void setIcon(QString name, IconTone tone);
    const QString& iconName() const { return _name; }

    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _name;
    IconTone _tone;
    int _size;
};

} // namespace velvane
