/*
 * Sets the wallpaper of GNOME, Cinnamon and MATE by writing their background settings with the
 * gsettings program. Both public setters reduce to a picture option and a path for `_apply`, which
 * writes the option, then the picture under the key the schema uses. `_set` runs one process per
 * key, so a failure can leave the earlier keys written.
 */
#include "host/linux/gsettings_backend.h"

#include "host/linux/program_run.h"

#include <QUrl>

namespace velvane {

namespace {
const QString Gsettings = QStringLiteral("gsettings");
}

GsettingsBackend::GsettingsBackend(Schema schema, QProcessEnvironment environment)
    : _schema(schema), _environment(environment)
{
}

QString GsettingsBackend::schemaId(Schema schema)
{
    switch (schema) {
    case Schema::Gnome:
        return QStringLiteral("org.gnome.desktop.background");
    case Schema::Cinnamon:
        return QStringLiteral("org.cinnamon.desktop.background");
    case Schema::Mate:
        return QStringLiteral("org.mate.background");
    }
    return {};
}

QString GsettingsBackend::pictureOption(WallpaperPosition position)
{
    switch (position) {
    case WallpaperPosition::Fill:
        return QStringLiteral("zoom");
    case WallpaperPosition::Fit:
        return QStringLiteral("scaled");
    case WallpaperPosition::Stretch:
        return QStringLiteral("stretched");
    case WallpaperPosition::Center:
        return QStringLiteral("centered");
    }
    return {};
}

// gsettings parses the value as GVariant text, so quotes, backslashes and control characters must
// be escaped. The name it's.png becomes 'it\'s.png', quotes included.
QString GsettingsBackend::gvariantString(const QString& text)
{
    QString literal = QStringLiteral("'");
    for (const QChar c : text) {
        if (c == u'\\' || c == u'\'') {
            literal += u'\\';
            literal += c;
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            literal += QStringLiteral("\\u") + QStringLiteral("%1").arg(c.unicode(), 4, 16, QChar(u'0'));
        } else {
            literal += c;
        }
    }
    literal += u'\'';
    return literal;
}

// `value` must already be GVariant text; callers pass it through gvariantString(). The arguments
// go to the program as a list, so a space in a path does not split it.
QCoro::Task<BackendOutcome> GsettingsBackend::_set(QString key, QString value)
{
    QStringList arguments;
    arguments << QStringLiteral("set") << schemaId(_schema) << key << value;
    const ProgramResult run = co_await runProgram(Gsettings, arguments, _environment);
    if (!run.succeeded())
        co_return BackendOutcome::failure(run.failureText(Gsettings));
    co_return BackendOutcome::success();
}

QCoro::Task<BackendOutcome> GsettingsBackend::apply(QString path, WallpaperPosition position)
{
    co_return co_await _apply(path, pictureOption(position));
}

QCoro::Task<BackendOutcome> GsettingsBackend::applySpan(QString path, WallpaperPosition position)
{
    Q_UNUSED(position);
    co_return co_await _apply(path, QStringLiteral("spanned"));
}

QCoro::Task<BackendOutcome> GsettingsBackend::_apply(QString path, QString option)
{
    const QString uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    // Options first: the picture change is what makes the desktop redraw.
    BackendOutcome outcome = co_await _set(QStringLiteral("picture-options"), gvariantString(option));
    if (!outcome.ok)
        co_return outcome;

    switch (_schema) {
    case Schema::Mate:
        co_return co_await _set(QStringLiteral("picture-filename"), gvariantString(path));
    case Schema::Cinnamon:
        co_return co_await _set(QStringLiteral("picture-uri"), gvariantString(uri));
    case Schema::Gnome: {
        // The dark-style picture exists from GNOME 42 on; older schemas lack the key.
        QStringList arguments;
        arguments << QStringLiteral("list-keys") << schemaId(_schema);
        // The keys are listed before the picture is written, so a failing listing leaves the old
        // picture in place, though the option has already changed.
        const ProgramResult keys = co_await runProgram(Gsettings, arguments, _environment);
        if (!keys.succeeded())
            co_return BackendOutcome::failure(keys.failureText(Gsettings));
        outcome = co_await _set(QStringLiteral("picture-uri"), gvariantString(uri));
        if (!outcome.ok)
            co_return outcome;
        // Splitting into lines makes the test below an exact match on a whole key name;
        // "picture-uri" alone does not count as "picture-uri-dark".
        const QStringList names = QString::fromUtf8(keys.standardOutput).split(u'\n', Qt::SkipEmptyParts);
        if (names.contains(QStringLiteral("picture-uri-dark")))
            co_return co_await _set(QStringLiteral("picture-uri-dark"), gvariantString(uri));
        co_return BackendOutcome::success();
    }
    }
    // Reached only by a schema value outside the enumeration, since each case above returns.
    co_return BackendOutcome::failure(QStringLiteral("unknown schema"));
}

} // namespace velvane
