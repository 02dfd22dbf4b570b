/*
 * Sets the wallpaper of an X11 session by running feh, one process per set. The three apply
 * methods differ in the argument list they build and share `_run`, which turns the program's
 * result into an outcome. For separate screens the monitors are first listed with xrandr, because
 * feh pairs files with monitors by order and not by name.
 */
#include "host/linux/feh_backend.h"

#include "host/linux/program_run.h"

namespace velvane {

namespace {
const QString Feh = QStringLiteral("feh");
}

FehBackend::FehBackend(QProcessEnvironment environment) : _environment(environment) {}

QString FehBackend::option(WallpaperPosition position)
{
    switch (position) {
    case WallpaperPosition::Fill:
        return QStringLiteral("--bg-fill");
    case WallpaperPosition::Fit:
        return QStringLiteral("--bg-max");
    case WallpaperPosition::Stretch:
        return QStringLiteral("--bg-scale");
    case WallpaperPosition::Center:
        return QStringLiteral("--bg-center");
    }
    // Reached by a value outside the enumeration, for instance one cast from a number; it is shown
    // as fill.
    return QStringLiteral("--bg-fill");
}

QStringList FehBackend::monitorNames(const QByteArray& listing)
{
    // " 0: +*DUMMY0 1920/508x1080/286+0+0  DUMMY0": the name follows the flags + (active) and * (primary).
    QStringList names;
    const QStringList lines = QString::fromUtf8(listing).split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // simplified() drops the leading space, so the first field of a monitor line is "0:". The
        // heading "Monitors: 1" also ends its first field with a colon and is dropped below,
        // because "Monitors" is not a number.
        const QStringList fields = line.simplified().split(u' ');
        bool index = false;
        if (fields.size() < 2 || !fields[0].endsWith(u':'))
            continue;
        fields[0].chopped(1).toInt(&index);
        if (!index)
            continue;
        QString name = fields[1];
        // The flags may be absent or come together: "+*DUMMY0" becomes "DUMMY0".
        while (name.startsWith(u'+') || name.startsWith(u'*'))
            name.remove(0, 1);
        names << name;
    }
    return names;
}

QCoro::Task<BackendOutcome> FehBackend::_run(QStringList arguments)
{
    const ProgramResult run = co_await runProgram(Feh, arguments, _environment);
    if (!run.succeeded())
        co_return BackendOutcome::failure(run.failureText(Feh));
    co_return BackendOutcome::success();
}

QCoro::Task<BackendOutcome> FehBackend::apply(QString path, WallpaperPosition position)
{
    // "--" ends the options, so no file name can be read as one.
    // (Lists are built with <<: GCC 12 rejects braced lists of QStringLiteral inside coroutines.)
    QStringList arguments;
    arguments << QStringLiteral("--no-fehbg") << option(position) << QStringLiteral("--") << path;
    co_return co_await _run(arguments);
}

QCoro::Task<BackendOutcome> FehBackend::applyScreens(QList<ScreenImage> images)
{
    if (images.isEmpty())
        co_return BackendOutcome::failure(QStringLiteral("no screen to set"));
    const QString xrandr = QStringLiteral("xrandr");
    QStringList listArguments;
    listArguments << QStringLiteral("--listmonitors");
    const ProgramResult list = co_await runProgram(xrandr, listArguments, _environment);
    if (!list.succeeded())
        co_return BackendOutcome::failure(list.failureText(xrandr));

    QStringList arguments;
    arguments << QStringLiteral("--no-fehbg") << option(images.first().position) << QStringLiteral("--");
    // The files must follow xrandr's order, not the order of `images`. An image whose screen is
    // not listed is left out.
    const QStringList monitors = monitorNames(list.standardOutput);
    for (const QString& monitor : monitors) {
        const auto image = std::find_if(images.cbegin(), images.cend(),
                                        [&](const ScreenImage& i) { return i.screen == monitor; });
        // Leaving a monitor out would shift the later files onto the wrong monitors, so the set
        // fails here, before feh has changed anything.
        if (image == images.cend())
            co_return BackendOutcome::failure(QStringLiteral("no picture for monitor ") + monitor);
        arguments << image->path;
    }
    co_return co_await _run(arguments);
}

QCoro::Task<BackendOutcome> FehBackend::applySpan(QString path, WallpaperPosition position)
{
    QStringList arguments;
    // Without Xinerama feh treats the whole root window as one screen, so the position applies to
    // the desktop as a whole.
    arguments << QStringLiteral("--no-fehbg") << QStringLiteral("--no-xinerama") << option(position)
              << QStringLiteral("--") << path;
    co_return co_await _run(arguments);
}

} // namespace velvane
