// One running copy per user and session: the frames of the local channel, and the real program
// started several times over (after a crash, while a copy ends, and many times at once).

#include "host/single_instance.h"
#include "program_home.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

using velvane::InstanceAnswer;
using velvane::InstanceRequest;
using velvane::InstanceServer;
namespace protocol = velvane::instance_protocol;
using velvane::test::ProgramHome;

namespace {

// takeFrame() removes what it takes from the buffer, so it works on a copy. The payload is
// returned only if the frame was whole and nothing followed it; otherwise the result is empty.
QByteArray payloadOf(const QByteArray& frame)
{
    QByteArray buffer = frame;
    QByteArray payload;
    return protocol::takeFrame(buffer, payload) == protocol::Take::frame && buffer.isEmpty() ? payload
                                                                                             : QByteArray();
}

} // namespace

// The tests go from the inside out: frames in memory, then a server and a client socket within
// this process, then real launches that compete in a ProgramHome.
class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void framesCarryRequestsAndAnswers();
    void malformedFramesAreRefused_data();
    void malformedFramesAreRefused();
    void connectionTakenBeforeServingIsAnswered();
    void nextStartAfterACopyEnded_data();
    void nextStartAfterACopyEnded();
    void launchesAtOnceLeaveOneRunning();
};

void TestSingleInstance::framesCarryRequestsAndAnswers()
{
    // The space and the Chinese characters check that arguments travel as separate strings and
    // that text survives the encoding.
    const InstanceRequest request{.arguments = {QStringLiteral("--set"), QStringLiteral("图片 1.png")},
                                  .workingDirectory = QStringLiteral("/home/用户")};
    const std::optional<InstanceRequest> read = protocol::decodeRequest(payloadOf(protocol::encode(request)));
    QVERIFY(read);
    QCOMPARE(read->arguments, request.arguments);
    QCOMPARE(read->workingDirectory, request.workingDirectory);

    const std::optional<InstanceAnswer> answer = protocol::decodeAnswer(
        payloadOf(protocol::encode(InstanceAnswer{.exitCode = 3, .text = QStringLiteral("好")})));
    QVERIFY(answer);
    QCOMPARE(answer->exitCode, 3);
    QCOMPARE(answer->text, QStringLiteral("好"));

    // A frame that arrives in pieces is taken once it is whole, and the next one stays in the buffer.
    const QByteArray frame = protocol::encode(request);
    // Three bytes don't even complete the four-byte length at the front. The next five make eight,
    // which gives the length and a part of the payload, and only the last piece completes the
    // frame.
    QByteArray buffer = frame.left(3);
    QByteArray payload;
    QCOMPARE(protocol::takeFrame(buffer, payload), protocol::Take::incomplete);
    buffer += frame.mid(3, 5);
    QCOMPARE(protocol::takeFrame(buffer, payload), protocol::Take::incomplete);
    buffer += frame.mid(8) + frame;
    QCOMPARE(protocol::takeFrame(buffer, payload), protocol::Take::frame);
    QCOMPARE(buffer, frame);
}

// "whole" tells where the refusal has to come from: true for a frame that is taken but can't be
// decoded as a request, false for one turned down by its length alone.
void TestSingleInstance::malformedFramesAreRefused_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("whole");
    const QByteArray request = protocol::encode(InstanceRequest{.arguments = {QStringLiteral("--next")}});
    const QByteArray answer = protocol::encode(InstanceAnswer{.exitCode = 0, .text = QStringLiteral("x")});
    QTest::newRow("answer sent as a request") << answer << true;
    QByteArray trailing = request;
    trailing.append('!');
    // The length is big-endian, so index 3 is its lowest byte. Raising it by one counts the added
    // "!" into the payload; otherwise the frame would be taken without it and decode normally.
    trailing[3] = static_cast<char>(trailing[3] + 1);
    QTest::newRow("bytes after the fields") << trailing << true;
    QByteArray cut = request.left(request.size() - 2);
    // Two bytes are gone, so the length drops by two as well. With the old length takeFrame()
    // would wait for more data and the decoder would never see the short fields.
    cut[3] = static_cast<char>(cut[3] - 2);
    QTest::newRow("fields cut short") << cut << true;
    // Only a length, with no payload after it. It must be invalid and not incomplete, or a reader
    // would go on waiting for data.
    QTest::newRow("longer than the limit") << QByteArray("\x7f\xff\xff\xff", 4) << false;
}

