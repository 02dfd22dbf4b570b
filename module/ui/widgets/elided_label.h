#pragma once

#include <QLabel>

namespace velvane {

// A one-line plain-text label that cuts its text with an ellipsis when it does not fit.
// text() is the full text; the ellipsis is only drawn.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    // Whether the text is cut at the current width.
    bool isElided() const;
    // The text as drawn at the current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The shown text for the text and width it was measured at: measured once, not on every
    // repaint, and measuring is about half the cost of painting one.
    mutable QString _shown;
    mutable QString _shownOf;
    mutable int _shownWidth = -1;
};

} // namespace velvane
