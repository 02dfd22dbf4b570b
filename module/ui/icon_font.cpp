/*
 * Turns icon names into QIcons, pixmaps or direct painting by drawing glyphs of an icon font as
 * text. A name is looked up in a fixed table for its code point, and an icon engine keeps the
 * resulting one-character string with a tone or a fixed colour. Each paint works out the colour
 * anew, then copies a cached pixmap of the glyph or draws it directly. The font family is looked
 * up once, on first use, and that answer is kept, so the QGuiApplication has to exist before
 * anything here asks for the font.
 */
#include "ui/icon_font.h"

#include "domain/logging.h"
#include "ui/app_theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QThread>
#include <QtDebug>

namespace velvane {

namespace {

// Built on the first call and then shared by reference, so lookups copy nothing. The names are
// matched exactly, including case. All codes lie in Unicode's private use area, so they mean
// something only in the icon font.
const QHash<QString, char32_t>& codepoints()
{
    static const QHash<QString, char32_t> table = [] {
        const std::pair<const char*, char32_t> entries[] = {
            {"add", 0xe145},
            {"add_photo_alternate", 0xe43e},
            {"apps", 0xe5c3},
            {"arrow_back", 0xe5c4},
            {"arrow_forward", 0xe5c8},
            {"aspect_ratio", 0xe85b},
            {"auto_awesome", 0xe65f},
            {"block", 0xe14b},
            {"broken_image", 0xe3ad},
            {"cancel", 0xe5c9},
            {"category", 0xe574},
            {"check", 0xe5ca},
            {"check_circle", 0xe86c},
            {"chevron_left", 0xe5cb},
            {"chevron_right", 0xe5cc},
            {"close", 0xe5cd},
            {"cloud_download", 0xe2c0},
            {"cloud_off", 0xe2c1},
            {"collections", 0xe3b6},
            {"content_copy", 0xe14d},
            {"dark_mode", 0xe51c},
            {"delete", 0xe872},
            {"delete_outline", 0xe92e},
            {"description", 0xe873},
            {"desktop_windows", 0xe30c},
            {"download", 0xf090},
            {"download_done", 0xf091},
            {"error", 0xe000},
            {"error_outline", 0xe001},
            {"expand_less", 0xe5ce},
            {"expand_more", 0xe5cf},
            {"explore", 0xe87a},
            {"favorite", 0xe87d},
            {"favorite_border", 0xe87e},
            {"file_download", 0xe2c4},
            {"file_upload", 0xe2c6},
            {"folder", 0xe2c7},
            {"folder_open", 0xe2c8},
            {"fullscreen", 0xe5d0},
            {"grid_view", 0xe9b0},
            {"hide_image", 0xf022},
            {"history", 0xe889},
            {"hourglass_empty", 0xe88b},
            {"image", 0xe3f4},
            {"image_not_supported", 0xf116},
            {"image_search", 0xe43f},
            {"info", 0xe88e},
            {"info_outline", 0xe88f},
            {"landscape", 0xe3f7},
            {"light_mode", 0xe518},
            {"link", 0xe157},
            {"menu_book", 0xea19},
            {"monitor", 0xef5b},
            {"more_horiz", 0xe5d3},
            {"more_vert", 0xe5d4},
            {"open_in_full", 0xf1ce},
            {"open_in_new", 0xe89e},
            {"palette", 0xe40a},
            {"pause", 0xe034},
            {"pause_circle", 0xe1a2},
            {"photo", 0xe410},
            {"photo_library", 0xe413},
            {"play_arrow", 0xe037},
            {"play_circle", 0xe1c4},
            {"public", 0xe80b},
            {"refresh", 0xe5d5},
            {"replay", 0xe042},
            {"restart_alt", 0xf053},
            {"schedule", 0xe8b5},
            {"search", 0xe8b6},
            {"search_off", 0xea76},
            {"settings", 0xe8b8},
            {"shuffle", 0xe043},
            {"skip_next", 0xe044},
            {"source", 0xf1c4},
            {"sync", 0xe627},
            {"timer", 0xe425},
            {"tune", 0xe429},
            {"upload", 0xf09b},
            {"wallpaper", 0xe1bc},
            {"warning", 0xe002},
            {"warning_amber", 0xf083},
            {"zoom_in", 0xe8ff},
        };
        QHash<QString, char32_t> result;
        for (const auto& [name, code] : entries)
            result.insert(QString::fromLatin1(name), code);
        return result;
    }();
    return table;
}

// Tries the font files in order, then the installed fonts, and returns the family name to use, or
// an empty string when none is found.
QString loadFamily()
{
    // The cast gives null both when there is no application and when it is a console one; the font
    // database needs a GUI application.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    const QString fileName = QStringLiteral("MaterialIcons-Regular.ttf");
    const QStringList candidates = {
        QCoreApplication::applicationDirPath() + QStringLiteral("/data/fonts/") + fileName,
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/velvane/fonts/") + fileName,
        QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/") + fileName,
    };
    for (const QString& path : candidates) {
        if (!QFile::exists(path))
            continue;
        const int id = QFontDatabase::addApplicationFont(path);
        // A file that exists but can't be loaded as a font yields -1, and the next candidate gets
        // its turn.
        if (id < 0)
            continue;
        // The family name is read from the font itself, so it need not match the file name.
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            return families.first();
    }
    // Installed in the system under its usual name.
    QString installed = QStringLiteral("Material Icons");
    if (QFontDatabase::families().contains(installed))
        return installed;
    qCWarning(lcUi, "Material Icons font not found; icons are drawn empty");
    return {};
}

// The text to draw for an icon name, empty for an unknown one. That empty string is what later
// makes the engine report a null icon and paint nothing.
QString glyph(const QString& name)
{
    const auto code = IconFont::codepoint(name);
    if (!code)
        return {};
    const char32_t value = *code;
    return QString::fromUcs4(&value, 1);
}

// Draws one glyph in the theme colour of its tone (or a fixed colour) at any size.
class MaterialIconEngine final : public QIconEngine
{
public:
    // `leading`: the glyph fills the square at the left of a wider box instead of its middle.
    MaterialIconEngine(QString name, IconTone tone, std::optional<QColor> color, bool leading = false)
        : _name(std::move(name)), _glyph(glyph(_name)), _tone(tone), _color(std::move(color)),
          _leading(leading)
    {
    }

