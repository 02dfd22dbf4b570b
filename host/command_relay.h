#pragma once

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "host/single_instance.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <chrono>

namespace velvane {

// Hands command-line commands to the module on its channel "qorv/commands" and turns each reply into
// what the launch prints and ends with. A command that arrives while the module is still starting
// waits until it serves the channel.
class CommandRelay : public QObject
{
    Q_OBJECT
public:
    static QString channelName() { return QStringLiteral("qorv/commands"); }

    explicit CommandRelay(BinaryMessenger& messenger,
                          std::chrono::milliseconds readyTimeout = std::chrono::seconds(90),
                          QObject* parent = nullptr);

    QCoro::Task<InstanceAnswer> run(QString method, QVariantMap arguments);
    // Answers a later launch's command line: parsed here and run; a launch without a command shows the
    // window. "--quit" is answered before the program starts to end, so the answer is out first.
    QCoro::Task<> serve(InstanceRequest request, InstanceServer::Respond respond);
    // Ends the program through the module; without a module serving the channel, directly.
    QCoro::Task<> quit();

signals:
    // A later launch asked the program to end; emitted before it is answered.
    void quitRequested();

private:
    QPointer<BinaryMessenger> _messenger;
    MethodChannel _channel;
    std::chrono::milliseconds _readyTimeout;
};

} // namespace velvane
