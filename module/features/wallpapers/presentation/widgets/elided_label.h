#pragma once

#include <QLabel>

namespace velvane {

// One line of plain text cut with an ellipsis when it does not fit. text() is what is shown;
// fullText() (also the accessible name) is the whole text.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return _full; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _elide();

    QString _full;
};

} // namespace velvane