    // The copy looks its glyph up again from the name, so name, tone, colour and `leading` are the
    // whole state to pass on.
    QIconEngine* clone() const override { return new MaterialIconEngine(_name, _tone, _color, _leading); }
    QString key() const override { return QStringLiteral("velvane.material"); }
    QString iconName() override { return _name; }
    bool isNull() override { return _glyph.isEmpty(); }

    // A glyph can be drawn at any size, so the requested size is granted as it is.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        if (_glyph.isEmpty() || rect.isEmpty())
            return;
        // Read at paint time rather than stored, so a tone follows a theme switch; a fixed colour
        // stays the same in both themes.
        QColor c = _color ? *_color : IconFont::color(_tone, AppTheme::current());
        // Only the disabled mode looks different; active and selected icons are drawn like normal
        // ones.
        if (mode == QIcon::Disabled)
            c = AppTheme::disabled(c);
        // The shorter side sets the glyph size. For a 100 x 24 rectangle at (0, 0), side is 24: a
        // leading icon gets the box (0, 0, 24, 24), while any other keeps the full rectangle and
        // its glyph is centred in it.
        const int side = qMin(rect.width(), rect.height());
        const QRect box =
            _leading ? QRect(rect.left(), rect.top() + (rect.height() - side) / 2, side, side) : rect;
        // Buttons and cards repaint their icons on every scroll step: the glyph is drawn once per
        // size and colour and copied from then on. A painter that scales or rotates, or one off the
        // UI thread (no pixmaps there), draws it directly.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // A cache limit of 0 also leads here, since a pixmap could not be kept for the next paint.
        if (painter->transform().type() > QTransform::TxTranslate || !QPixmapCache::cacheLimit() ||
            QThread::currentThread() != QCoreApplication::instance()->thread()) {
            drawGlyph(*painter, box, side, c);
            return;
        }
        // The colour goes in as hexadecimal ARGB, so a disabled icon, which differs in alpha, has
        // its own entry: a 24 x 24 favourite at ratio 1.5 ends in "/24x24/ffc34f69/1.5". After a
        // theme switch the new colours lead to new keys, so old entries need no clearing. The
        // position is left out because the pixmap is the same wherever it is copied.
        const QString key = QStringLiteral("velvane.icon/%1/%2x%3/%4/%5")
                                .arg(_glyph)
                                .arg(box.width())
                                .arg(box.height())
                                .arg(c.rgba(), 0, 16)
                                .arg(dpr);
        QPixmap drawn;
        if (!QPixmapCache::find(key, &drawn)) {
            // At ratio 1.25 a 24 x 24 box takes 30 x 30 pixels. The ratio is set before the
            // painter opens, so drawing stays in logical units.
            drawn = QPixmap((QSizeF(box.size()) * dpr).toSize());
            drawn.setDevicePixelRatio(dpr);
            drawn.fill(Qt::transparent);
            QPainter glyphPainter(&drawn);
            // The box moves to the origin, since the pixmap holds only the box; its real position
            // is applied when the pixmap is copied.
            drawGlyph(glyphPainter, QRect(QPoint(0, 0), box.size()), side, c);
            glyphPainter.end();
            QPixmapCache::insert(key, drawn);
        }
        painter->drawPixmap(box.topLeft(), drawn);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // Renders through paint(), so the colour rules and the glyph cache apply here too. A size of
    // 24 x 24 with scale 2 makes a 48 x 48 pixel image, painted in 24 x 24 coordinates.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap result(size * scale);
        result.fill(Qt::transparent);
        result.setDevicePixelRatio(scale);
        QPainter painter(&result);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return result;
    }

private:
    // Draws the glyph as centred text with a font size equal to `side`. Font, pen and hints are
    // put back afterwards, because the painter may be the caller's own.
    void drawGlyph(QPainter& painter, const QRect& box, int side, const QColor& color) const
    {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(IconFont::font(side));
        painter.setPen(color);
        painter.drawText(box, Qt::AlignCenter, _glyph);
        painter.restore();
    }

