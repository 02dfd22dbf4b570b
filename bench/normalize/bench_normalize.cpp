// Whole-picture normalisation (header, limits, decode, PNG, temporary file flushed to disk, rename) against
// ImageMagick and libvips on the same inputs, pinned to two cores. Prints times, PNG sizes, their ratios,
// peak memory and the longest stretch the event loop was blocked while `normalize` ran.
//
//   build/bench/normalize/bench_normalize [--runs N] [--inputs DIR] [--cores 0,1] [--skip-qt]
//                                    [--skip-programs] (no convert or vips rows)
//                                    [--levels 4,5,6,7] (encoder-only rows at these levels)
//                                    [--only photo-3840] (the inputs whose file name has this)
//                                    [--load N] (N busy processes on the same cores while normalize runs)
//                                    [--threads background|normal|fewer] (normalising threads as
//                                    background work, the default; as any other; one fewer than the cores)

#include "data/media_repository.h"
#include "data/png_encoder.h"
#include "domain/process_memory.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include <jpeglib.h>
#include <libdeflate.h>

#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velvane;

namespace {

struct Measure
{
    double ms = 0;
    double minMs = 0;
    double maxMs = 0;
    qint64 bytes = 0;
    double peakMiB = 0;
    double stallMs = -1; // only for runs inside this process' event loop
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void setTimes(Measure& m, const std::vector<double>& times)
{
    m.ms = median(times);
    m.minMs = times.empty() ? 0 : *std::min_element(times.begin(), times.end());
    m.maxMs = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
}

struct FloorError
{
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// The floor the normaliser is measured against: libjpeg-turbo decodes the rows, each row gets the Up filter,
// libdeflate compresses the whole at level 1, on one thread, into memory. Returns the PNG's data size
// (image data only), or 0 when the file cannot be decoded.
qint64 floorEncode(const QByteArray& file)
{
    jpeg_decompress_struct info{};
    FloorError error{};
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<FloorError*>(c->err)->jump, 1);
    };
    error.mgr.output_message = [](j_common_ptr) {};
    std::vector<uint8_t> filtered;
    std::vector<uint8_t> rows[2];
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return 0;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(file.constData()), (unsigned long)file.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    const size_t n = size_t(info.output_width) * size_t(info.output_components);
    filtered.resize(size_t(info.output_height) * (n + 1));
    rows[0].assign(n, 0);
    rows[1].assign(n, 0);
    for (size_t y = 0; y < info.output_height; ++y) {
        JSAMPROW row = rows[y & 1].data();
        jpeg_read_scanlines(&info, &row, 1);
        const uint8_t* prev = rows[(y + 1) & 1].data();
        uint8_t* out = filtered.data() + y * (n + 1);
        out[0] = 2;
        for (size_t i = 0; i < n; ++i)
            out[1 + i] = uint8_t(row[i] - prev[i]);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor, filtered.size()));
    const size_t size =
        libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), out.data(), out.size());
    libdeflate_free_compressor(compressor);
    return qint64(size);
}

// Peak resident memory of this process since the last reset, in MiB.
double peakRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

void resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// VmHWM of process `pid` in MiB, or -1 when it cannot be read (the process has ended).
double peakOf(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// Runs a program to its end; wall time and its own peak resident memory. The peak is read from the
// program's /proc entry while it runs (every 2 ms, from the moment it has replaced the forked copy of this
// process): the child's rusage would report the peak of that copy, this process's size, whenever the
// program is smaller.
std::optional<Measure> runProgram(const QStringList& command)
{
    std::vector<QByteArray> storage;
    for (const QString& part : command)
        storage.push_back(part.toLocal8Bit());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (QByteArray& part : storage)
        argv.push_back(part.data());
    argv.push_back(nullptr);

    // Closed on exec: reading it to its end waits until the program runs.
    int execed[2];
    if (pipe2(execed, O_CLOEXEC) != 0)
        return std::nullopt;
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ::close(execed[1]);
    char byte;
    while (pid > 0 && ::read(execed[0], &byte, 1) > 0) {
    }
    ::close(execed[0]);
    double peak = 0;
    int status = 0;
    for (;;) {
        const pid_t done = pid < 0 ? -1 : waitpid(pid, &status, WNOHANG);
        if (done != 0)
            break;
        peak = std::max(peak, peakOf(pid));
        usleep(2000);
    }
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    Measure m;
    m.ms = double(timer.nsecsElapsed()) / 1e6;
    m.peakMiB = peak;
    return m;
}

// Runs the event loop until `task` ends while a 1 ms timer measures the longest gap between its ticks.
template <typename T> T awaitProbed(QCoro::Task<T> task, double& longestStallMs)
{
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr failure;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            result = co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        loop.quit();
    };
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QElapsedTimer sinceTick;
    sinceTick.start();
    longestStallMs = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestStallMs = std::max(longestStallMs, double(sinceTick.nsecsElapsed()) / 1e6 - 1.0);
        sinceTick.restart();
    });
    probe.start();
    auto running = runner();
    if (!result && !failure)
        loop.exec();
    probe.stop();
    longestStallMs = std::max(longestStallMs, double(sinceTick.nsecsElapsed()) / 1e6 - 1.0);
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