void TestSingleInstance::malformedFramesAreRefused()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, whole);
    QByteArray buffer = frame;
    QByteArray payload;
    const protocol::Take taken = protocol::takeFrame(buffer, payload);
    if (!whole) {
        QCOMPARE(taken, protocol::Take::invalid);
        return;
    }
    QCOMPARE(taken, protocol::Take::frame);
    QVERIFY(!protocol::decodeRequest(payload));
}

void TestSingleInstance::connectionTakenBeforeServingIsAnswered()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
#ifdef Q_OS_WIN
    // Pipe names are shared across the system, so the unique name of the temporary folder keeps
    // parallel test runs apart.
    const QString name = QStringLiteral("velvane-test-%1").arg(QFileInfo(directory.path()).fileName());
#else
    const QString name = directory.filePath(QStringLiteral("socket"));
#endif
    auto listening = std::make_unique<QLocalServer>();
    QVERIFY2(listening->listen(name), qPrintable(listening->errorString()));
    QLocalSocket launch;
    launch.connectToServer(name);
    QVERIFY(launch.waitForConnected(10000));
    // Taken before the server is handed over, the way listen() itself takes a launch that connects
    // meanwhile on Windows: its newConnection has been and gone.
    QVERIFY(listening->waitForNewConnection(10000));
    // The connection now sits in the listener's queue and no further signal will announce it, so
    // the server has to look there when it takes the listener over.
    QVERIFY(listening->hasPendingConnections());

    // Ownership of the listener passes to the server. No events are processed between this line
    // and the handler's setting, so no request can arrive without a handler.
    InstanceServer server(std::move(listening));
    server.setHandler([](InstanceRequest request, InstanceServer::Respond respond) {
        respond({.exitCode = 4, .text = request.arguments.join(u' ')});
    });
    launch.write(protocol::encode(InstanceRequest{.arguments = {QStringLiteral("--next")}}));
    QByteArray buffer;
    QByteArray payload;
    // Called repeatedly, so bytes from earlier calls are kept in the buffer, and once a payload is
    // there no second frame is taken. Client and server share this thread; the event processing
    // between the calls is what lets the server answer.
    const auto answered = [&] {
        buffer += launch.readAll();
        return !payload.isEmpty() || protocol::takeFrame(buffer, payload) == protocol::Take::frame;
    };
    QTRY_VERIFY_WITH_TIMEOUT(answered(), 10000);
    const std::optional<InstanceAnswer> answer = protocol::decodeAnswer(payload);
    QVERIFY(answer);
    // The handler's 4 and the echoed argument show that the answer came from the handler and not
    // from a default.
    QCOMPARE(answer->exitCode, 4);
    QCOMPARE(answer->text, QStringLiteral("--next"));
    launch.disconnectFromServer();
}

void TestSingleInstance::nextStartAfterACopyEnded_data()
{
    QTest::addColumn<bool>("killed");
    // Killed outright, the copy leaves its socket and its lock behind.
    QTest::newRow("killed") << true;
    // Answered "--quit" and still writing: the next copy starts once it is gone.
    QTest::newRow("quit") << false;
}

