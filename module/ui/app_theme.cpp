/*
 * Holds the light and dark colour sets and turns the chosen one into the application's look.
 * make() fills the colours, and apply() stores the theme as the current one, then derives the
 * font, palette and style sheet from it. Widgets that paint themselves read the same colours
 * through current(), so custom painting and styled widgets agree. The palette covers what the
 * style draws by itself; the sheet adds shapes, spacing and the variants selected by widget
 * properties.
 */
#include "ui/app_theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace velvane {

namespace {

// Reads 0xAARRGGBB with its alpha byte, which QColor's plain QRgb constructor would ignore.
// 0xFF117D71 gives the opaque colour 17, 125, 113.
QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

QColor withAlpha(QColor color, double opacity)
{
    // Scales the alpha the colour already has instead of replacing it: a colour at 0.5 given
    // opacity 0.5 ends at 0.25.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

// `over` blended onto `base` at `opacity`, opaque result (for hover and pressed layers).
QColor blend(const QColor& base, const QColor& over, double opacity)
{
    // Linear step from a to b, rounded. The light primary's red, 17, moved 0.08 of the way to 255
    // is 17 + 19.04, so 36. The alpha of both inputs is ignored.
    auto mix = [opacity](int a, int b) { return qRound(a + (b - a) * opacity); };
    return QColor(mix(base.red(), over.red()), mix(base.green(), over.green()),
                  mix(base.blue(), over.blue()));
}

AppTheme& currentTheme()
{
    // Light until apply() is first called, so current() is usable before any theme has been
    // applied.
    static AppTheme theme = AppTheme::make(false);
    return theme;
}

} // namespace

// Builds a theme without touching the current one; it takes effect only through apply(). Both
// branches set the same roles, and a new role needs a value in each, since nothing is carried over
// from one set to the other.
AppTheme AppTheme::make(bool dark)
{
    AppTheme theme;
    theme._dark = dark;
    Colors& c = theme._c;
    if (!dark) {
        c.primary = argb(0xFF117D71);
        c.onPrimary = argb(0xFFFFFFFF);
        c.primaryContainer = argb(0xFF9EF2E4);
        c.onPrimaryContainer = argb(0xFF005048);
        c.secondaryContainer = argb(0xFFCCE8E2);
        c.onSecondaryContainer = argb(0xFF334B47);
        c.error = argb(0xFFBA1A1A);
        c.onError = argb(0xFFFFFFFF);
        c.errorContainer = argb(0xFFFFDAD6);
        c.onErrorContainer = argb(0xFF93000A);
        // Surfaces are lighter than the page background in both themes, white on 0xFFF5F7F7 here
        // and 0xFF202323 on 0xFF181B1B in the dark set, so cards and fields stand out the same
        // way.
        c.surface = argb(0xFFFFFFFF);
        c.onSurface = argb(0xFF161D1B);
        c.onSurfaceVariant = argb(0xFF3F4947);
        c.surfaceContainerLow = argb(0xFFEFF5F2);
        c.surfaceContainer = argb(0xFFE9EFED);
        c.surfaceContainerHigh = argb(0xFFE3EAE7);
        c.surfaceContainerHighest = argb(0xFFDDE4E1);
        c.outline = argb(0xFF6F7977);
        c.outlineVariant = argb(0xFFBEC9C6);
        c.inverseSurface = argb(0xFF2B3230);
        c.inverseOnSurface = argb(0xFFECF2EF);
        c.inversePrimary = argb(0xFF82D5C8);
        c.scrim = argb(0xFF000000);
        c.pageBackground = argb(0xFFF5F7F7);
        c.divider = argb(0xFFE4E9E7);
    } else {
        c.primary = argb(0xFF79D6BE);
        c.onPrimary = argb(0xFF003731);
        // The primary, secondary and error containers use the light set's pairs with fill and ink
        // exchanged: 0xFF005048 is the ink on the light primary container and the fill here.
        // Change such a pair in both branches.
        c.primaryContainer = argb(0xFF005048);
        c.onPrimaryContainer = argb(0xFF9EF2E4);
        c.secondaryContainer = argb(0xFF334B47);
        c.onSecondaryContainer = argb(0xFFCCE8E2);
        c.error = argb(0xFFFFB4AB);
        c.onError = argb(0xFF690005);
        c.errorContainer = argb(0xFF93000A);
        c.onErrorContainer = argb(0xFFFFDAD6);
        c.surface = argb(0xFF202323);
        c.onSurface = argb(0xFFDDE4E1);
        c.onSurfaceVariant = argb(0xFFBEC9C6);
        c.surfaceContainerLow = argb(0xFF161D1B);
        c.surfaceContainer = argb(0xFF1A211F);
        c.surfaceContainerHigh = argb(0xFF252B2A);
        c.surfaceContainerHighest = argb(0xFF303635);
        c.outline = argb(0xFF899390);
        c.outlineVariant = argb(0xFF3F4947);
        c.inverseSurface = argb(0xFFDDE4E1);
        c.inverseOnSurface = argb(0xFF2B3230);
        c.inversePrimary = argb(0xFF006A60);
        c.scrim = argb(0xFF000000);
        c.pageBackground = argb(0xFF181B1B);
        c.divider = argb(0xFF363C3B);
    }
    return theme;
}

// Returns a reference to the one shared object that apply() overwrites in place. A held reference
// therefore shows the new theme after a switch, while colours copied out of it keep their old
// values.
const AppTheme& AppTheme::current()
{
    return currentTheme();
}

void AppTheme::apply() const
{
    // Stored before the application is touched, so code that runs during the style, font or
    // palette changes below already reads the new colours. It is also stored when there is no
    // QApplication, where the function then stops.
    currentTheme() = *this;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    // The style is settled before the font, palette and sheet because switching styles can reset
    // the application palette. The name is compared without regard to case, and if the factory
    // returns null the present style stays. QApplication takes ownership of the new one.
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) {
        if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
            QApplication::setStyle(fusion);
    }
    QApplication::setFont(font(14));
    QApplication::setPalette(palette());
    app->setStyleSheet(styleSheet());
}

