/*
 * Writes, reads and removes a desktop entry that starts a program at login. The three coroutines
 * work out the path and text on the calling thread, then hand the file work to the pool. Writing
 * goes from entryText through execValue, which applies Exec quoting and then the string escapes of
 * the file. Reading undoes these layers in reverse: readEntryGroup finds the keys, parseExec
 * removes the escapes, the quotes and the doubled percent signs, and registersCommand compares the
 * result with the program. A change to one direction needs the matching change in the other.
 */
#include "data/xdg_login_item.h"

#include "domain/app_failure.h"
#include "engine/on_pool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace velvane {

namespace {

const QString Group = QStringLiteral("[Desktop Entry]");

// Escapes of the desktop entry "string" type.
QString escapeString(const QString& value)
{
    QString out;
    for (const QChar c : value) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    // readEntryGroup trims values, so a leading space would be lost if written as it is. Escaping
    // the first one is enough, because trimming stops at the backslash.
    if (out.startsWith(u' '))
        out.replace(0, 1, QStringLiteral("\\s"));
    return out;
}

// One pass from left to right, so the second half of an escaped backslash cannot start another
// escape: two backslashes followed by n give one backslash and an n, not a newline. Unknown
// escapes and a lone backslash at the end are kept unchanged.
QString unescapeString(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        if (next == u's')
            out += u' ';
        else if (next == u'n')
            out += u'\n';
        else if (next == u't')
            out += u'\t';
        else if (next == u'r')
            out += u'\r';
        else if (next == u'\\')
            out += u'\\';
        else
            out += QStringView(u"\\") + next;
    }
    return out;
}

// The keys of the [Desktop Entry] group; later duplicates win.
QHash<QString, QString> readEntryGroup(const QByteArray& text)
{
    QHash<QString, QString> keys;
    bool inGroup = false;
    const QStringList lines = QString::fromUtf8(text).split(u'\n');
    for (QString line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        if (trimmed.startsWith(u'[')) {
            // Lines under another group's header, or before the first header, are ignored, so an
            // Exec in an action group cannot pass for the main one.
            inGroup = trimmed == Group;
            continue;
        }
        // Only the first equals sign separates key and value: "Exec=env A=b" gives the key Exec
        // with the value "env A=b".
        const qsizetype equals = line.indexOf(u'=');
        if (!inGroup || equals < 0)
            continue;
        keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

// Whether the entry at `path` starts exactly `program`; no entry is no. Runs on the thread pool.
bool queryEntry(const QString& path, const QString& program)
{
    QFile file(path);
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemFailure(QStringLiteral("Reading the autostart entry"), path, file.errorString());
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemFailure(QStringLiteral("Reading the autostart entry"), path, file.errorString());
    return XdgLoginItem::registersCommand(text, program);
}

void writeEntry(const QString& path, const QByteArray& text)
{
    const QString directory = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(directory))
        throw FileSystemFailure(QStringLiteral("Writing the autostart entry"), path,
                                QStringLiteral("cannot create ") + directory);
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves an earlier entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw FileSystemFailure(QStringLiteral("Writing the autostart entry"), path, file.errorString());
}

void removeEntry(const QString& path)
{
    QFile file(path);
    // exists() follows links and is false for a dangling one, hence the extra link test. With
    // nothing at the path the removal counts as done, so unregistering twice is no failure.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return;
    if (!file.remove())
        throw FileSystemFailure(QStringLiteral("Removing the autostart entry"), path, file.errorString());
}

} // namespace

XdgLoginItem::XdgLoginItem(QString autostartDirectory) : _directory(std::move(autostartDirectory))
{
    if (_directory.isEmpty()) {
        _directory = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                     QStringLiteral("/autostart");
    }
}

QString XdgLoginItem::entryPath() const
{
    return QDir(_directory).filePath(appName().toLower() + QStringLiteral(".desktop"));
}

// For the program /opt/a$b 100% the quoting step gives "/opt/a\$b 100%%", and escapeString then
// doubles the backslash: "/opt/a\\$b 100%%". A backslash in the program itself ends up as four.
QString XdgLoginItem::execValue(const QString& program)
{
    // Quoted as one argument: inside quotes ", `, $ and \ take a backslash; % is doubled because
    // Exec gives it its own meaning. The string escapes of the file come on top.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    return escapeString(quoted);
}

