#pragma once

namespace velvane {

// The C library's allocator keeps one arena per thread that allocated, and gives freed memory inside an
// arena back to the system only when asked. A tray program that decodes pictures on a thread pool
// otherwise keeps the peak of every pool thread for good.

// Caps the number of arenas and fixes the sizes at which blocks are mapped on their own and arenas
// shrink; call once at start, before the thread pool runs. No-op off glibc.
void limitAllocatorArenas();

// Hands free memory of every arena back to the system (after hiding, after large jobs). Takes a few
// milliseconds on a large heap: call it off the UI thread. No-op off glibc.
void returnFreeMemory();

// Runs returnFreeMemory() on the global thread pool.
void returnFreeMemorySoon();

} // namespace velvane