QColor AppTheme::currentEntryBackground() const
{
    // The light theme uses a tint of its own, much paler than its primary container (0xFF9EF2E4);
    // the dark theme takes the container colour as it is.
    return _dark ? _c.primaryContainer : argb(0xFFDEEFEB);
}

QColor AppTheme::disabled(const QColor& color)
{
    // Keeps 38 percent of the colour's own alpha, so an opaque ink ends at about 97 of 255 and
    // lets the background show through.
    return withAlpha(color, 0.38);
}

QStringList AppTheme::fontFamilies()
{
    // Tried in order, so the first installed family that has a glyph supplies it. The generic name
    // comes last as the fallback.
    return {QStringLiteral("Microsoft YaHei"), QStringLiteral("PingFang SC"),
            QStringLiteral("Noto Sans CJK SC"), QStringLiteral("sans-serif")};
}

QFont AppTheme::font(int pixelSize, QFont::Weight weight)
{
    QFont f;
    f.setFamilies(fontFamilies());
    // Sized in pixels, not points, so text keeps its proportion to the pixel heights and paddings
    // in styleSheet() whatever the screen's logical DPI.
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

QString AppTheme::css(const QColor& color)
{
    // Alpha is written as an integer from 0 to 255, which Qt style sheets accept, unlike the 0 to
    // 1 of web CSS. The light onSurface passed through disabled() becomes "rgba(22, 29, 27, 97)".
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QPalette AppTheme::palette() const
{
    QPalette p;
    // Writes one colour to all three groups. Inactive matches Active, so a window does not change
    // colour when it loses focus.
    auto all = [&p](QPalette::ColorRole role, const QColor& color) {
        p.setColor(QPalette::Active, role, color);
        p.setColor(QPalette::Inactive, role, color);
        p.setColor(QPalette::Disabled, role, color);
    };
    all(QPalette::Window, _c.pageBackground);
    all(QPalette::WindowText, _c.onSurface);
    all(QPalette::Base, _c.surface);
    all(QPalette::AlternateBase, _c.surfaceContainerLow);
    all(QPalette::Text, _c.onSurface);
    all(QPalette::PlaceholderText, _c.onSurfaceVariant);
    all(QPalette::Button, _c.surface);
    all(QPalette::ButtonText, _c.onSurface);
    all(QPalette::BrightText, _c.onError);
    all(QPalette::Highlight, _c.primary);
    all(QPalette::HighlightedText, _c.onPrimary);
    all(QPalette::Link, _c.primary);
    all(QPalette::LinkVisited, _c.primary);
    all(QPalette::ToolTipBase, _c.inverseSurface);
    all(QPalette::ToolTipText, _c.inverseOnSurface);
    all(QPalette::Light, _c.surfaceContainerLow);
    all(QPalette::Midlight, _c.surfaceContainer);
    all(QPalette::Mid, _c.outlineVariant);
    all(QPalette::Dark, _c.outline);
    all(QPalette::Shadow, withAlpha(_c.scrim, 0.3));
    // The disabled overrides must come after the all() calls, which would otherwise overwrite them
    // with the normal colours. Roles not listed here, such as links and placeholder text, look the
    // same when disabled.
    const QColor disabledText = disabled(_c.onSurface);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, withAlpha(_c.onSurface, 0.12));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, disabledText);
    return p;
}

