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
    // Fixed thresholds: left to itself the allocator raises them after the first large free (up to
    // 32 MiB), and decoded pictures then come from an arena whose free top a pool thread's arena
    // never gives back (malloc_trim does not shrink it). Pictures mapped on their own go back to the
    // system when freed; an arena whose free top passes 4 MiB shrinks.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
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
