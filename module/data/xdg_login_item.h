#pragma once

#include "data/login_item.h"

#include <QStringList>

#include <optional>

namespace velvane {

// Start at login on freedesktop.org desktops: an autostart entry "<name>.desktop" (lower case) whose
// Exec starts the command. Registered when the entry's Exec is exactly the command and the entry is
// not switched off by Hidden=true or X-GNOME-Autostart-enabled=false. File work runs on the thread
// pool.
class XdgLoginItem : public LoginItem
{
public:
    // `autostartDirectory` empty: the user's "autostart" folder in the XDG config directory.
    explicit XdgLoginItem(QString autostartDirectory = {});

    QCoro::Task<bool> isRegistered() override;
    QCoro::Task<> registerAtLogin() override;
    QCoro::Task<> unregisterAtLogin() override;

    // The entry file for the bound name.
    QString entryPath() const;

    // The Exec value that runs `program` with no arguments, escaped for a desktop entry file.
    static QString execValue(const QString& program);
    // The arguments an Exec value (as written in the file) runs; none when it cannot be read or
    // holds a field code.
    static std::optional<QStringList> parseExec(const QString& value);
    // The entry's text for `name` starting `program`.
    static QByteArray entryText(const QString& name, const QString& program);
    // Whether an entry's text registers `program`.
    static bool registersCommand(const QByteArray& text, const QString& program);

private:
    QString _directory;
};

} // namespace velvane
