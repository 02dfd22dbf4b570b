/*
 * Derives the main page's text styles from AppTheme on every call and stores nothing, so a widget
 * styled earlier keeps its font until styled again.
 */
#include "ui/wallpaper_page_styles.h"

#include "ui/app_theme.h"

#include <QLabel>

namespace velvane {

QFont WallpaperPageStyles::heading()
{
    QFont font = AppTheme::headlineSmall();
    font.setWeight(QFont::Bold);
    return font;
}

QFont WallpaperPageStyles::caption()
{
    return AppTheme::bodySmall();
}

QColor WallpaperPageStyles::captionColor()
{
    return AppTheme::current().onSurfaceVariant();
}

void WallpaperPageStyles::applyCaption(QLabel* label)
{
    label->setFont(caption());
    // The colour goes through a dynamic property for the style sheet to match.
    label->setProperty("tone", QStringLiteral("variant"));
}

} // namespace velvane
