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

void runAsBackgroundWork()
{
    static thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
#if defined(Q_OS_WIN)
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(Q_OS_LINUX)
    // For this thread only (Linux schedules threads one by one).
    sched_param param{};
    ::sched_setscheduler(pid_t(::syscall(SYS_gettid)), SCHED_BATCH, &param);
#endif
}

void runBelowNormalPriority()
{
    static thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
#if defined(Q_OS_WIN)
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(Q_OS_LINUX)
    // The nice value too belongs to each thread on Linux; the thread's id names it.
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, thread, qMin(19, nice + 10));
#endif
}

} // namespace velvane
