#pragma once

#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace velvane {

// A thin horizontal progress bar in the theme's primary colour: a fraction 0 to 1, or an
// indeterminate sweep when no value is set. The sweep runs only while the bar is shown and the
// window is visible (WindowActivity).
class LinearProgress : public QWidget
{
    Q_OBJECT
public:
    explicit LinearProgress(int thickness = 3, QWidget* parent = nullptr);
    ~LinearProgress() override;

    // None for indeterminate.
    void setValue(std::optional<double> value);
    const std::optional<double>& value() const { return _value; }
    bool isAnimating() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _syncAnimation();

    std::optional<double> _value;
    QVariantAnimation* _sweep;
    bool _gated = false;
};

} // namespace velvane
