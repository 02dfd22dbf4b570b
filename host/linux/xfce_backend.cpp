/*
 * Sets wallpapers by running xfconf-query against xfdesktop's settings channel. Each operation
 * first lists the channel's properties, because one that is missing has to be created with a type
 * while an existing one is just set. Setting one picture everywhere rewrites the backdrops already
 * listed; the per-screen and spanning calls share a routine that walks the workspaces of the named
 * monitors. The writes run one after another and the first failure ends the operation, leaving
 * earlier writes in place.
 */
#include "host/linux/xfce_backend.h"

#include "host/linux/program_run.h"

namespace velvane {

namespace {
const QString XfconfQuery = QStringLiteral("xfconf-query");
const QString Channel = QStringLiteral("xfce4-desktop");
const QString LastImage = QStringLiteral("/last-image");
const QString ImageStyle = QStringLiteral("/image-style");
} // namespace

XfceBackend::XfceBackend(QProcessEnvironment environment, QString monitorName, QStringList screens)
    : _environment(environment), _monitorName(std::move(monitorName)), _screens(std::move(screens))
{
}

int XfceBackend::imageStyle(WallpaperPosition position)
{
    switch (position) {
    case WallpaperPosition::Fill:
        return 5;
    case WallpaperPosition::Fit:
        return 4;
    case WallpaperPosition::Stretch:
        return 3;
    case WallpaperPosition::Center:
        return 1;
    }
    return 5;
}

// Writes one property. Creating adds the type, as in "-c xfce4-desktop -p PROPERTY -n -t int -s
// 5"; without `create` the type is not passed and `type` goes unused.
QCoro::Task<BackendOutcome> XfceBackend::_write(QString property, QString type, QString value, bool create)
{
    QStringList arguments;
    arguments << QStringLiteral("-c") << Channel << QStringLiteral("-p") << property;
    if (create)
        arguments << QStringLiteral("-n") << QStringLiteral("-t") << type;
    arguments << QStringLiteral("-s") << value;
    const ProgramResult run = co_await runProgram(XfconfQuery, arguments, _environment);
    if (!run.succeeded())
        co_return BackendOutcome::failure(run.failureText(XfconfQuery));
    co_return BackendOutcome::success();
}

QCoro::Task<BackendOutcome> XfceBackend::apply(QString path, WallpaperPosition position)
{
    QStringList listArguments;
    listArguments << QStringLiteral("-c") << Channel << QStringLiteral("-l");
    const ProgramResult list = co_await runProgram(XfconfQuery, listArguments, _environment);
    if (!list.succeeded())
        co_return BackendOutcome::failure(list.failureText(XfconfQuery));
    const QStringList properties = QString::fromUtf8(list.standardOutput).split(u'\n', Qt::SkipEmptyParts);

    QStringList images;
    for (const QString& property : properties) {
        if (property.trimmed().endsWith(LastImage))
            images << property.trimmed();
    }
    // The closing slash matters: without it "monitorDP-1" would also match the backdrops of
    // "monitorDP-10". With no monitor name the path uses "monitor0".
    const QString monitor = QStringLiteral("/backdrop/screen0/monitor") +
                            (_monitorName.isEmpty() ? QStringLiteral("0") : _monitorName) + u'/';
    const bool monitorHasImage =
        std::any_of(images.cbegin(), images.cend(), [&](const QString& p) { return p.startsWith(monitor); });
    if (!monitorHasImage)
        images << monitor + QStringLiteral("workspace0") + LastImage;

    const QString style = QString::number(imageStyle(position));
    for (const QString& image : images) {
        // Swaps the last part of the path: ".../workspace0/last-image" gives
        // ".../workspace0/image-style".
        const QString styleProperty = image.left(image.size() - LastImage.size()) + ImageStyle;
        // The style goes first, so it is already in place when the new picture is set.
        BackendOutcome outcome =
            co_await _write(styleProperty, QStringLiteral("int"), style, !properties.contains(styleProperty));
        if (!outcome.ok)
            co_return outcome;
        outcome = co_await _write(image, QStringLiteral("string"), path, !properties.contains(image));
        if (!outcome.ok)
            co_return outcome;
    }
    co_return BackendOutcome::success();
}

} // namespace velvane