    QString _name;
    // Empty when the name is not in the table.
    QString _glyph;
    IconTone _tone;
    // When set, it takes precedence over _tone.
    std::optional<QColor> _color;
    bool _leading;
};

} // namespace

// The static runs the search a single time, so a missing font is warned about once and an empty
// result is kept as well.
QString IconFont::family()
{
    static const QString loaded = loadFamily();
    return loaded;
}

std::optional<char32_t> IconFont::codepoint(const QString& name)
{
    const auto& table = codepoints();
    const auto found = table.constFind(name);
    if (found == table.constEnd())
        return std::nullopt;
    return *found;
}

// A hash has no stable order, so the keys are sorted to give the same list each time.
QStringList IconFont::names()
{
    QStringList result = codepoints().keys();
    result.sort();
    return result;
}

QFont IconFont::font(int pixelSize)
{
    QFont f(family());
    // QFont accepts only pixel sizes above zero, so 0 or less becomes 1.
    f.setPixelSize(qMax(1, pixelSize));
    // Without hinting the outline isn't bent to the pixel grid and keeps its shape across sizes.
    f.setHintingPreference(QFont::PreferNoHinting);
    // Keeps Qt from taking a missing glyph from another font, where a private use code could show
    // an unrelated symbol.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

// Maps a tone to the given theme's colour. The switch has no default, so a compiler can point out
// a tone added without a case; the last return covers values outside the enum.
QColor IconFont::color(IconTone tone, const AppTheme& theme)
{
    switch (tone) {
    case IconTone::standard:
        return theme.iconColor();
    case IconTone::onSurface:
        return theme.onSurface();
    case IconTone::primary:
        return theme.primary();
    case IconTone::onPrimary:
        return theme.onPrimary();
    case IconTone::onPrimaryContainer:
        return theme.onPrimaryContainer();
    case IconTone::onErrorContainer:
        return theme.onErrorContainer();
    case IconTone::error:
        return theme.error();
    case IconTone::favorite:
        return theme.favorite();
    case IconTone::inverse:
        return theme.inverseOnSurface();
    }
    return theme.iconColor();
}

// An unknown name is logged but still gives a usable QIcon, one that reports itself null and
// paints nothing. The QIcon takes ownership of the engine.
QIcon IconFont::icon(const QString& name, IconTone tone)
{
    if (!codepoint(name))
        qCWarning(lcUi, "Unknown icon name: %s", qUtf8Printable(name));
    return QIcon(new MaterialIconEngine(name, tone, std::nullopt));
}

QIcon IconFont::leadingIcon(const QString& name, IconTone tone)
{
    if (!codepoint(name))
        qCWarning(lcUi, "Unknown icon name: %s", qUtf8Printable(name));
    return QIcon(new MaterialIconEngine(name, tone, std::nullopt, true));
}

QIcon IconFont::icon(const QString& name, const QColor& color)
{
    if (!codepoint(name))
        qCWarning(lcUi, "Unknown icon name: %s", qUtf8Printable(name));
    // The tone is only a filler here, as the fixed colour wins. Disabled icons still get the faded
    // form of that colour.
    return QIcon(new MaterialIconEngine(name, IconTone::standard, color));
}

QPixmap IconFont::pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    return icon(name, color).pixmap(QSize(size, size), devicePixelRatio);
}

// Uses a temporary engine, so no QIcon is allocated, yet it shares cached glyphs with icons of the
// same size and colour. An unknown name draws nothing and, unlike in icon(), is not logged.
void IconFont::paint(QPainter& painter, const QRect& rect, const QString& name, const QColor& color)
{
    MaterialIconEngine(name, IconTone::standard, color).paint(&painter, rect, QIcon::Normal, QIcon::Off);
}

} // namespace velvane
