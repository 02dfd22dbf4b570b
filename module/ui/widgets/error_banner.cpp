/*
 * Builds one row of icon, stretching text and two buttons, and lets setError() choose what the row
 * shows. Clicks are passed on as the banner's own signals. The banner does not hide itself on a
 * click; it stays as it is until setError() is called again.
 */
#include "ui/widgets/error_banner.h"

#include "ui/app_theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/icon_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace velvane {

ErrorBanner::ErrorBanner(QWidget* parent)
    : QFrame(parent), _text(new QLabel(this)),
      _retry(makeButton(ButtonLook::text, QStringLiteral("page.retry"), QStringLiteral("重试"), {}, this)),
      _dismiss(makeButton(ButtonLook::text, QStringLiteral("page.dismissNotice"), QStringLiteral("知道了"),
                          {}, this))
{
    setObjectName(QStringLiteral("page.errorBanner"));
    setProperty("surface", QStringLiteral("banner"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 6, 8, 6);
    layout->setSpacing(10);
    layout->addWidget(new IconLabel(QStringLiteral("error_outline"), IconTone::onErrorContainer, 20, this));
    _text->setObjectName(QStringLiteral("page.errorText"));
    _text->setTextFormat(Qt::PlainText);
    _text->setWordWrap(true);
    _text->setFont(AppTheme::font(12));
    _text->setProperty("tone", QStringLiteral("error"));
    _text->setMinimumHeight(32);
    layout->addWidget(_text, 1);
    connect(_retry, &QPushButton::clicked, this, &ErrorBanner::retryRequested);
    layout->addWidget(_retry);
    connect(_dismiss, &QPushButton::clicked, this, &ErrorBanner::noticeDismissed);
    layout->addWidget(_dismiss);
}

void ErrorBanner::setError(const std::optional<QString>& error, bool retryOffered, bool retryEnabled,
                           const QString& notice)
{
    // An error wins: when both are given, the notice text and its button stay hidden.
    const bool showsNotice = !error && !notice.isEmpty();
    setVisible(error || showsNotice);
    // Without an error this is the notice. If that is empty too, the banner is already hidden, so
    // the blank text does not show.
    _text->setText(error.value_or(notice));
    _retry->setVisible(!showsNotice && retryOffered);
    // Offered but not enabled leaves the button in place, greyed out.
    _retry->setEnabled(retryEnabled);
    _dismiss->setVisible(showsNotice);
}

} // namespace velvane
