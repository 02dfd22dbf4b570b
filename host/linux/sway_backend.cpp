#include "host/linux/sway_backend.h"

#include "host/linux/program_run.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace velvane {

namespace {
const QString Swaymsg = QStringLiteral("swaymsg");
}

SwayBackend::SwayBackend(QProcessEnvironment environment) : _environment(environment) {}

QString SwayBackend::mode(WallpaperPosition position)
{
    switch (position) {
    case WallpaperPosition::Fill:
        return QStringLiteral("fill");
    case WallpaperPosition::Fit:
        return QStringLiteral("fit");
    case WallpaperPosition::Stretch:
        return QStringLiteral("stretch");
    case WallpaperPosition::Center:
        return QStringLiteral("center");
    }
    return QStringLiteral("fill");
}

bool SwayBackend::isPlainPath(const QString& path)
{
    return !path.isEmpty() && std::all_of(path.cbegin(), path.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'/' || c == u'.' || c == u'_' || c == u'-' || c == u'+';
    });
}

QCoro::Task<BackendOutcome> SwayBackend::apply(QString path, WallpaperPosition position)
{
    QList<ScreenImage> all;
    all.append({QStringLiteral("*"), path, position});
    co_return co_await applyScreens(all);
}

QCoro::Task<BackendOutcome> SwayBackend::applyScreens(QList<ScreenImage> images)
{
    QStringList arguments;
    for (const ScreenImage& image : std::as_const(images)) {
        // sway answers success for a file that does not exist and then shows nothing.
        if (!QFileInfo(image.path).isFile())
            co_return BackendOutcome::failure(image.path + QStringLiteral(": no such file"));
        if (!isPlainPath(image.path))
            co_return BackendOutcome::failure(image.path +
                                              QStringLiteral(": sway cannot take this file name"));
        const bool plainOutput =
            image.screen == u"*" || (isPlainPath(image.screen) && !image.screen.startsWith(u'-'));
        if (!plainOutput)
            co_return BackendOutcome::failure(image.screen +
                                              QStringLiteral(": sway cannot take this output name"));
        if (!arguments.isEmpty())
            arguments << QStringLiteral(";");
        // Black where the picture leaves room, as on the other desktops (sway's own is grey).
        arguments << QStringLiteral("output") << image.screen << QStringLiteral("bg")
                  << QFileInfo(image.path).absoluteFilePath() << mode(image.position)
                  << QStringLiteral("#000000");
    }
    if (arguments.isEmpty())
        co_return BackendOutcome::failure(QStringLiteral("no output to set"));
    // swaymsg reads anything starting with "-" as one of its options, wherever it stands: the
    // command comes after the end of options, and pictures always by their absolute paths.
    arguments.prepend(QStringLiteral("--"));
    const ProgramResult run = co_await runProgram(Swaymsg, arguments, _environment);
    if (run.succeeded())
        co_return BackendOutcome::success();
    // swaymsg prints sway's answer as JSON: [{"success": false, "error": "..."}].
    const QJsonDocument answer = QJsonDocument::fromJson(run.standardOutput);
    for (const QJsonValue& entry : answer.array()) {
        const QString error = entry.toObject().value(QStringLiteral("error")).toString();
        if (!error.isEmpty())
            co_return BackendOutcome::failure(error);
    }
    co_return BackendOutcome::failure(run.failureText(Swaymsg));
}

} // namespace velvane
