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

} // namespace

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
