#include "domain/thread_priority.h"

#include <QtGlobal>

#include <cerrno>

#if defined(Q_OS_LINUX)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace velvane {

namespace {

enum class Policy { Batch, Nicer };

void lowerThisThread(Policy policy)
{
#if defined(Q_OS_WIN)
    (void)policy;
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(Q_OS_LINUX)
    // Scheduling class and nice value both belong to each thread on Linux; the thread's id names it.
    const auto thread = pid_t(::syscall(SYS_gettid));
    if (policy == Policy::Batch) {
        sched_param param{};
        ::sched_setscheduler(thread, SCHED_BATCH, &param);
        return;
    }
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(thread));
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, id_t(thread), qMin(19, nice + 10));
#else
    (void)policy;
#endif
}

#if defined(Q_OS_LINUX)
// The kernel's struct sched_attr in its first version (its header clashes with <sched.h>).
struct SchedulingAttributes
{
    quint32 size = sizeof(SchedulingAttributes);
    quint32 policy = 0;
    quint64 flags = 0;
    qint32 nice = 0;
    quint32 priority = 0;
    quint64 runtimeNs = 0;
    quint64 deadlineNs = 0;
    quint64 periodNs = 0;
};
static_assert(sizeof(SchedulingAttributes) == 48);
#endif

} // namespace

void runAsInteractiveThread()
{
#if defined(Q_OS_LINUX)
    const auto thread = pid_t(::syscall(SYS_gettid));
    // A policy chosen from outside (chrt, a batch launcher) stays.
    if (::sched_getscheduler(thread) != SCHED_OTHER)
        return;
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(thread));
    if (errno != 0)
        return;
    SchedulingAttributes attributes;
    attributes.policy = SCHED_OTHER;
    attributes.nice = nice;
    attributes.runtimeNs = 1'000'000;
    // Threads it starts get the usual slice.
    attributes.flags = 0x01; // SCHED_FLAG_RESET_ON_FORK
    ::syscall(SYS_sched_setattr, thread, &attributes, 0u);
#endif
}

// A thread_local's initialiser runs once per thread, on the first call there.
void runAsBackgroundWork()
{
    static thread_local const bool lowered = (lowerThisThread(Policy::Batch), true);
    (void)lowered;
}

void runBelowNormalPriority()
{
    static thread_local const bool lowered = (lowerThisThread(Policy::Nicer), true);
    (void)lowered;
}

} // namespace velvane
