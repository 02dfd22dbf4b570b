#pragma once

#include <QFrame>

#include <optional>

class QLabel;
class QPushButton;

namespace velvane {

// The error banner: a full-width box in the error-container colour with an alert icon, the error
// text (font 12, plain text) and, where it is offered, the "重试" button. Without an error it shows
// the standing notice (damaged data kept aside) with "知道了"; hidden when there is neither.
//
// objectNames: "page.errorBanner" (this), "page.errorText", "page.retry", "page.dismissNotice".
class ErrorBanner : public QFrame
{
    Q_OBJECT
public:
    explicit ErrorBanner(QWidget* parent = nullptr);

    void setError(const std::optional<QString>& error, bool retryOffered, bool retryEnabled,
                  const QString& notice = {});

signals:
    void retryRequested();
    void noticeDismissed();

private:
    QLabel* _text;
    QPushButton* _retry;
    QPushButton* _dismiss;
};

} // namespace velvane