namespace velvane {

// Writes style and picture for workspaces 0 to `last` of each named monitor. A given `style`
// replaces the one derived from each image's position.
QCoro::Task<BackendOutcome> XfceBackend::_writeMonitors(QList<ScreenImage> images, std::optional<int> style)
{
    QStringList listArguments;
    listArguments << QStringLiteral("-c") << Channel << QStringLiteral("-l");
    const ProgramResult list = co_await runProgram(XfconfQuery, listArguments, _environment);
    if (!list.succeeded())
        co_return BackendOutcome::failure(list.failureText(XfconfQuery));
    QStringList properties = QString::fromUtf8(list.standardOutput).split(u'\n', Qt::SkipEmptyParts);
    // Trimmed in place, so the contains() checks below compare whole property names.
    for (QString& property : properties)
        property = property.trimmed();

    // The window manager's workspaces; xfdesktop makes four backdrops when it cannot tell.
    QStringList countArguments;
    countArguments << QStringLiteral("-c") << QStringLiteral("xfwm4") << QStringLiteral("-p")
                   << QStringLiteral("/general/workspace_count");
    // A failure here is not passed on: a failed run, text that is no number, or a count below 1
    // all lead to four workspaces.
    const ProgramResult count = co_await runProgram(XfconfQuery, countArguments, _environment);
    bool counted = false;
    const int workspaces = QString::fromUtf8(count.standardOutput).trimmed().toInt(&counted);

    for (const ScreenImage& image : std::as_const(images)) {
        const QString monitor =
            QStringLiteral("/backdrop/screen0/monitor") + image.screen + QStringLiteral("/workspace");
        // Also any workspace beyond the count that already has a backdrop of its own.
        int last = (count.succeeded() && counted && workspaces > 0 ? workspaces : 4) - 1;
        // With a count of 4, `last` starts at 3; a listed ".../workspace6/last-image" raises it to
        // 6, and workspaces 4 and 5 are then written as well. Text that is no number reads as 0
        // and changes nothing.
        for (const QString& property : std::as_const(properties)) {
            if (property.startsWith(monitor) && property.endsWith(LastImage))
                last = std::max(last, property.mid(monitor.size()).section(u'/', 0, 0).toInt());
        }
        const QString styleText = QString::number(style ? *style : imageStyle(image.position));
        for (int workspace = 0; workspace <= last; ++workspace) {
            const QString base = monitor + QString::number(workspace);
            BackendOutcome outcome = co_await _write(base + ImageStyle, QStringLiteral("int"), styleText,
                                                     !properties.contains(base + ImageStyle));
            if (!outcome.ok)
                co_return outcome;
            outcome = co_await _write(base + LastImage, QStringLiteral("string"), image.path,
                                      !properties.contains(base + LastImage));
            if (!outcome.ok)
                co_return outcome;
        }
    }
    co_return BackendOutcome::success();
}

QCoro::Task<BackendOutcome> XfceBackend::applyScreens(QList<ScreenImage> images)
{
    // No common style, so each image keeps the one its own position calls for.
    co_return co_await _writeMonitors(images, std::nullopt);
}

QCoro::Task<BackendOutcome> XfceBackend::applySpan(QString path, WallpaperPosition position)
{
    Q_UNUSED(position);
    QList<ScreenImage> images;
    // Without a screen list the current monitor stands in. Empty names are skipped below, since
    // they would give a path that names no monitor.
    const QStringList screens = _screens.isEmpty() ? QStringList{_monitorName} : _screens;
    for (const QString& screen : screens) {
        if (!screen.isEmpty())
            images.append({screen, path, WallpaperPosition::Fill});
    }
    if (images.isEmpty())
        co_return BackendOutcome::failure(QStringLiteral("no monitor to set"));
    // The 6 overrides the Fill put in each entry, which is there just to complete the structure.
    co_return co_await _writeMonitors(images, 6);
}

} // namespace velvane
