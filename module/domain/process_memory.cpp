#include "domain/process_memory.h"

#include <QThreadPool>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace velvane {

void limitAllocatorArenas()
{
#ifdef __GLIBC__
    // Two arenas: the UI thread's and one the pool threads share. Decoding and encoding allocate in large
    // blocks, so the lock they share costs nothing measurable.
    mallopt(M_ARENA_MAX, 2);
#endif
}

void returnFreeMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void returnFreeMemorySoon()
{
#ifdef __GLIBC__
    QThreadPool::globalInstance()->start([] { returnFreeMemory(); });
#endif
}

} // namespace velvane
