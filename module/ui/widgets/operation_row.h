#pragma once

#include <QWidget>

#include <optional>

class QLabel;

namespace velvane {

class LinearProgress;

// The progress row of a running operation: its text (caption style), a bar 3 high that shows the
// progress when known and sweeps when not, and the cancel button.
//
// objectNames: "page.progressRow" (this), "page.operation", "page.progress", "page.cancel".
class OperationRow : public QWidget
{
    Q_OBJECT
public:
    explicit OperationRow(QWidget* parent = nullptr);

    void setOperation(const QString& text, std::optional<double> progress);

signals:
    void cancelRequested();

private:
    QLabel* _text;
    LinearProgress* _progress;
};

} // namespace velvane
