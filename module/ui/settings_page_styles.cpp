/*
 * Makes the section heading font by changing the weight of a theme font.
 */
#include "ui/settings_page_styles.h"

#include "ui/app_theme.h"

namespace velvane {

QFont SettingsPageStyles::heading()
{
    QFont font = AppTheme::titleMedium();
    font.setWeight(QFont::Bold);
    return font;
}

} // namespace velvane
