#pragma once

#include <QAbstractButton>

namespace velvane {

// An on/off switch drawn in the theme. It holds no pending value: clicking it does not flip it,
// it emits requested() with the opposite of what it shows, and whoever owns the value sets it
// back with setChecked() once the change has been made.
class SwitchButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit SwitchButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;

signals:
    void requested(bool value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}
    void checkStateSet() override { update(); }
};

} // namespace velvane
