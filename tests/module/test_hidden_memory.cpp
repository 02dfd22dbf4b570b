/*
 * Checks that memory can be given back while a window is hidden without losing contents. The
 * mapping and code page tests share one scheme: touch pages so that they are resident, count them,
 * drop them, count again, then read the bytes to show that they come back. The count must precede
 * the read, because reading brings pages in again. The last test drives a WindowActivity by hand
 * and holds the pool half of a HiddenTrim on a semaphore, so that visibility changes at a known
 * point of the run. The counting needs Linux and is skipped elsewhere.
 */
#include "domain/process_memory.h"
#include "ui/hidden_trim.h"
#include "ui/window_activity.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#endif

using namespace velvane;

namespace {

#ifdef Q_OS_LINUX
// 1048576 bytes, which is 256 pages where a page has 4096 bytes.
constexpr size_t mappedBytes = 1 << 20;

// Pages of [start, start + bytes) that this process has in its page tables (/proc/self/pagemap).
int residentPages(const void* start, size_t bytes)
{
    const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The page size is asked for at run time because it differs between machines; bytes should be
    // a multiple of it, since the division below drops a remainder.
    const auto page = size_t(::sysconf(_SC_PAGESIZE));
    std::vector<uint64_t> entries(bytes / page);
    // The file holds one 64-bit entry per virtual page. With 4096-byte pages, address 0x7000 is
    // page 7 and its entry starts at offset 56. The division has to come before the multiplication
    // to round down to a whole page.
    const auto at = off_t(reinterpret_cast<uintptr_t>(start) / page * sizeof(uint64_t));
    const ssize_t read = ::pread(fd, entries.data(), entries.size() * sizeof(uint64_t), at);
    ::close(fd);
    // A short read counts as failure. The callers expect 0, 1 or a positive count, so -1 fails
    // their checks instead of passing for "nothing resident".
    if (read != ssize_t(entries.size() * sizeof(uint64_t)))
        return -1;
    // Bit 63 of an entry is set while the page is present in memory.
    return int(std::count_if(entries.begin(), entries.end(), [](uint64_t e) { return e >> 63; }));
}

QByteArray pattern(char seed)
{
    QByteArray bytes(int(mappedBytes), Qt::Uninitialized);
    // i * 7 repeats every 256 bytes, so without i / 4096 all 4096-byte blocks would be equal and a
    // swapped page would go unnoticed. With seed 'a', byte 0 is 'a' and byte 4096 is 'b'. Two
    // seeds differ at every index.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(seed + i * 7 + i / 4096);
    return bytes;
}
#endif

} // namespace

