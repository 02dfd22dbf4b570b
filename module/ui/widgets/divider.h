#pragma once

#include <QWidget>

namespace velvane {

// A one-pixel line in the theme's divider colour, horizontal or vertical.
class Divider : public QWidget
{
    Q_OBJECT
public:
    explicit Divider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace velvane
