#pragma once

#include <QComboBox>

namespace velvane {

// A drop-down in the theme: the style sheet draws the box, this draws the chevron glyph.
class DropDown : public QComboBox
{
    Q_OBJECT
public:
    explicit DropDown(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace velvane