bool pinToCores(const QList<int>& cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core : cores)
        CPU_SET(core, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

QString firstExisting(const QStringList& candidates)
{
    for (const QString& c : candidates) {
        if (QFileInfo(c).isExecutable())
            return c;
    }
    return candidates.last();
}

struct Input
{
    QString label;
    QString path;
    QStringList generate; // convert arguments before the output path
};

void printRow(const char* tool, const Measure& m, const Measure& ours, qint64 qtBytes)
{
    std::printf("  %-28s %9.0f ms (%.0f-%.0f) %6.2fx  %11lld B %6.3fx qt %6.3fx ours  %7.1f MiB", tool, m.ms,
                m.minMs, m.maxMs, ours.ms > 0 ? m.ms / ours.ms : 0.0, static_cast<long long>(m.bytes),
                qtBytes > 0 ? double(m.bytes) / double(qtBytes) : 0.0,
                ours.bytes > 0 ? double(m.bytes) / double(ours.bytes) : 0.0, m.peakMiB);
    if (m.stallMs >= 0)
        std::printf("  UI stall max %.1f ms", m.stallMs);
    std::printf("\n");
}

} // namespace

// One normalisation in a process of its own, so its peak resident memory is measured like the programs':
// the whole process from its start, nothing the bench itself holds.
int normalizeChild(const QString& input)
{
    int argc = 1;
    char name[] = "bench_normalize";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    // As the program sets its allocator up at start.
    limitAllocatorArenas();
    MediaRepository repo(nullptr);
    const Wallpaper record(Wallpaper::idFor(input), QStringLiteral("https://example.invalid/p"), {},
                           QStringLiteral("QORV"), 0, 0, std::nullopt, std::nullopt, false, false);
    try {
        QCoro::waitFor(repo.normalize(record, input, nullptr));
    } catch (...) {
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 3 && qstrcmp(argv[1], "--normalize-child") == 0)
        return normalizeChild(QString::fromLocal8Bit(argv[2]));
    QList<int> cores{0, 1};
    int runs = 3;
    QString inputDir;
    bool skipQt = false;
    bool skipPrograms = false;
    std::vector<int> levels{4, 5, 6, 7};
    int load = 0;
    QString only;
    QByteArray threads = "background";
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, QByteArray(argv[++i]).toInt());
        else if (arg == "--inputs" && i + 1 < argc)
            inputDir = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--cores" && i + 1 < argc) {
            cores.clear();
            for (const QByteArray& c : QByteArray(argv[++i]).split(','))
                cores << c.toInt();
        } else if (arg == "--skip-qt")
            skipQt = true;
        else if (arg == "--skip-programs")
            skipPrograms = true;
        else if (arg == "--only" && i + 1 < argc)
            only = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--load" && i + 1 < argc)
            load = std::max(0, QByteArray(argv[++i]).toInt());
        else if (arg == "--threads" && i + 1 < argc)
            threads = QByteArray(argv[++i]);
        else if (arg == "--levels" && i + 1 < argc) {
            levels.clear();
            for (const QByteArray& l : QByteArray(argv[++i]).split(','))
                levels.push_back(l.toInt());
        }
    }
    // Pinned before any thread exists, so the thread pool and the child programs inherit it.
    if (!pinToCores(cores))
        std::fprintf(stderr, "could not pin to the requested cores\n");

    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    if (inputDir.isEmpty())
        inputDir = home.filePath(QStringLiteral("inputs"));
    QDir().mkpath(inputDir);
    const QString out = home.filePath(QStringLiteral("out"));
    QDir().mkpath(out);

    const QString convert = firstExisting({QStringLiteral("/usr/bin/convert"), QStringLiteral("convert")});
    const QString vips = firstExisting({QStringLiteral("/usr/bin/vips"), QStringLiteral("vips")});

    const QList<Input> inputs{
        {QStringLiteral("photo 3840x2160 (JPEG)"),
         QDir(inputDir).filePath(QStringLiteral("photo-3840x2160.jpg")),
         {QStringLiteral("-size"), QStringLiteral("3840x2160"), QStringLiteral("-seed"), QStringLiteral("3"),
          QStringLiteral("plasma:fractal"), QStringLiteral("-quality"), QStringLiteral("90")}},
        {QStringLiteral("photo 7680x4320 (JPEG)"),
         QDir(inputDir).filePath(QStringLiteral("photo-7680x4320.jpg")),
         {QStringLiteral("-size"), QStringLiteral("7680x4320"), QStringLiteral("-seed"), QStringLiteral("3"),
          QStringLiteral("plasma:fractal"), QStringLiteral("-quality"), QStringLiteral("90")}},
        {QStringLiteral("illustration 3840x2160 (PNG)"),
         QDir(inputDir).filePath(QStringLiteral("illustration-3840x2160.png")),
         {QStringLiteral("-size"),
          QStringLiteral("3840x2160"),
          QStringLiteral("xc:#f3ead8"),
          QStringLiteral("-fill"),
          QStringLiteral("#117d71"),
          QStringLiteral("-draw"),
          QStringLiteral("circle 1200,900 1200,300"),
          QStringLiteral("-fill"),
          QStringLiteral("#e07a5f"),
          QStringLiteral("-draw"),
          QStringLiteral("rectangle 2000,300 3500,1500"),
          QStringLiteral("-fill"),
          QStringLiteral("#3d405b"),
          QStringLiteral("-draw"),
          QStringLiteral("polygon 100,2100 1900,1200 3700,2100"),
          QStringLiteral("-fill"),
          QStringLiteral("#f2cc8f"),
          QStringLiteral("-draw"),
          QStringLiteral("ellipse 2800,1700 500,250 0,360"),
          QStringLiteral("-fill"),
          QStringLiteral("#81b29a"),
          QStringLiteral("-draw"),
          QStringLiteral("roundrectangle 300,200 900,700 60,60"),
          QStringLiteral("-depth"),
          QStringLiteral("8"),
          QStringLiteral("-type"),
          QStringLiteral("TrueColor")}},
    };

    std::printf("bench_normalize: %d run(s) each, cores pinned to", runs);
    for (int c : cores)
        std::printf(" %d", c);
    std::printf(" (thread pool: %d threads)\n", QThread::idealThreadCount());
    std::printf(
        "  columns: tool, median time, time / normalize, PNG size, size / Qt default, size / normalize, "
        "peak RSS\n\n");

    if (threads == "normal")
        MediaRepository::setNormalizingThreads({.background = false});
    else if (threads == "fewer")
        MediaRepository::setNormalizingThreads(
            {.background = false, .threads = std::max(1, QThread::idealThreadCount() - 1)});
    else if (threads != "background") {
        std::fprintf(stderr, "--threads background|normal|fewer\n");
        return 2;
    }
    std::printf("normalising threads: %s; %d busy process(es) on the same cores while it runs\n",
                threads.constData(), load);

    MediaRepository repo(nullptr);
    for (const Input& input : inputs) {
        if (!only.isEmpty() && !input.path.contains(only))
            continue;
        if (!QFileInfo::exists(input.path)) {
            if (!runProgram(QStringList{convert} + input.generate + QStringList{input.path})) {
                std::fprintf(stderr, "cannot generate %s\n", qPrintable(input.path));
                return 1;
            }
        }
        std::printf("%s: %s, %lld bytes\n", qPrintable(input.label), qPrintable(input.path),
                    static_cast<long long>(QFileInfo(input.path).size()));

        // The whole normalisation as the application runs it, from the event loop.
        Measure ours;
        std::vector<double> times;
        double stall = 0;
        double peak = 0;
        const Wallpaper record(Wallpaper::idFor(input.path), QStringLiteral("https://example.invalid/p"), {},
                               QStringLiteral("QORV"), 0, 0, std::nullopt, std::nullopt, false, false);
        // The floor runs right after each normalisation, so both meet the same machine load.
        const bool jpeg = input.path.endsWith(QLatin1String(".jpg"));
        QByteArray jpegBytes;
        if (jpeg) {
            QFile file(input.path);
            if (file.open(QIODevice::ReadOnly))
                jpegBytes = file.readAll();
        }
        Measure floor;
        std::vector<double> floorTimes;
        double floorPeak = 0;
        std::vector<double> stalls;
        // Other programs wanting the same cores (they inherit the pinning).
        std::vector<pid_t> busy;
        for (int i = 0; i < load; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                for (;;)
                    __asm__ __volatile__("");
            }
            busy.push_back(pid);
        }
        for (int r = 0; r < runs; ++r) {
            if (jpeg) {
                resetPeakRss();
                QElapsedTimer floorTimer;
                floorTimer.start();
                floor.bytes = floorEncode(jpegBytes);
                floorTimes.push_back(double(floorTimer.nsecsElapsed()) / 1e6);
                floorPeak = std::max(floorPeak, peakRssMiB());
            }
            resetPeakRss();
            QElapsedTimer timer;
            timer.start();
            double runStall = 0;
            const Wallpaper result = awaitProbed(repo.normalize(record, input.path, nullptr), runStall);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
            stall = std::max(stall, runStall);
            stalls.push_back(runStall);
            peak = std::max(peak, peakRssMiB());
            ours.bytes = QFileInfo(*result.localPath()).size();
        }
        for (const pid_t pid : busy) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        setTimes(ours, times);
        setTimes(floor, floorTimes);
        ours.stallMs = stall;
        // The peak in a process of its own (the figure compared with the programs'); the in-process peak
        // also counts what the bench holds.
        ours.peakMiB = 0;
        for (int r = 0; r < runs; ++r)
            if (const auto run = runProgram({QCoreApplication::applicationFilePath(),
                                             QStringLiteral("--normalize-child"), input.path}))
                ours.peakMiB = std::max(ours.peakMiB, run->peakMiB);
        std::printf("  (normalize: peak RSS in this process %.1f MiB; the row gives its own process's)\n",
                    peak);

        // Qt's own PNG writer at its defaults: the size reference.
        Measure qt;
        QImageReader::setAllocationLimit(0);
        const QImage image = QImageReader(input.path).read();
        if (!skipQt) {
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            resetPeakRss();
            QElapsedTimer timer;
            timer.start();
            QImageWriter(&buffer, "png").write(image);
            qt.ms = double(timer.nsecsElapsed()) / 1e6;
            qt.bytes = buffer.size();
            qt.peakMiB = peakRssMiB();
        }

        printRow("normalize", ours, ours, qt.bytes);
        std::printf("  UI stall run by run: median %.1f ms, max %.1f ms\n", median(stalls),
                    *std::max_element(stalls.begin(), stalls.end()));
        if (!skipQt)
            printRow("Qt PNG writer, defaults*", qt, ours, qt.bytes);

        if (jpeg) {
            floor.peakMiB = floorPeak;
            printRow("floor*", floor, ours, qt.bytes);
            std::vector<double> ratios;
            for (size_t r = 0; r < times.size(); ++r)
                ratios.push_back(times[r] / floorTimes[r]);
            std::printf("  normalize / floor, run by run: median %.2fx (%.2f-%.2f)\n", median(ratios),
                        *std::min_element(ratios.begin(), ratios.end()),
                        *std::max_element(ratios.begin(), ratios.end()));
        }

        const QString target = QDir(out).filePath(QStringLiteral("out.png"));
        const QList<QPair<const char*, QStringList>> tools{
            {"convert in out.png", {convert, input.path, target}},
            {"convert -quality 15 in out.png",
             {convert, QStringLiteral("-quality"), QStringLiteral("15"), input.path, target}},
            {"vips copy in out.png", {vips, QStringLiteral("copy"), input.path, target}},
        };
        for (const auto& [name, command] : skipPrograms ? decltype(tools)() : tools) {
            std::vector<double> toolTimes;
            Measure m;
            for (int r = 0; r < runs; ++r) {
                QFile::remove(target);
                const auto run = runProgram(command);
                if (!run) {
                    std::printf("  %-28s failed\n", name);
                    break;
                }
                toolTimes.push_back(run->ms);
                m.peakMiB = std::max(m.peakMiB, run->peakMiB);
            }
            if (toolTimes.empty())
                continue;
            setTimes(m, toolTimes);
            m.bytes = QFileInfo(target).size();
            printRow(name, m, ours, qt.bytes);
        }

        // The encoder alone at a few libdeflate levels, from an already decoded frame.
        for (int level : levels) {
            Measure m;
            std::vector<double> levelTimes;
            for (int r = 0; r < runs; ++r) {
                QElapsedTimer timer;
                timer.start();
                m.bytes = PngEncoder::encode(image, {.level = level}).size();
                levelTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
            setTimes(m, levelTimes);
            const QByteArray name = "  encoder only, level " + QByteArray::number(level);
            printRow(name.constData(), m, ours, qt.bytes);
        }
        std::printf("\n");
    }
    std::printf(
        "* in-process, encoding only (no decode, no file); its size is the reference for the 1.05x goal.\n"
        "  floor: libjpeg-turbo row decode + Up filter + libdeflate level 1, one thread, into memory (image "
        "data size only).\n"
        "  normalize includes reading, decoding, encoding, writing, fsync and rename; the programs do not "
        "fsync.\n");
    return 0;
}
