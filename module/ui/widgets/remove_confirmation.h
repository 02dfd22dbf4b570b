#pragma once

#include <QWidget>

#include <functional>

namespace velvane {

class DialogHost;

// "移除这条记录？": "取消" answers no, "移除" answers yes; closing it any other way is no.
class RemoveConfirmation : public QWidget
{
    Q_OBJECT
public:
    // Opens the confirmation over the window of `over`; `onConfirmed` runs only on "移除".
    static DialogHost* open(QWidget* over, std::function<void()> onConfirmed);

    QSize sizeHint() const override;

private:
    explicit RemoveConfirmation(QWidget* parent = nullptr);
};

} // namespace velvane
