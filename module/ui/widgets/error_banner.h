#pragma once

#include <QFrame>

#include <optional>

class QLabel;
class QPushButton;

namespace velvane {

// The error banner: a full-width box in the error-container colour with an alert icon, the error
// text (font 12, plain text) and, where it is offered, the "重试" button. Hidden without an error.
//
// objectNames: "page.errorBanner" (this), "page.errorText", "page.retry".
class ErrorBanner : public QFrame
{
    Q_OBJECT
public:
    explicit ErrorBanner(QWidget* parent = nullptr);

    void setError(const std::optional<QString>& error, bool retryOffered, bool retryEnabled);

signals:
    void retryRequested();

private:
    QLabel* _text;
    QPushButton* _retry;
};

} // namespace velvane