// Builds the whole sheet as one string for apply(). Rules with a bracketed property match widgets
// carrying that property. Qt evaluates them when a widget is polished, so changing a property such
// as "focused" on a live widget needs a repolish before the look follows.
QString AppTheme::styleSheet() const
{
    const QString primary = css(_c.primary);
    const QString onPrimary = css(_c.onPrimary);
    const QString surface = css(_c.surface);
    const QString onSurface = css(_c.onSurface);
    const QString onSurfaceVariant = css(_c.onSurfaceVariant);
    const QString outline = css(_c.outline);
    const QString outlineVariant = css(_c.outlineVariant);
    const QString disabledText = css(disabled(_c.onSurface));
    const QString disabledFill = css(withAlpha(_c.onSurface, 0.12));
    // The hover and pressed layers are translucent, so one value works over whatever background
    // lies behind a flat button or list item. Pressed is the stronger of the two, 12 percent
    // against 8.
    const QString hover = css(withAlpha(_c.onSurface, 0.08));
    const QString pressed = css(withAlpha(_c.onSurface, 0.12));
    const QString primaryHover = css(withAlpha(_c.primary, 0.08));
    const QString primaryPressed = css(withAlpha(_c.primary, 0.12));
    // Filled buttons need opaque results. The state's background replaces the button's fill, so a
    // translucent layer would show the parent instead of the primary colour. In the light theme
    // hover becomes 36, 135, 124.
    const QString filledHover = css(blend(_c.primary, _c.onPrimary, 0.08));
    const QString filledPressed = css(blend(_c.primary, _c.onPrimary, 0.12));

    // Each arg() call fills the lowest-numbered markers still left, so the arguments must follow
    // the marker numbers, not their position in the text. The colour strings contain no percent
    // sign and cannot be mistaken for markers by a later call. In the line edit rule the focus
    // border grows from 1 to 2 pixels while the padding drops by 1, which keeps the text still.
    QString s;
    // Text fields: dense, filled with the surface, 14 inside, outlined with radius 8.
    s += QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
                        " padding: %5px; selection-background-color: %6; selection-color: %7; }"
                        "QLineEdit:focus { border: 2px solid %6; padding: %8px; }"
                        "QLineEdit:disabled { color: %9; }")
             .arg(surface, onSurface, outlineVariant)
             .arg(textFieldRadius)
             .arg(textFieldPadding - 6) // Qt adds its own frame and text margins.
             .arg(primary, onPrimary)
             .arg(textFieldPadding - 7)
             .arg(disabledText);

    // A composite field (icon, borderless line edit, button) drawn as one text field.
    s += QStringLiteral(
             "QFrame[surface=\"field\"] { background: %1; border: 1px solid %2; border-radius: %3px; }"
             "QFrame[surface=\"field\"][focused=\"true\"] { border: 2px solid %4; }"
             "QLineEdit[embedded=\"true\"], QLineEdit[embedded=\"true\"]:focus { background: transparent;"
             " border: none; padding: 0px; }")
             .arg(surface, outlineVariant)
             .arg(textFieldRadius)
             .arg(primary);

    // Buttons. Outlined is the default look of a push button.
    s += QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                        " border-radius: %3px; padding: 0px 16px; min-height: 40px; min-width: 12px; }"
                        "QPushButton:hover { background: %4; }"
                        "QPushButton:pressed { background: %5; }"
                        "QPushButton:disabled { color: %6; border-color: %7; }")
             .arg(primary, outline)
             .arg(outlinedButtonRadius)
             .arg(primaryHover, primaryPressed, disabledText, disabledFill);
    // Variants come after the plain button rules: a property selector and a state selector weigh
    // the same, so the later rule wins. That is why this variant restates its hover, pressed and
    // disabled backgrounds. Minimum height and width still come from the plain rule. Pressed
    // follows hover because both match while the mouse button is down.
    s += QStringLiteral("QPushButton[variant=\"filled\"] { background: %1; color: %2; border: none;"
                        " border-radius: %3px; padding: 0px 20px; }"
                        "QPushButton[variant=\"filled\"]:hover { background: %4; }"
                        "QPushButton[variant=\"filled\"]:pressed { background: %5; }"
                        "QPushButton[variant=\"filled\"]:disabled { background: %6; color: %7; }")
             .arg(primary, onPrimary)
             .arg(filledButtonRadius)
             .arg(filledHover, filledPressed, disabledFill, disabledText);
    // Only the disabled state is restated. The fill set here also outranks the earlier plain hover
    // and pressed rules, so it stays the same in those states. Radius and padding are inherited
    // from the plain button.
    s += QStringLiteral("QPushButton[variant=\"tonal\"] { background: %1; color: %2; border: none; }"
                        "QPushButton[variant=\"tonal\"]:disabled { background: %3; color: %4; }")
             .arg(css(_c.secondaryContainer), css(_c.onSecondaryContainer), disabledFill, disabledText);
    // The disabled rule repeats the transparent background, so a disabled text button shows only
    // faded ink and no grey fill. Its minimum height is 36 instead of the plain button's 40.
    s += QStringLiteral("QPushButton[variant=\"text\"] { background: transparent; color: %1; border: none;"
                        " padding: 0px 12px; min-height: 36px; }"
                        "QPushButton[variant=\"text\"]:hover { background: %2; }"
                        "QPushButton[variant=\"text\"]:pressed { background: %3; }"
                        "QPushButton[variant=\"text\"]:disabled { background: transparent; color: %4; }")
             .arg(primary, primaryHover, primaryPressed, disabledText);
    // Category chips: 32 high, label 12, selected chips in the secondary container, no check mark.
    s += QStringLiteral("QPushButton[variant=\"chip\"] { background: transparent; color: %1;"
                        " border: 1px solid %2; border-radius: 8px; padding: 0px 12px; min-height: 30px;"
                        " max-height: 32px; font-size: 12px; }"
                        "QPushButton[variant=\"chip\"]:hover { background: %3; }"
                        "QPushButton[variant=\"chip\"]:checked { background: %4; color: %5;"
                        " border-color: %4; }")
             .arg(onSurfaceVariant, outlineVariant, hover, css(_c.secondaryContainer),
                  css(_c.onSecondaryContainer));

    // Icon buttons: at least 42 x 42, round.
    s += QStringLiteral("QToolButton { background: transparent; color: %1; border: none; border-radius: 21px;"
                        " min-width: 42px; min-height: 42px; }"
                        "QToolButton:hover { background: %2; }"
                        "QToolButton:pressed { background: %3; }"
                        "QToolButton[variant=\"outlinedIcon\"] { border: 1px solid %4; }"
                        "QToolButton[variant=\"outlinedIcon\"]:disabled { border-color: %5; }"
                        "QToolButton[size=\"toolbar\"] { border-radius: 24px; }"
                        "QToolButton[variant=\"menu\"] { border: 1px solid %4; border-radius: %6px;"
                        " padding: 0px 10px; }"
                        "QToolButton[variant=\"menu\"]::menu-indicator { image: none; width: 0px; }")
             .arg(onSurfaceVariant, hover, pressed, outlineVariant, disabledFill)
             .arg(outlinedButtonRadius);

    // Drop-downs: the list opens below the box and looks like the menus (items 48 high on the
    // container colour, the hovered item tinted, no box around the current one).
    s += QStringLiteral(
             "QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
             " padding: 6px 36px 6px 12px; min-height: 26px; min-width: 72px; combobox-popup: 0; }"
             "QComboBox:disabled { color: %4; border-color: %5; }"
             "QComboBox::drop-down { border: none; width: 32px; }"
             "QComboBox::down-arrow { image: none; width: 0px; height: 0px; }"
             "QComboBox QFrame { background: %6; border: 1px solid %3; border-radius: 4px; }"
             "QComboBox QAbstractItemView { background: %6; color: %2; border: none;"
             " outline: none; padding: 6px 0px; }"
             "QComboBox QAbstractItemView::item { min-height: 48px; padding: 0px 16px; border: none; }"
             "QComboBox QAbstractItemView::item:hover, QComboBox QAbstractItemView::item:selected {"
             " background: %7; color: %2; }")
             .arg(surface, onSurface, outlineVariant, disabledText, disabledFill, css(_c.surfaceContainer),
                  hover);

    // Lists of choices (the licence page's components): rounded items, the chosen one in the
    // secondary container with its own ink, readable in both themes.
    s += QStringLiteral(
             "QListWidget[surface=\"choices\"] { background: transparent; border: none; outline: none; }"
             "QListWidget[surface=\"choices\"]::item { color: %1; padding: 0px 12px; border: none;"
             " border-radius: 8px; }"
             "QListWidget[surface=\"choices\"]::item:hover { background: %2; }"
             "QListWidget[surface=\"choices\"]::item:selected { background: %3; color: %4; }")
             .arg(onSurface, hover, css(_c.secondaryContainer), css(_c.onSecondaryContainer));

    // Menus: items 48 high.
    s += QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; border-radius: 4px;"
                        " padding: 6px 0px; }"
                        "QMenu::item { padding: 0px 28px 0px 16px; min-height: 48px; min-width: 140px; }"
                        "QMenu::item:selected { background: %4; }"
                        "QMenu::item:checked { color: %5; }"
                        "QMenu::item:disabled { color: %6; }"
                        "QMenu::indicator { width: 0px; height: 0px; }"
                        "QMenu::icon { padding-left: 16px; }"
                        "QMenu::separator { height: 1px; background: %3; margin: 6px 0px; }")
             .arg(css(_c.surfaceContainer), onSurface, outlineVariant, hover, primary, disabledText);

    // Uses the same inverse pair as the palette's tooltip roles, giving dark tips in the light
    // theme and light tips in the dark one. Change both places together.
    s += QStringLiteral("QToolTip { background: %1; color: %2; border: none; border-radius: 4px;"
                        " padding: 4px 8px; font-size: 12px; }")
             .arg(css(_c.inverseSurface), css(_c.inverseOnSurface));

    // Slim scroll bars.
    s += QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
                        "QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }"
                        "QScrollBar::handle { background: %1; border-radius: 3px; }"
                        "QScrollBar::handle:vertical { min-height: 32px; }"
                        "QScrollBar::handle:horizontal { min-width: 32px; }"
                        "QScrollBar::handle:hover { background: %2; }"
                        "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }"
                        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"
                        "QScrollArea { background: transparent; border: none; }")
             .arg(outlineVariant, outline);

    // Dialogs: on the surface colour.
    s += QStringLiteral("QDialog { background: %1; }").arg(surface);

    // Panels.
    s += QStringLiteral(
             "QFrame[surface=\"card\"] { background: %1; border: 1px solid %2; border-radius: %3px; }"
             "QFrame[surface=\"panel\"] { background: %1; }"
             "QFrame[surface=\"banner\"] { background: %4; border: none; border-radius: 8px; }")
             .arg(surface, outlineVariant)
             .arg(cardRadius)
             .arg(css(_c.errorContainer));

    // The error tone takes the ink meant for the error container, which is the fill of the
    // "banner" frame above, and not the plain error colour.
    s += QStringLiteral("QLabel[tone=\"variant\"] { color: %1; }"
                        "QLabel[tone=\"error\"] { color: %2; }"
                        "QLabel[tone=\"primary\"] { color: %3; }")
             .arg(onSurfaceVariant, css(_c.onErrorContainer), primary);
    // Matched by object name, so renaming that label loses the colour. A name selector also
    // outweighs the tone rules, whatever their order.
    s += QStringLiteral("QLabel#snackBarText { color: %1; }").arg(css(_c.inverseOnSurface));
    return s;
}

} // namespace velvane
