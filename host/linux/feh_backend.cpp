#include "host/linux/feh_backend.h"

#include "host/linux/program_run.h"

namespace velvane {

namespace {
const QString Feh = QStringLiteral("feh");
}

FehBackend::FehBackend(QProcessEnvironment environment) : _environment(std::move(environment)) {}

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
    return QStringLiteral("--bg-fill");
}

QCoro::Task<BackendOutcome> FehBackend::apply(QString path, WallpaperPosition position)
{
    // "--" ends the options, so no file name can be read as one.
    // (Lists are built with <<: GCC 12 rejects braced lists of QStringLiteral inside coroutines.)
    QStringList arguments;
    arguments << QStringLiteral("--no-fehbg") << option(position) << QStringLiteral("--") << path;
    const ProgramResult run = co_await runProgram(Feh, arguments, _environment);
    if (!run.succeeded())
        co_return BackendOutcome::failure(run.failureText(Feh));
    co_return BackendOutcome::success();
}

} // namespace velvane
