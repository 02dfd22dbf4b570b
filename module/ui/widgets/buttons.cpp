/*
 * Builds the push and icon buttons, marking each with a `variant` property that a style sheet can
 * select on. makeButton creates a QPushButton and hands it to setUpButton, which in turn calls
 * setButtonIcon when a glyph is given; makeIconButton works alone on a QToolButton. The parent
 * passed in owns the new button.
 */
#include "ui/widgets/buttons.h"

#include "ui/app_theme.h"
#include "ui/icon_font.h"

#include <QPushButton>
#include <QToolButton>

namespace velvane {

namespace {

constexpr int buttonIconSize = 18;
// Added to the style's few pixels between icon and label, which a glyph filling its box (a book,
// a folder) would otherwise touch.
constexpr int iconLabelGap = 4;

} // namespace

void setButtonIcon(QPushButton* button, const QString& glyph, IconTone tone)
{
    // The box is wider than the glyph, 18 + 4 = 22 by 18 pixels, and the spare width becomes the
    // gap before the label.
    button->setIconSize(QSize(buttonIconSize + iconLabelGap, buttonIconSize));
    button->setIcon(IconFont::leadingIcon(glyph, tone));
}

void setUpButton(QPushButton* button, ButtonLook look, const QString& objectName, const QString& icon)
{
    button->setObjectName(objectName);
    switch (look) {
    case ButtonLook::outlined:
        button->setProperty("variant", QStringLiteral("outlined"));
        break;
    case ButtonLook::filled:
        button->setProperty("variant", QStringLiteral("filled"));
        break;
    case ButtonLook::text:
        button->setProperty("variant", QStringLiteral("text"));
        break;
    }
    // Square size for a button without a glyph; setButtonIcon below widens it to 22 by 18, so this
    // line must come first.
    button->setIconSize(QSize(buttonIconSize, buttonIconSize));
    if (!icon.isEmpty())
        setButtonIcon(button, icon, look == ButtonLook::filled ? IconTone::onPrimary : IconTone::primary);
    button->setCursor(Qt::PointingHandCursor);
}

QPushButton* makeButton(ButtonLook look, const QString& objectName, const QString& text, const QString& icon,
                        QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    setUpButton(button, look, objectName, icon);
    return button;
}

QToolButton* makeIconButton(const QString& objectName, const QString& icon, const QString& tip, bool outlined,
                            QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setProperty("variant", outlined ? QStringLiteral("outlinedIcon") : QStringLiteral("icon"));
    if (!icon.isEmpty())
        button->setIcon(materialIcon(icon));
    button->setIconSize(QSize(AppTheme::iconSize, AppTheme::iconSize));
    // An empty tip leaves both the tooltip and the accessible name unset.
    if (!tip.isEmpty()) {
        button->setToolTip(tip);
        button->setAccessibleName(tip);
    }
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace velvane
