/*
 * Builds a yes/no panel and reports a yes through a callback. The buttons do not run the callback
 * themselves: each finishes the surrounding DialogHost with accepted or rejected. open() listens
 * for that host's finished signal and decides there whether the callback runs.
 */
#include "ui/widgets/remove_confirmation.h"

#include "ui/app_theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/dialog_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velvane {

RemoveConfirmation::RemoveConfirmation(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("removeConfirmation"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 18);
    layout->setSpacing(14);

    auto* title = new QLabel(QStringLiteral("移除这条记录？"), this);
    title->setObjectName(QStringLiteral("removeTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(AppTheme::font(20, QFont::DemiBold));
    auto* body = new QLabel(
        QStringLiteral("将同时移除这张图片的收藏与本地记录，不会删除原始文件或已导出的文件。"), this);
    body->setObjectName(QStringLiteral("removeBody"));
    body->setTextFormat(Qt::PlainText);
    // Wrapping makes the panel's height depend on its width, which sizeHint() takes into account.
    body->setWordWrap(true);
    body->setFont(AppTheme::font(14));
    body->setProperty("tone", QStringLiteral("variant"));

    QPushButton* cancel =
        makeButton(ButtonLook::text, QStringLiteral("cancelRemoveButton"), QStringLiteral("取消"), {}, this);
    QPushButton* confirm = makeButton(ButtonLook::filled, QStringLiteral("confirmRemoveButton"),
                                      QStringLiteral("移除"), {}, this);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);

    layout->addWidget(title);
    layout->addWidget(body);
    layout->addSpacing(6);
    layout->addLayout(buttons);

    // The host is looked up at the click because the constructor runs before open() passes the
    // panel to DialogHost::open(). With no host found, the click does nothing.
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (DialogHost* host = DialogHost::of(this))
            host->done(DialogHost::rejected);
    });
    connect(confirm, &QPushButton::clicked, this, [this] {
        if (DialogHost* host = DialogHost::of(this))
            host->done(DialogHost::accepted);
    });
}

// Fixes the width at 420 and asks the layout how high the wrapped text makes the panel at just
// that width. The layout's general hint is used only when no item's height depends on width.
QSize RemoveConfirmation::sizeHint() const
{
    const int width = 420;
    return {width,
            layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : layout()->sizeHint().height()};
}

DialogHost* RemoveConfirmation::open(QWidget* over, std::function<void()> onConfirmed)
{
    auto* panel = new RemoveConfirmation;
    DialogHost* host = DialogHost::open(over, panel, QSize(560, 400), false);
    // With host as the context object the connection ends when the host is destroyed. An empty
    // onConfirmed is checked for, since calling an empty std::function throws.
    QObject::connect(host, &DialogHost::finished, host, [onConfirmed = std::move(onConfirmed)](int result) {
        if (result == DialogHost::accepted && onConfirmed)
            onConfirmed();
    });
    return host;
}

} // namespace velvane
