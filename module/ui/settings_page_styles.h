#pragma once

#include <QFont>

namespace velvane {

// Text styles of the settings page.
class SettingsPageStyles
{
public:
    // Section headings: the theme's medium title at weight 700.
    static QFont heading();
};

} // namespace velvane
