#include "domain/process_memory.h"

#include <QFile>
#include <QThreadPool>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#if defined(Q_OS_LINUX)
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#elif defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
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

#if defined(Q_OS_LINUX)
namespace {

uintptr_t pageSize()
{
    static const auto size = uintptr_t(::sysconf(_SC_PAGESIZE));
    return size;
}

// The process's page map (/proc/self/pagemap), open for one pass; -1 when it cannot be read, and then
// nothing is dropped.
class PageMap
{
public:
    PageMap() : _fd(::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC)) {}
    ~PageMap()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    PageMap(const PageMap&) = delete;
    PageMap& operator=(const PageMap&) = delete;

    bool valid() const { return _fd >= 0; }

    // Whether every page of [start, end) that is resident or swapped comes from the mapped file or
    // shared memory. A private copy (a page written to after mapping, such as a relocated one or a
    // debugger's breakpoint) would be lost by dropping it.
    bool onlyFilePages(uintptr_t start, uintptr_t end) const
    {
        constexpr uint64_t present = 1ull << 63, swapped = 1ull << 62, fileOrShared = 1ull << 61;
        std::array<uint64_t, 512> entries{};
        const uintptr_t page = pageSize();
        for (uintptr_t at = start; at < end;) {
            const size_t count = std::min<size_t>(entries.size(), (end - at) / page);
            const auto bytes = ssize_t(count * sizeof(uint64_t));
            if (::pread(_fd, entries.data(), size_t(bytes), off_t(at / page * sizeof(uint64_t))) != bytes)
                return false;
            for (size_t i = 0; i < count; ++i) {
                const uint64_t e = entries[i];
                if ((e & swapped) || ((e & present) && !(e & fileOrShared)))
                    return false;
            }
            at += count * page;
        }
        return true;
    }

    // Drops the whole pages inside [start, end) when they only hold what their file holds.
    void drop(uintptr_t start, uintptr_t end) const
    {
        const uintptr_t page = pageSize();
        start = (start + page - 1) & ~(page - 1);
        end &= ~(page - 1);
        if (end > start && onlyFilePages(start, end))
            // The loader and the kernel's map give addresses as numbers.
            // NOLINTNEXTLINE(performance-no-int-to-ptr)
            ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    }

private:
    int _fd;
};

// Runs with the loader's lock held, so no library listed here can be unloaded under the call.
int dropLibraryPages(dl_phdr_info* info, size_t, void* pageMap)
{
    // The kernel's own shared object has no file behind it.
    const uintptr_t vdso = ::getauxval(AT_SYSINFO_EHDR);
    if (vdso && reinterpret_cast<uintptr_t>(info->dlpi_phdr) - vdso < 4 * pageSize())
        return 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        // Writable segments hold the library's data and its relocated tables: private copies.
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W))
            continue;
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        static_cast<const PageMap*>(pageMap)->drop(start, start + segment.p_memsz);
    }
    return 0;
}

// A font file as FreeType and HarfBuzz map it, or a shared segment the X server draws the window from
// (created by the server, or System V shared memory).
bool isDrawingMapping(const QByteArray& permissions, const QByteArray& path)
{
    if (permissions == "r--p") {
        const QByteArray name = path.toLower();
        return name.endsWith(".ttf") || name.endsWith(".otf") || name.endsWith(".ttc") ||
               name.endsWith(".otc");
    }
    if (permissions == "rw-s" || permissions == "r--s")
        return path.startsWith("/memfd:xorg") || path.startsWith("/SYSV");
    return false;
}

} // namespace
#endif

void dropCodePages()
{
#if defined(Q_OS_LINUX)
    PageMap pageMap;
    if (pageMap.valid())
        ::dl_iterate_phdr(dropLibraryPages, &pageMap);
#elif defined(Q_OS_WIN)
    ::SetProcessWorkingSetSize(::GetCurrentProcess(), SIZE_T(-1), SIZE_T(-1));
#endif
}

std::vector<MappedFile> findDrawingMappings()
{
    std::vector<MappedFile> found;
#if defined(Q_OS_LINUX)
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return found;
    // "start-end permissions offset device inode path", one mapping a line.
    const QByteArray text = maps.readAll();
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        const QList<QByteArray> fields = text.mid(at, end - at).simplified().split(' ');
        at = end + 1;
        if (fields.size() < 6)
            continue;
        QByteArray path = fields.mid(5).join(' ');
        if (!isDrawingMapping(fields[1], path))
            continue;
        const qsizetype dash = fields[0].indexOf('-');
        found.push_back({.start = uintptr_t(fields[0].left(dash).toULongLong(nullptr, 16)),
                         .end = uintptr_t(fields[0].mid(dash + 1).toULongLong(nullptr, 16)),
                         .path = std::move(path)});
    }
#endif
    return found;
}

void dropDrawingPages(const std::vector<MappedFile>& mappings)
{
#if defined(Q_OS_LINUX)
    const PageMap pageMap;
    if (!pageMap.valid())
        return;
    for (const MappedFile& mapping : mappings) {
        // Only where the same file is still mapped over exactly that range (its link in map_files
        // names it); on this thread nothing can unmap it before the call below.
        const QByteArray link = "/proc/self/map_files/" + QByteArray::number(quint64(mapping.start), 16) +
                                '-' + QByteArray::number(quint64(mapping.end), 16);
        std::array<char, 4096> target{};
        const ssize_t length = ::readlink(link.constData(), target.data(), target.size());
        if (length <= 0 || QByteArray(target.data(), length) != mapping.path)
            continue;
        pageMap.drop(mapping.start, mapping.end);
    }
#else
    Q_UNUSED(mappings);
#endif
}

} // namespace velvane
