#pragma once

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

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

// Most of what a program that has shown its window keeps resident is pages of files it maps: its
// libraries' code and fonts. Nothing is lost by dropping them: they are read again (from the page cache
// when it still holds them) the next time they are used, which is what the system does to a minimised
// program on Windows.

// Takes the pages of every loaded library's code and read-only data out of the resident set; on
// Windows, empties the working set. Any thread; several milliseconds.
void dropCodePages();

// A file mapped into the process, as /proc/self/maps lists it.
struct MappedFile
{
    uintptr_t start = 0;
    uintptr_t end = 0;
    QByteArray path;
};

// The mappings of font files and of the window system's shared drawing buffers (the X server's backing
// store of the window). Any thread. Empty off Linux.
std::vector<MappedFile> findDrawingMappings();

// Takes the pages of those mappings out of the resident set, each only if the same file is still mapped
// over the same range. Call it on the UI thread: the fonts and the backing store are mapped and unmapped
// there, so none can change between the check and the drop. No-op off Linux.
void dropDrawingPages(const std::vector<MappedFile>& mappings);

// What hiding hands back, and when: once the window has been hidden for `after`, `onPool` runs on a
// pool thread, and what it returns then runs on the UI thread if the window is still hidden. Tests and
// the bench replace them.
struct HiddenTrimSteps
{
    std::chrono::milliseconds after{2000};
    std::function<std::function<void()>()> onPool = []() -> std::function<void()> {
        returnFreeMemory();
        dropCodePages();
        return [mappings = findDrawingMappings()] { dropDrawingPages(mappings); };
    };
};

} // namespace velvane
