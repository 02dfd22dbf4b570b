/*
 * Counts the heap bytes the process holds and the highest count reached. Under AddressSanitizer
 * the figures come from hooks in its runtime, otherwise on glibc from replacements for malloc and
 * its relatives that pass each call on. Both ways report to added and removed, whose atomics
 * AllocMeter reads. On other platforms nothing is counted and active stays false.
 */
#include "tests/hostile/alloc_meter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELVANE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELVANE_ASAN 1
#endif

namespace {

// Signed, because blocks allocated before counting began are still subtracted when freed.
std::atomic<long long> held{0};
std::atomic<long long> highest{0};
std::atomic<bool> seen{false};

void added(std::size_t bytes)
{
    seen.store(true, std::memory_order_relaxed);
    const long long now = held.fetch_add(static_cast<long long>(bytes), std::memory_order_relaxed) +
                          static_cast<long long>(bytes);
    long long top = highest.load(std::memory_order_relaxed);
    // A failed exchange reloads top. With now at 500 and top at 300, another thread storing 600
    // ends the loop and its higher peak stays.
    while (now > top && !highest.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
    }
}

void removed(std::size_t bytes)
{
    held.fetch_sub(static_cast<long long>(bytes), std::memory_order_relaxed);
}

} // namespace

#ifdef VELVANE_ASAN

// From the sanitizer runtime (GCC ships no header for them).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
}

namespace {

void onMalloc(const volatile void*, std::size_t size)
{
    added(size);
}

void onFree(const volatile void* pointer)
{
    if (pointer)
        removed(__sanitizer_get_allocated_size(pointer));
}

// Installs the hooks during static initialisation; earlier allocations are not counted.
struct Hooks
{
    Hooks() { __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree); }
} hooks;

} // namespace

#elif defined(__GLIBC__)

#include <malloc.h>

// glibc's own entry points, which the replacements below call.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}
// NOLINTEND(bugprone-reserved-identifier)

extern "C" {

void* malloc(std::size_t size)
{
    void* pointer = __libc_malloc(size);
    // The usable size may exceed the request, but free subtracts the same figure, so the count
    // balances.
    if (pointer)
        added(malloc_usable_size(pointer));
    return pointer;
}

void* calloc(std::size_t count, std::size_t size)
{
    void* pointer = __libc_calloc(count, size);
    if (pointer)
        added(malloc_usable_size(pointer));
    return pointer;
}

void* realloc(void* pointer, std::size_t size)
{
    // Read first, as the old pointer may be invalid after the call.
    const std::size_t before = pointer ? malloc_usable_size(pointer) : 0;
    void* moved = __libc_realloc(pointer, size);
    if (moved) {
        // Subtracting first keeps the peak from counting both blocks: growing 100 to 200 never
        // adds 300.
        removed(before);
        added(malloc_usable_size(moved));
    } else if (size == 0) {
        // Size 0 freed the block. A null result for any other size leaves the old block alive and
        // counted.
        removed(before);
    }
    return moved;
}

void free(void* pointer)
{
    if (pointer)
        removed(malloc_usable_size(pointer));
    __libc_free(pointer);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    void* pointer = __libc_memalign(alignment, size);
    if (pointer)
        added(malloc_usable_size(pointer));
    return pointer;
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    // Counted in memalign, so not again here.
    return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    void* pointer = memalign(alignment, size);
    if (!pointer)
        return ENOMEM;
    *out = pointer;
    return 0;
}

void* valloc(std::size_t size)
{
    return memalign(4096, size);
}

void* pvalloc(std::size_t size)
{
    // Rounds up to whole 4096-byte pages: 5000 becomes 8192, and 4096 stays.
    return memalign(4096, (size + 4095) & ~std::size_t(4095));
}

} // extern "C"

#endif

namespace velvane::test {

void AllocMeter::resetPeak()
{
    // The peak restarts from what is held now, not from zero.
    highest.store(held.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

std::size_t AllocMeter::current()
{
    return static_cast<std::size_t>(std::max(0ll, held.load(std::memory_order_relaxed)));
}

std::size_t AllocMeter::peak()
{
    return static_cast<std::size_t>(std::max(0ll, highest.load(std::memory_order_relaxed)));
}

bool AllocMeter::active()
{
    // Stays true from the first counted allocation on.
    return seen.load(std::memory_order_relaxed);
}

} // namespace velvane::test
