#pragma once

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <QString>

namespace velvane {

// Listens on sway's IPC socket for a reload of its configuration, which drops the backgrounds
// set over IPC.
class SwayReloadWatch : public QObject
{
    Q_OBJECT
public:
    explicit SwayReloadWatch(QString socketPath, QObject* parent = nullptr);

    const QString& socketPath() const { return _socketPath; }
    // Whether the subscription was accepted.
    bool isSubscribed() const { return _subscribed; }

signals:
    void subscribed();
    void reloaded();

private:
    void _send(quint32 type, const QByteArray& payload);
    void _read();

    QString _socketPath;
    QLocalSocket _socket;
    QByteArray _buffer;
    bool _subscribed = false;
};

} // namespace velvane
