/*
 * Takes the theme's medium title font and returns a bold copy.
 */
#include "features/wallpapers/presentation/settings_page_styles.h"

#include "app/app_theme.h"

namespace velvane {

QFont SettingsPageStyles::heading()
{
    QFont font = AppTheme::titleMedium();
    font.setWeight(QFont::Bold);
    return font;
}

} // namespace velvane
