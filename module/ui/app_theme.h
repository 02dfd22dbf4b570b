#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QSize>
#include <QString>
#include <QStringList>

class QWidget;

namespace velvane {

// The application's look: a light and a dark theme built from one seed colour.
//
// AppTheme::make(dark) returns a complete theme value: a QPalette, a Qt style sheet for the
// application, and the named colours, sizes, radii and fonts that custom-painted widgets use.
// WallpaperApp applies one of the two with apply(); widgets read the theme in use through
// AppTheme::current() when they paint (the icon engine does the same), so a theme switch only
// needs a repaint, which applying the palette triggers.
//
// Style-sheet hooks for widgets (set with QWidget::setProperty before the widget is shown):
//   QPushButton  property "variant": "filled", "outlined", "text", "chip" (checkable category chip),
//                "tonal" (secondary container). Without a variant a push button looks outlined.
//   QToolButton  property "variant": "icon" (42 x 42, round, no frame) or "outlinedIcon" (42 x 42,
//                round, thin outline); "menu" for the outlined box with text used as a menu button.
//   QFrame       property "surface": "card" (surface, outline-variant border, radius 8),
//                "field" (a text field made of parts; property "focused" true draws the focus
//                border; its QLineEdit carries property "embedded" true),
//                "banner" (error container, radius 8), "panel" (surface, no border).
//   QLabel       property "tone": "variant" (on-surface-variant), "error" (on-error-container),
//                "primary".
class AppTheme
{
public:
    // The light theme when `dark` is false, the dark one when true.
    static AppTheme make(bool dark = false);

    // The theme applied last with apply(); the light theme before any.
    static const AppTheme& current();
    // Makes this the theme in use: application palette, font and style sheet (on the Fusion
    // style) and current(). Every widget repaints.
    void apply() const;

    bool dark() const { return _dark; }
    QPalette palette() const;
    QString styleSheet() const;

    // Colours. The page background, divider, primary and surface are fixed by the theme; the
    // other roles come from the Material 3 scheme generated from the seed 0xFF117D71.
    QColor seed() const { return QColor::fromRgba(0xFF117D71); }
    QColor primary() const { return _c.primary; }
    QColor onPrimary() const { return _c.onPrimary; }
    QColor primaryContainer() const { return _c.primaryContainer; }
    QColor onPrimaryContainer() const { return _c.onPrimaryContainer; }
    QColor secondaryContainer() const { return _c.secondaryContainer; }
    QColor onSecondaryContainer() const { return _c.onSecondaryContainer; }
    QColor error() const { return _c.error; }
    QColor onError() const { return _c.onError; }
    QColor errorContainer() const { return _c.errorContainer; }
    QColor onErrorContainer() const { return _c.onErrorContainer; }
    QColor surface() const { return _c.surface; }
    QColor onSurface() const { return _c.onSurface; }
    QColor onSurfaceVariant() const { return _c.onSurfaceVariant; }
    QColor surfaceContainerLow() const { return _c.surfaceContainerLow; }
    QColor surfaceContainer() const { return _c.surfaceContainer; }
    QColor surfaceContainerHigh() const { return _c.surfaceContainerHigh; }
    QColor surfaceContainerHighest() const { return _c.surfaceContainerHighest; }
    QColor outline() const { return _c.outline; }
    QColor outlineVariant() const { return _c.outlineVariant; }
    QColor inverseSurface() const { return _c.inverseSurface; }
    QColor inverseOnSurface() const { return _c.inverseOnSurface; }
    QColor inversePrimary() const { return _c.inversePrimary; }
    QColor scrim() const { return _c.scrim; }
    QColor pageBackground() const { return _c.pageBackground; }
    QColor divider() const { return _c.divider; }
    // Icons: on-surface-variant.
    QColor iconColor() const { return _c.onSurfaceVariant; }
    // The sidebar's current entry: 0xFFDEEFEB in light, primary container in dark.
    QColor currentEntryBackground() const;
    // The favourite heart: rose 0xFFC34F69 in both themes.
    QColor favorite() const { return QColor::fromRgba(0xFFC34F69); }
    // `color` at the 38 % opacity Material uses for disabled content.
    static QColor disabled(const QColor& color);

    // Sizes and radii, in logical pixels.
    static constexpr int iconSize = 19;
    static constexpr int textFieldPadding = 14;
    static constexpr int textFieldRadius = 8;
    static constexpr int filledButtonRadius = 6;
    static constexpr int outlinedButtonRadius = 6;
    static QSize outlinedButtonMinimumSize() { return {44, 42}; }
    static QSize iconButtonMinimumSize() { return {42, 42}; }
    static constexpr int dialogRadius = 8;
    static constexpr int cardRadius = 8;

    // Fonts: "Microsoft YaHei", "PingFang SC", "Noto Sans CJK SC", "sans-serif" in that order.
    static QStringList fontFamilies();
    // The interface font at `pixelSize` and `weight`.
    static QFont font(int pixelSize = 14, QFont::Weight weight = QFont::Normal);
    // Type scale of the design system (pixel sizes): headline small 24, title large 22, title
    // medium 16 (medium weight), body large 16, body medium 14, body small 12, label large 14.
    static QFont headlineSmall() { return font(24); }
    static QFont titleMedium() { return font(16, QFont::Medium); }
    static QFont bodyMedium() { return font(14); }
    static QFont bodySmall() { return font(12); }

    // "#AARRGGBB"-free CSS form of a colour, with alpha: "rgba(r, g, b, a)".
    static QString css(const QColor& color);

private:
    struct Colors
    {
        QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
        QColor secondaryContainer, onSecondaryContainer;
        QColor error, onError, errorContainer, onErrorContainer;
        QColor surface, onSurface, onSurfaceVariant;
        QColor surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
        QColor outline, outlineVariant;
        QColor inverseSurface, inverseOnSurface, inversePrimary, scrim;
        QColor pageBackground, divider;
    };

    bool _dark = false;
    Colors _c;
};

} // namespace velvane
