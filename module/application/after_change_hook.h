#pragma once

#include <QObject>
#include <QString>

namespace velvane {

// Runs the user's "更换后运行" command after a wallpaper was set: the command's words become the
// program and its arguments (never a shell command line), with the new picture's path added as the
// last argument. It runs on by itself; a command that cannot start or ends with an error is
// reported once, and again only after it has worked or the command was changed.
class AfterChangeHook : public QObject
{
    Q_OBJECT
public:
    explicit AfterChangeHook(QObject* parent = nullptr);

    // Nothing happens for an empty command.
    void run(const QString& command, const QString& path);

signals:
    void failed(QString message);

private:
    void _report(const QString& command, const QString& detail);

    // The command whose failure was last reported.
    QString _reported;
};

} // namespace velvane
