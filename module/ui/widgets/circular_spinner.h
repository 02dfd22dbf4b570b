#pragma once

#include <QWidget>

class QVariantAnimation;

namespace velvane {

// A small indeterminate circular spinner in the primary colour.
class CircularSpinner : public QWidget
{
    Q_OBJECT
public:
    explicit CircularSpinner(int diameter = 28, qreal stroke = 2, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal _stroke;
    QVariantAnimation* _turn;
    bool _bound = false;
};

} // namespace velvane
