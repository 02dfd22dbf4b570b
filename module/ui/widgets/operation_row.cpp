/*
 * Puts an operation's text, its progress bar and a cancel button in one row. setOperation() hands
 * the text and the optional fraction to the two child widgets, which hold them. A click on the
 * button only emits cancelRequested(), so ending the operation is up to the receiver.
 */
#include "ui/widgets/operation_row.h"

#include "ui/wallpaper_page_styles.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/linear_progress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace velvane {

OperationRow::OperationRow(QWidget* parent)
    : QWidget(parent), _text(new QLabel(this)), _progress(new LinearProgress(3, this))
{
    setObjectName(QStringLiteral("page.progressRow"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    _text->setObjectName(QStringLiteral("page.operation"));
    // Without this the label would guess the format, and text that looks like markup would be
    // rendered as such.
    _text->setTextFormat(Qt::PlainText);
    WallpaperPageStyles::applyCaption(_text);
    layout->addWidget(_text);
    _progress->setObjectName(QStringLiteral("page.progress"));
    // The stretch gives the bar the width that the text and the button leave over.
    layout->addWidget(_progress, 1);
    QToolButton* cancel = makeIconButton(QStringLiteral("page.cancel"), QStringLiteral("close"),
                                         QStringLiteral("取消当前操作"), false, this);
    connect(cancel, &QToolButton::clicked, this, &OperationRow::cancelRequested);
    layout->addWidget(cancel);
}

void OperationRow::setOperation(const QString& text, std::optional<double> progress)
{
    _text->setText(text);
    _progress->setValue(progress);
}

} // namespace velvane