// Both rows check that the name is free again after a copy has ended, whether it was cleaned up or
// not.
void TestSingleInstance::nextStartAfterACopyEnded()
{
    QFETCH(bool, killed);
    ProgramHome home;
    QVERIFY(home.isValid());
    QProcess* first = home.start();
    QTRY_VERIFY_WITH_TIMEOUT(home.serving(), 30000);
    QCOMPARE(first->state(), QProcess::Running);
    if (killed) {
        first->kill(); // SIGKILL
        QVERIFY(first->waitForFinished(10000));
#ifdef Q_OS_UNIX
        // A named pipe goes with its process; a socket file stays.
        QCOMPARE(home.sockets().size(), 1);
#endif
    } else {
        // The first copy isn't awaited here on purpose of the case: its answer may come before its
        // end, so the new launches can overlap with its shutdown.
        const ProgramHome::Run quit = home.run({QStringLiteral("--quit")});
        QVERIFY2(quit.exitCode == 0, qPrintable(quit.error));
    }

    // Two launches race for the name: one runs, the other hands over to it.
    const std::vector<QProcess*> launches{home.start(), home.start()};
    // Counts the launches of this test that haven't ended. The states change only as events are
    // processed, which the polling macro below does.
    const auto running = [&] {
        return std::count_if(launches.begin(), launches.end(),
                             [](QProcess* p) { return p->state() != QProcess::NotRunning; });
    };
    QTRY_COMPARE_WITH_TIMEOUT(running(), 1, 60000);
    // In the quit case the first copy may still have been finishing; in the killed case it has
    // already ended and this passes at once.
    QTRY_COMPARE_WITH_TIMEOUT(first->state(), QProcess::NotRunning, 30000);
    // A killed process reports a crash, so a clean end can be asked only of the copy that was told
    // to quit.
    if (!killed) {
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(first->exitCode(), 0);
    }
    // Which launch wins the race is open, so the roles are read from the states. Handing over
    // counts as success and ends with 0.
    QProcess* next = launches[0]->state() == QProcess::Running ? launches[0] : launches[1];
    QProcess* handedOver = next == launches[0] ? launches[1] : launches[0];
    QCOMPARE(handedOver->exitStatus(), QProcess::NormalExit);
    QCOMPARE(handedOver->exitCode(), 0);

    // The new copy runs and answers later launches.
    QCOMPARE(home.run({QStringLiteral("--show")}).exitCode, 0);
    // Rules out that --show was answered by a replacement: the process that won is still the one
    // running.
    QCOMPARE(next->state(), QProcess::Running);
    QCOMPARE(home.run({QStringLiteral("--quit")}).exitCode, 0);
    QVERIFY(next->waitForFinished(30000));
    QCOMPARE(next->exitStatus(), QProcess::NormalExit);
    QCOMPARE(next->exitCode(), 0);
#ifdef Q_OS_UNIX
    // Unlike a kill, an ordered end removes the socket.
    QVERIFY(home.sockets().isEmpty());
#endif
}

// Here no earlier copy exists, so the four launches compete for a name that was never taken.
void TestSingleInstance::launchesAtOnceLeaveOneRunning()
{
    ProgramHome home;
    QVERIFY(home.isValid());
    std::vector<QProcess*> launches;
    launches.reserve(4);
    for (int i = 0; i < 4; ++i)
        launches.push_back(home.start());
    // All but one hand over and end with 0; the one left keeps running.
    const auto running = [&] {
        return std::count_if(launches.begin(), launches.end(),
                             [](QProcess* p) { return p->state() != QProcess::NotRunning; });
    };
    QTRY_COMPARE_WITH_TIMEOUT(running(), 1, 60000);
    for (QProcess* launch : launches) {
        if (launch->state() != QProcess::NotRunning)
            continue;
        QCOMPARE(launch->exitStatus(), QProcess::NormalExit);
        QCOMPARE(launch->exitCode(), 0);
    }
    QCOMPARE(home.run({QStringLiteral("--show")}).exitCode, 0);
    // The count covers only the four launches, so it shows that --show neither ended the winner
    // nor revived another.
    QCOMPARE(running(), 1);
    QCOMPARE(home.run({QStringLiteral("--quit")}).exitCode, 0);
    // The answer to --quit can come before the copy is gone, so the count is polled down to zero.
    QTRY_COMPARE_WITH_TIMEOUT(running(), 0, 30000);
#ifdef Q_OS_UNIX
    QVERIFY(home.sockets().isEmpty());
#endif
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
