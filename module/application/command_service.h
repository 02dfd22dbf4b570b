#pragma once

#include "engine/method_channel.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQueue>

namespace velvane {

class DesktopShell;
class LibrarySnapshot;
class WallpaperController;

// A command's answer: the exit code and the text the launch prints.
struct CommandAnswer
{
    int exitCode = 0;
    QString text;
};

// Serves "qorv/commands", the command line's commands that the host hands over, one after another in
// arrival order. A command answers with the short text the launch prints, or with an error whose
// message it prints.
class CommandService : public QObject
{
    Q_OBJECT
public:
    static QString channelName() { return QStringLiteral("qorv/commands"); }

    CommandService(BinaryMessenger& messenger, WallpaperController& controller, DesktopShell& shell,
                   QObject* parent = nullptr);
    ~CommandService() override;

    // "get" and "info" on a library as stored, for a launch with no copy running.
    static CommandAnswer answerFromLibrary(const QString& method, const LibrarySnapshot& snapshot);

private:
    struct Pending
    {
        MethodCall call;
        MethodResult result;
    };

    void _enqueue(MethodCall call, MethodResult result);
    QCoro::Task<> _drain();
    QCoro::Task<MethodReply> _run(MethodCall call);

    MethodChannel _channel;
    QPointer<WallpaperController> _controller;
    QPointer<DesktopShell> _shell;
    QQueue<Pending> _queue;
    bool _draining = false;
};

} // namespace velvane
