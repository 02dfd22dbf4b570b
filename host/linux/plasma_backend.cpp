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

QCoro::Task<BackendOutcome> PlasmaBackend::apply(QString path, WallpaperPosition position)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.plasmashell"), QStringLiteral("/PlasmaShell"),
        QStringLiteral("org.kde.PlasmaShell"), QStringLiteral("evaluateScript"));
    message << script(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), fillMode(position));
    QDBusPendingCallWatcher watcher(_bus.asyncCall(message, 30000));
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    if (watcher.isError()) {
        const QDBusError error = watcher.error();
        co_return BackendOutcome::failure(error.message().isEmpty() ? error.name() : error.message());
    }
    co_return BackendOutcome::success();
}

} // namespace velvane
