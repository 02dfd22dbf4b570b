#pragma once

#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace velvane {

// A thin horizontal progress bar in the primary colour: a fraction 0..1, or an indeterminate run
// when there is none. The run animates only while the bar is on screen and the window is shown.
class LinearProgress : public QWidget
{
    Q_OBJECT
public:
    explicit LinearProgress(int thickness, QWidget* parent = nullptr);

    void setValue(std::optional<double> value);
    const std::optional<double>& value() const { return _value; }
    bool indeterminate() const { return !_value.has_value(); }

    QSize sizeHint() const override { return {120, _thickness}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _sync();

    int _thickness;
    std::optional<double> _value;
    QVariantAnimation* _run;
    bool _bound = false;
};

} // namespace velvane
