#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <optional>

class QPainter;
class QRect;

namespace velvane {

class AppTheme;

// Which theme colour an icon takes. Resolved against AppTheme::current() every time the icon
// is painted, so icons follow a theme switch without being rebuilt.
enum class IconTone {
    standard,           // on-surface-variant, the theme's icon colour
    onSurface,          //
    primary,            //
    onPrimary,          // on a primary-coloured background
    onPrimaryContainer, //
    onErrorContainer,   // on the error banner
    error,              //
    favorite,           // the rose favourite colour
    inverse,            // on an inverse-surface background (snack bar)
};

// The one icon set of the program: glyphs of the Material Icons font, named as in the font's
// ligature names ("search", "refresh", "favorite_border", ...).
//
// The font is loaded once, on first use, from data/fonts/MaterialIcons-Regular.ttf beside the
// program or the system's fonts-material-design-icons-iconfont file; without it icons are empty.
// Disabled icons (QIcon::Disabled) are drawn at the 38 % opacity of disabled content.
//
// Usage: button->setIcon(materialIcon("refresh")); button->setIconSize(QSize(AppTheme::iconSize,
// AppTheme::iconSize)); for custom painting IconFont::paint(painter, rect, "wallpaper", colour).
class IconFont
{
public:
    // The loaded font's family name, empty when the font is not available.
    static QString family();
    static bool available() { return !family().isEmpty(); }
    // The font's glyph for `name`, or none for a name the program does not know.
    static std::optional<char32_t> codepoint(const QString& name);
    // Every name known to the program (add entries to the table in icon_font.cpp as needed;
    // codepoints are in the package's scss/_variables.scss).
    static QStringList names();
    // The icon font at `pixelSize`.
    static QFont font(int pixelSize);
    static QColor color(IconTone tone, const AppTheme& theme);

    // An icon drawing `name` in `tone` of the theme in use at paint time.
    static QIcon icon(const QString& name, IconTone tone = IconTone::standard);
    // The same, drawn in the square at the left of a wider box: the rest of the box is free room
    // (a push button's gap between its icon and its label).
    static QIcon leadingIcon(const QString& name, IconTone tone);
    // An icon drawing `name` in a fixed colour.
    static QIcon icon(const QString& name, const QColor& color);
    // `name` drawn centred in a square of `size` logical pixels.
    static QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0);
    // `name` drawn centred in `rect`, as large as the shorter side.
    static void paint(QPainter& painter, const QRect& rect, const QString& name, const QColor& color);
};

inline QIcon materialIcon(const QString& name, IconTone tone = IconTone::standard)
{
    return IconFont::icon(name, tone);
}

inline QIcon materialIcon(const QString& name, const QColor& color)
{
    return IconFont::icon(name, color);
}

} // namespace velvane