// Splits at white space outside quotes. An empty value gives an empty list, while an open quote,
// text right after a closing quote or a field code gives nullopt.
std::optional<QStringList> XdgLoginItem::parseExec(const QString& value)
{
    const QString exec = unescapeString(value);
    QStringList arguments;
    qsizetype i = 0;
    const auto isSpace = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; };
    while (i < exec.size()) {
        while (i < exec.size() && isSpace(exec.at(i)))
            ++i;
        if (i == exec.size())
            break;
        QString argument;
        bool closed = true;
        if (exec.at(i) == u'"') {
            closed = false;
            for (++i; i < exec.size(); ++i) {
                const QChar c = exec.at(i);
                if (c == u'"') {
                    closed = true;
                    ++i;
                    break;
                }
                // Inside quotes a backslash is dropped only before the four characters that
                // execValue escapes; before any other it stays in the argument.
                if (c == u'\\' && i + 1 < exec.size()) {
                    const QChar next = exec.at(i + 1);
                    if (next == u'"' || next == u'`' || next == u'$' || next == u'\\') {
                        argument += next;
                        ++i;
                        continue;
                    }
                }
                argument += c;
            }
            // A closing quote must end the argument, so "a"b is rejected. An open quote leaves i
            // at the end and is caught by the check on closed.
            if (i < exec.size() && !isSpace(exec.at(i)))
                return std::nullopt;
        } else {
            while (i < exec.size() && !isSpace(exec.at(i)))
                argument += exec.at(i++);
        }
        if (!closed)
            return std::nullopt;
        // Field codes: %% is a plain %, any other code is filled in by the launcher.
        QString plain;
        // Runs once the quotes are gone: 100%% becomes 100%, while %U or a single % at the end
        // rejects the whole value.
        for (qsizetype k = 0; k < argument.size(); ++k) {
            if (argument.at(k) != u'%') {
                plain += argument.at(k);
                continue;
            }
            if (k + 1 < argument.size() && argument.at(k + 1) == u'%') {
                plain += u'%';
                ++k;
                continue;
            }
            return std::nullopt;
        }
        arguments << plain;
    }
    return arguments;
}

QByteArray XdgLoginItem::entryText(const QString& name, const QString& program)
{
    // The text replaces the whole file, so a Hidden=true in an earlier entry does not survive
    // registering again.
    const QString text = Group + QStringLiteral("\nType=Application\nName=") + escapeString(name) +
                         QStringLiteral("\nExec=") + execValue(program) +
                         QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

bool XdgLoginItem::registersCommand(const QByteArray& text, const QString& program)
{
    const QHash<QString, QString> keys = readEntryGroup(text);
    // An absent key reads as an empty string and so does not switch the entry off; only the exact
    // lower-case word counts.
    if (keys.value(QStringLiteral("Hidden")) == u"true")
        return false;
    if (keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) == u"false")
        return false;
    const auto it = keys.constFind(QStringLiteral("Exec"));
    if (it == keys.constEnd())
        return false;
    const auto arguments = parseExec(*it);
    // The list must hold the program and nothing else: an entry that adds an option such as
    // --quiet does not count as registered.
    return arguments && *arguments == QStringList{program};
}

QCoro::Task<bool> XdgLoginItem::isRegistered()
{
    requireBound(*this);
    const QString path = entryPath();
    // The path and the command are captured by value, so the pool thread does not touch this
    // object.
    QCoro::Task<bool> query = onPool([path, program = command()] { return queryEntry(path, program); });
    const bool registered = co_await std::move(query);
    co_return registered;
}

QCoro::Task<> XdgLoginItem::registerAtLogin()
{
    requireBound(*this);
    const QString path = entryPath();
    QCoro::Task<> write = onPool([path, text = entryText(appName(), command())] { writeEntry(path, text); });
    co_await std::move(write);
}

QCoro::Task<> XdgLoginItem::unregisterAtLogin()
{
    requireBound(*this);
    const QString path = entryPath();
    QCoro::Task<> removal = onPool([path] { removeEntry(path); });
    co_await std::move(removal);
}

} // namespace velvane
