/*
 * Checks that a wake-up from sleep, announced by logind on the system bus, becomes exactly one
 * session event and one new application of the wallpaper. A private dbus-daemon plays the system
 * bus, with one connection that owns logind's name and another that does not. The daemon's address
 * must be in the environment before the program first asks for its system bus, so the set-up for
 * the whole class comes before any watcher is made. The tests then send sleep signals from either
 * connection and watch the listener or the calls recorded by the module's test desk.
 */
#include "host/linux/logind_session_events.h"
#include "tests/module/screens_desk.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace velvane;
using velvane::test::await;

namespace {

const QString loginService = QStringLiteral("org.freedesktop.login1");

// True announces that the machine is about to sleep, false that it has woken up. The signal goes
// out under the identity of the given connection, which is how the tests tell logind from a
// stranger.
void sendPrepareForSleep(QDBusConnection& bus, bool sleeping)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    QVERIFY(bus.send(signal));
}

} // namespace

// logind's PrepareForSleep on a private system bus, from a stand-in that owns logind's name.
class TestLogindSessionEvents : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed (scripts/deps installs it)");
        // Staying in the foreground keeps the daemon a child that can be ended later, and its
        // address arrives as the first line on standard output. The session configuration lets an
        // ordinary user own logind's name.
        _bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address=1")});
        QVERIFY(_bus.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(_bus.canReadLine(), 15000);
        // The program's own system bus connection is made on first use and reads this.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", _bus.readLine().trimmed());
        const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
        _logind = QDBusConnection::connectToBus(address, QStringLiteral("stand-in-logind"));
        QVERIFY(_logind->isConnected());
        QVERIFY(_logind->registerService(loginService));
        // A second named connection has its own unique name on the bus, so its signals carry a
        // different sender even though path, interface and member are the same.
        _impostor = QDBusConnection::connectToBus(address, QStringLiteral("impostor"));
        QVERIFY(_impostor->isConnected());
    }

    void cleanupTestCase()
    {
        // Drops the handles before the named connections are closed, and both before the daemon is
        // ended.
        _logind.reset();
        _impostor.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
        if (_bus.state() != QProcess::NotRunning) {
            _bus.terminate();
            if (!_bus.waitForFinished(5000))
                _bus.kill();
        }
    }

    void resumeIsReportedOnceAndOnlyFromLogind()
    {
        LogindSessionEvents events;
        QVERIFY(events.isWatching());
        QList<SessionEvent> seen;
        events.addListener([&seen](SessionEvent event) { seen << event; });

        // Someone else's signal is not logind's. The bus has routed it once its answer to a later
        // call of the same connection has come back.
        sendPrepareForSleep(*_impostor, false);
        QVERIFY(_impostor->interface()->isServiceRegistered(loginService).value());

        // Going to sleep must add nothing: after the pair of true and false the list holds one
        // event, not two.
        sendPrepareForSleep(*_logind, true);
        sendPrepareForSleep(*_logind, false);
        QTRY_COMPARE(seen.size(), 1);
        QCOMPARE(seen.first(), SessionEvent::resumed);

        // A second round shows that watching goes on after the first wake-up.
        sendPrepareForSleep(*_logind, true);
        sendPrepareForSleep(*_logind, false);
        QTRY_COMPARE(seen.size(), 2);
    }

    // Through the module: sleep and wake-up re-apply the wallpaper once the layout has settled, once.
    void wallpaperIsReappliedOnceAfterWakeUp()
    {
        test::ScreensDesk d;
        d.h.engine.setSessionEvents(std::make_shared<LogindSessionEvents>());
        const Wallpaper a = d.h.localRecord(QStringLiteral("a"), false, false, false);
        const Wallpaper b = d.h.localRecord(QStringLiteral("b"), false, false, false);
        d.use(a);
        d.use(b, test::ScreensDesk::on(QStringLiteral("HDMI-1")));
        // Takes the two calls made by the set-up out of the record, so the list compared below
        // holds only what the wake-up caused.
        QCOMPARE(d.takeCalls().size(), 2);

        sendPrepareForSleep(*_logind, true);
        sendPrepareForSleep(*_logind, false);
        // The signal must first start the wait for a stable layout. Only after settle may the
        // wallpaper be applied, in a single call that covers both screens.
        QTRY_VERIFY(d.keeperWaiting());
        d.settle();
        QCOMPARE(d.takeCalls(), QStringList{QStringLiteral("screens DP-1=a HDMI-1=b fill")});
        QVERIFY(!d.keeperWaiting());
    }

    void noSystemBusMeansNoEvents()
    {
        // Nothing listens at this address, so the connection fails and the object must report that
        // it is not watching.
        LogindSessionEvents events(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                 QStringLiteral("nowhere")));
        QVERIFY(!events.isWatching());
    }

private:
    QProcess _bus;
    // QDBusConnection has no default constructor, so the members stay empty until initTestCase has
    // the address.
    std::optional<QDBusConnection> _logind;
    std::optional<QDBusConnection> _impostor;
};

QTEST_GUILESS_MAIN(TestLogindSessionEvents)
#include "test_logind_session_events.moc"
