#pragma once

#include <QColor>
#include <QFont>

class QLabel;

namespace velvane {

// Text styles of the main page, from the theme in use.
class WallpaperPageStyles
{
public:
    // The header title: the theme's small headline at weight 700, no letter spacing.
    static QFont heading();
    // The operation text and the item count: small body text...
    static QFont caption();
    // ...in the on-surface-variant colour.
    static QColor captionColor();
    // Gives `label` the caption font and colour.
    static void applyCaption(QLabel* label);
};

} // namespace velvane
