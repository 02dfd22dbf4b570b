// How the UI thread and the pool threads ask the scheduler for their share.

#include "domain/thread_priority.h"

#include <QFile>
#include <QSysInfo>
#include <QTest>
#include <QVersionNumber>

#include <thread>

#if defined(Q_OS_LINUX)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace velvane;

#if defined(Q_OS_LINUX)
namespace {

// The calling thread's time slice in nanoseconds as the kernel reports it, or -1.
qint64 ownSlice()
{
    QFile file(QStringLiteral("/proc/thread-self/sched"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("se.slice"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    return -1;
}

} // namespace
#endif

class TestThreadPriority : public QObject
{
    Q_OBJECT
private slots:
    void uiThreadAsksForAShortSliceAlone();
};

// The UI thread's short slice is its own: threads it starts afterwards (Qt's, the pools') keep the usual
// one, or a woken UI thread would not be preferred over them. Its priority stays as it was.
void TestThreadPriority::uiThreadAsksForAShortSliceAlone()
{
#if !defined(Q_OS_LINUX)
    QSKIP("only Linux's scheduler takes a slice length from a thread");
#else
    if (QVersionNumber::fromString(QSysInfo::kernelVersion()) < QVersionNumber(6, 12))
        QSKIP("kernels before Linux 6.12 keep their own slice");
    qint64 usual = -1, interactive = -1, started = -1;
    int niceBefore = 0, niceAfter = 0, policy = -1;
    // A thread of its own, so that the test's thread keeps its scheduling.
    std::thread ui([&] {
        usual = ownSlice();
        niceBefore = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
        runAsInteractiveThread();
        interactive = ownSlice();
        niceAfter = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
        policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
        std::thread child([&] { started = ownSlice(); });
        child.join();
    });
    ui.join();
    if (usual < 0)
        QSKIP("this kernel does not report time slices");
    QCOMPARE(interactive, 1'000'000);
    QCOMPARE(started, usual);
    QCOMPARE(niceAfter, niceBefore);
    QCOMPARE(policy, SCHED_OTHER);
#endif
}

QTEST_GUILESS_MAIN(TestThreadPriority)
#include "test_thread_priority.moc"
