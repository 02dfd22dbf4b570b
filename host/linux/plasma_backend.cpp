/*
 * Sets the wallpaper by generating JavaScript and having plasmashell evaluate it over D-Bus. Both
 * entry points turn local paths into encoded file addresses, build a script and await _evaluate,
 * which returns whatever the script printed in systemMessage even on success. For a single picture
 * that text is dropped; for pictures per screen it is the list of screens the script did not
 * change.
 */
#include "host/linux/plasma_backend.h"

#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUrl>

namespace velvane {

PlasmaBackend::PlasmaBackend(QDBusConnection bus) : _bus(std::move(bus)) {}

int PlasmaBackend::fillMode(WallpaperPosition position)
{
    switch (position) {
    case WallpaperPosition::Fill:
        return 2;
    case WallpaperPosition::Fit:
        return 1;
    case WallpaperPosition::Stretch:
        return 0;
    case WallpaperPosition::Center:
        return 6;
    }
    // Reached only by a value outside the enumerators; it is then treated as Fill.
    return 2;
}

QString PlasmaBackend::javascriptString(const QString& text)
{
    // Every character that could end or bend the literal, and everything outside printable
    // ASCII, becomes a \u escape (surrogate pairs as two escapes, which JavaScript joins).
    QString literal = QStringLiteral("'");
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool plain = u >= 0x20 && u < 0x7f && u != u'\'' && u != u'"' && u != u'\\';
        if (plain)
            literal += c;
        else
            literal += QStringLiteral("\\u") + QStringLiteral("%1").arg(int(u), 4, 16, QChar(u'0'));
    }
    literal += u'\'';
    return literal;
}

// Switches each desktop to the image plug-in, whatever it showed before, unlike screensScript. The
// config group has to be selected before the writeConfig calls, because they write into the
// current group.
QString PlasmaBackend::script(const QString& fileUri, int fillMode)
{
    // Plain ES5, which the script engines of Plasma 5 and 6 both run.
    return QStringLiteral("var image = ") + javascriptString(fileUri) +
           QStringLiteral(";\n"
                          "var all = desktops();\n"
                          "for (var i = 0; i < all.length; i++) {\n"
                          "    var d = all[i];\n"
                          "    d.wallpaperPlugin = 'org.kde.image';\n"
                          "    d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];\n"
                          "    d.writeConfig('Image', image);\n"
                          "    d.writeConfig('FillMode', ") +
           QString::number(fillMode) + QStringLiteral(");\n}\n");
}

QString PlasmaBackend::screensScript(const QList<ScreenImage>& images)
{
    QString list;
    for (const ScreenImage& image : images) {
        list += QStringLiteral("    [") + javascriptString(image.screen) + QStringLiteral(", ") +
                javascriptString(QUrl::fromLocalFile(image.path).toString(QUrl::FullyEncoded)) +
                QStringLiteral(", ") + QString::number(fillMode(image.position)) + QStringLiteral("],\n");
    }
    // A screen that is not attached has no desktop and is passed over.
    return QStringLiteral("var items = [\n") + list +
           QStringLiteral("];\n"
                          "var left = [];\n"
                          "for (var i = 0; i < items.length; i++) {\n"
                          "    var n = screenForConnector(items[i][0]);\n"
                          "    var d = n >= 0 ? desktopForScreen(n) : null;\n"
                          "    if (!d)\n"
                          "        continue;\n"
                          "    if (d.wallpaperPlugin != 'org.kde.image') {\n"
                          "        left.push(items[i][0] + ': ' + d.wallpaperPlugin);\n"
                          "        continue;\n"
                          "    }\n"
                          "    d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];\n"
                          "    d.writeConfig('Image', items[i][1]);\n"
                          "    d.writeConfig('FillMode', items[i][2]);\n"
                          "}\n"
                          "print(left.join('\\n'));\n");
}

// Waits up to 30 seconds for the reply without blocking the thread. The watcher is a local of the
// coroutine, so it lives until the reply has been read.
QCoro::Task<BackendOutcome> PlasmaBackend::_evaluate(QString script)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.plasmashell"), QStringLiteral("/PlasmaShell"),
        QStringLiteral("org.kde.PlasmaShell"), QStringLiteral("evaluateScript"));
    message << script;
    QDBusPendingCallWatcher watcher(_bus.asyncCall(message, 30000));
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    if (watcher.isError()) {
        const QDBusError error = watcher.error();
        // The error name stands in for an empty message, so the caller has some text to show.
        co_return BackendOutcome::failure(error.message().isEmpty() ? error.name() : error.message());
    }
    // What the script printed.
    const QDBusPendingReply<QString> reply(watcher);
    // Trimming removes the line end that the script's print adds, so an empty list arrives as an
    // empty string, which applyScreens takes as full success. A reply that holds no string also
    // counts as success with no text.
    co_return BackendOutcome{true, reply.isValid() ? reply.value().trimmed() : QString()};
}

QCoro::Task<BackendOutcome> PlasmaBackend::apply(QString path, WallpaperPosition position)
{
    const BackendOutcome outcome = co_await _evaluate(
        script(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), fillMode(position)));
    co_return outcome.ok ? BackendOutcome::success() : outcome;
}

QCoro::Task<BackendOutcome> PlasmaBackend::applyScreens(QList<ScreenImage> images)
{
    const BackendOutcome outcome = co_await _evaluate(screensScript(images));
    if (!outcome.ok || outcome.systemMessage.isEmpty())
        co_return outcome.ok ? BackendOutcome::success() : outcome;
    // One line per screen left alone: "HDMI-1: org.kde.color".
    const QStringList left = outcome.systemMessage.split(u'\n', Qt::SkipEmptyParts);
    // The script has already run to its end here, so the other attached screens keep their new
    // pictures although the outcome is a failure.
    BackendOutcome leftAlone = BackendOutcome::failure(
        QStringLiteral("left unchanged, the desktop shows another wallpaper plug-in than org.kde.image: ") +
        left.join(QStringLiteral(", ")));
    // Set when fewer screens were reported than requested: one line for two images gives true, two
    // lines for two images give false.
    leftAlone.partly = left.size() < images.size();
    co_return leftAlone;
}

} // namespace velvane