class TestHiddenMemory : public QObject
{
    Q_OBJECT
private slots:
    void drawingMappings_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("font file mapped read-only") << QStringLiteral("font") << true;
        QTest::newRow("X server's shared segment") << QStringLiteral("xorg") << true;
        // A private copy (written, then made read-only) must keep what was written.
        QTest::newRow("font mapping written, then read-only") << QStringLiteral("written") << false;
        // Unmapped after it was found and other memory mapped there (shared, so that only the check of
        // what is mapped keeps it resident): that memory is not touched.
        QTest::newRow("replaced after it was found") << QStringLiteral("replaced") << false;
    }

    void drawingMappings()
    {
#ifndef Q_OS_LINUX
        QSKIP("mappings are dropped on Linux only");
#else
        QFETCH(QString, kind);
        QFETCH(bool, dropped);
        QTemporaryDir dir;
        const QByteArray original = pattern('a');
        const QByteArray written = pattern('w');
        int fd = -1;
        if (kind == u"xorg") {
            fd = ::memfd_create("xorg", MFD_CLOEXEC);
            QVERIFY(fd >= 0);
            // A new memfd has length zero, and touching a mapping beyond the end of its file
            // raises SIGBUS, so it gets its size first.
            QCOMPARE(::ftruncate(fd, off_t(mappedBytes)), 0);
        } else {
            const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("Noto Test.ttc")));
            fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, original.constData(), mappedBytes), ssize_t(mappedBytes));
        }
        const bool shared = kind == u"xorg";
        // The "written" row also starts writable, because its pages must be changed before they
        // are made read-only.
        const int protection = shared || kind == u"written" ? PROT_READ | PROT_WRITE : PROT_READ;
        // With MAP_PRIVATE a write goes to a copy that the file never sees, so dropping such a
        // page would bring back the original bytes. With MAP_SHARED the memfd itself holds what
        // was written. The mapping stays valid after the descriptor is closed.
        void* mapped = ::mmap(nullptr, mappedBytes, protection, shared ? MAP_SHARED : MAP_PRIVATE, fd, 0);
        ::close(fd);
        QVERIFY(mapped != MAP_FAILED);
        auto* bytes = static_cast<char*>(mapped);
        if (protection & PROT_WRITE) {
            std::memcpy(bytes, written.constData(), mappedBytes);
            if (!shared)
                QCOMPARE(::mprotect(mapped, mappedBytes, PROT_READ), 0);
        }
        const QByteArray expected = protection & PROT_WRITE ? written : original;
        // Comparing reads the whole mapping, which also makes its pages resident for the count
        // below.
        QCOMPARE(QByteArray(bytes, int(mappedBytes)), expected);

        // Taken before the replacement below, so in the "replaced" row the list describes a
        // mapping that no longer exists.
        const std::vector<MappedFile> found = findDrawingMappings();
        QVERIFY(std::any_of(found.begin(), found.end(),
                            [&](const MappedFile& m) { return m.start == uintptr_t(mapped); }));
        if (kind == u"replaced") {
            QCOMPARE(::munmap(mapped, mappedBytes), 0);
            // MAP_FIXED puts the new memory at the same address, so the old entry in found now
            // points at it and bytes stays usable.
            mapped = ::mmap(mapped, mappedBytes, PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            QVERIFY(mapped != MAP_FAILED);
            std::memcpy(bytes, written.constData(), mappedBytes);
        }
        const int before = residentPages(mapped, mappedBytes);
        QVERIFY(before > 0);
        dropDrawingPages(found);
        const int after = residentPages(mapped, mappedBytes);
        if (dropped)
            QCOMPARE(after, 0);
        else
            QCOMPARE(after, before);
        // Reads the dropped pages in again from their file, so it has to follow the second count.
        QCOMPARE(QByteArray(bytes, int(mappedBytes)), kind == u"replaced" ? written : expected);
        ::munmap(mapped, mappedBytes);
#endif
    }

    void codePagesComeBackWhenUsed()
    {
#ifndef Q_OS_LINUX
        QSKIP("pages are counted on Linux only");
#else
        // Code of a library this test has run, and a table the loader relocated (the virtual calls).
        const auto* code = reinterpret_cast<const void*>(&qVersion);
        const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
        // Clears the offset within the page: with 4096-byte pages, 0x5678 loses 0x678 and becomes
        // 0x5000. This relies on the page size being a power of two.
        const void* codePage = static_cast<const char*>(code) - (uintptr_t(code) & (page - 1));
        // The call also brings the code page in, which the count of 1 below needs.
        const QString before = QString::fromLatin1(qVersion());
        QObject object;
        object.setObjectName(QStringLiteral("kept"));
        QCOMPARE(residentPages(codePage, page), 1);
        dropCodePages();
        QCOMPARE(residentPages(codePage, page), 0);
        QCOMPARE(QString::fromLatin1(qVersion()), before);
        QCOMPARE(object.metaObject()->className(), "QObject");
        QCOMPARE(object.objectName(), QStringLiteral("kept"));
#endif
    }

    void uiHalfRunsOnlyWhileHidden()
    {
        WindowActivity activity(true);
        // Atomic because the pool thread counts here while the test thread polls. uiRuns can be a
        // plain int, since the UI half runs on the test's own thread.
        std::atomic<int> poolRuns = 0;
        std::atomic<bool> poolOnUiThread = true;
        int uiRuns = 0;
        QSemaphore release;
        HiddenTrimSteps steps{.after = std::chrono::milliseconds(0),
                              .onPool = [&]() -> std::function<void()> {
                                  ++poolRuns;
                                  poolOnUiThread = QThread::currentThread() == qApp->thread();
                                  // The semaphore starts at zero, so the pool half stays here
                                  // until the test releases it.
                                  release.acquire();
                                  return [&] {
                                      QCOMPARE(QThread::currentThread(), qApp->thread());
                                      ++uiRuns;
                                  };
                              }};
        HiddenTrim trim(activity, steps);
        QSignalSpy finished(&trim, &HiddenTrim::finished);

        // Hidden and shown again while the pool half runs: the UI half is left out.
        activity.setVisible(false);
        QTRY_COMPARE(poolRuns.load(), 1);
        QVERIFY(!poolOnUiThread);
        activity.setVisible(true);
        // Hidden again meanwhile: the running trim stands for this hiding too.
        activity.setVisible(false);
        // The window has to be visible before the release, as the state at the end of the pool
        // half decides whether the UI half runs.
        activity.setVisible(true);
        release.release();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(uiRuns, 0);

        activity.setVisible(false);
        // It does not matter whether this comes before or after the pool half reaches acquire(),
        // because the semaphore keeps the count.
        release.release();
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(finished.at(1).at(0).toBool(), true);
        QCOMPARE(uiRuns, 1);
        // Three hidings gave two pool runs: the second hiding fell into the first run and started
        // none of its own.
        QCOMPARE(poolRuns.load(), 2);
    }
};

QTEST_MAIN(TestHiddenMemory)
#include "test_hidden_memory.moc"
