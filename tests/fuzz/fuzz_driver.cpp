/*
 * Runs a target function on the seeds and corpus files as they are, then on random mutations of
 * them until a time or count limit is reached. Each input is stored in a global before the target
 * sees it, because the signal handler and the sanitizer callback read it from there to save the
 * failing one. The random numbers come from one seed, so the same seed, seeds and corpus give the
 * same sequence of inputs. A failing target ends the process, so the driver returns normally only
 * when no input failed.
 */
#include "tests/fuzz/fuzz_driver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define VELVANE_FUZZ_ASAN 1
#endif

namespace velvane::fuzz {

namespace {

// The input being tried, kept where a dying process can still write it out.
QByteArray current;
// A fixed buffer, filled before the handlers are installed, so that no name has to be built while
// the process is dying. The longest name, "crash-4294967295", is 16 characters and fits.
char crashName[64] = "crash-input";

// Windows would otherwise turn the input's line feeds into CR LF.
#ifdef O_BINARY
constexpr int binaryMode = O_BINARY;
#else
// Adds nothing to the open flags where no such mode exists.
constexpr int binaryMode = 0;
#endif

// Keeps to plain system calls on memory that already exists. It can run after heap corruption,
// when allocating or using stdio could hang or crash again.
void writeCurrent()
{
    const int fd = ::open(crashName, O_WRONLY | O_CREAT | O_TRUNC | binaryMode, 0644);
    if (fd < 0)
        return;
    const char* data = current.constData();
    qsizetype left = current.size();
    // write() may take fewer bytes than asked. If it takes 60 of 100, the pointer moves on by 60
    // and the next pass writes the other 40.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n <= 0)
            break;
        data += n;
        left -= n;
    }
    ::close(fd);
    // An array and not a pointer, so sizeof gives its length; the 1 taken off below is the closing
    // NUL.
    const char note[] = "fuzz: the failing input is in the file named above\n";
    [[maybe_unused]] const ssize_t n1 = ::write(2, crashName, std::strlen(crashName));
    [[maybe_unused]] const ssize_t n2 = ::write(2, "\n", 1);
    [[maybe_unused]] const ssize_t n3 = ::write(2, note, sizeof note - 1);
}

extern "C" void onFatalSignal(int number)
{
    writeCurrent();
    // Without the default action back in place, raising the signal again would lead back into this
    // handler. With it, the process dies of the original signal and its parent sees the true
    // cause.
    std::signal(number, SIG_DFL);
    std::raise(number);
}

const char* const boundaries[] = {"\x00",
                                  "\xff",
                                  "\x7f",
                                  "\x80",
                                  "\xfe\xff\xff\xff",
                                  "\xff\xff\xff\x7f",
                                  "\x00\x00\x00\x80",
                                  "{",
                                  "}",
                                  "[",
                                  "]",
                                  "\"",
                                  "\\",
                                  ":",
                                  ",",
                                  "0",
                                  "-1",
                                  "1e999",
                                  "\\u0000",
                                  "\\ud800",
                                  "null",
                                  "true"};

// Applies one to four random changes, each to the result of the one before. It works on its own
// copy, so the pool keeps its inputs as they were. The pool must not be empty, as splicing picks
// an entry from it.
QByteArray mutate(QByteArray input, const QList<QByteArray>& pool, QRandomGenerator& random)
{
    const int steps = 1 + int(random.bounded(4));
    for (int step = 0; step < steps; ++step) {
        const qsizetype size = input.size();
        // With a size of 10, at() gives 0 to 9, an existing byte, and at(1) gives 0 to 10, where
        // 10 means the end. The cases that touch an existing byte check the size first, since an
        // empty input has none.
        const auto at = [&](qsizetype extra = 0) { return qsizetype(random.bounded(quint32(size + extra))); };
        switch (random.bounded(9)) {
        case 0: // flip a bit
            if (size > 0) {
                const qsizetype i = at();
                // Exactly one bit changes: 0x61 with bit 3 flipped becomes 0x69.
                input[i] = char(input[i] ^ char(1 << random.bounded(8)));
            }
            break;
        case 1: // set a byte
            if (size > 0)
                input[at()] = char(random.bounded(256));
            break;
        case 2: // insert random bytes
            // One random byte value, repeated one to eight times.
            input.insert(at(1), QByteArray(1 + int(random.bounded(8)), char(random.bounded(256))));
            break;
        case 3: // delete a stretch
            if (size > 0) {
                const qsizetype i = at();
                // The length stops at the end of the input and at 16. With size 10 and i = 7, one
                // to three bytes go.
                input.remove(i, 1 + qsizetype(random.bounded(quint32(qMin<qsizetype>(size - i, 16)))));
            }
            break;
        case 4: // duplicate a stretch
            if (size > 0) {
                const qsizetype i = at();
                const qsizetype n = 1 + qsizetype(random.bounded(quint32(qMin<qsizetype>(size - i, 64))));
                // The copy goes in right before the original, so the stretch stands twice in a
                // row.
                input.insert(i, input.mid(i, n));
            }
            break;
        case 5: { // a boundary value
            const char* value = boundaries[random.bounded(quint32(std::size(boundaries)))];
            const QByteArray bytes = value[0] == '\0' ? QByteArray(1, '\0') : QByteArray(value);
            // Overwrites in about half of the cases and inserts in the others; an empty input
            // always takes the insertion.
            if (size > 0 && random.bounded(2))
                input.replace(at(), qMin<qsizetype>(bytes.size(), size), bytes);
            else
                input.insert(at(1), bytes);
            break;
        }
        case 6: // truncate
            // Keeps at most size - 1 bytes, so at least one is cut off.
            if (size > 0)
                input.truncate(at());
            break;
        case 7: { // splice with another input
            const QByteArray& other = pool.at(qsizetype(random.bounded(quint32(pool.size()))));
            if (!other.isEmpty()) {
                const qsizetype from = qsizetype(random.bounded(quint32(other.size())));
                // Joins the head of this input to the tail of the other: "abcd" cut at 2 and
                // "wxyz" taken from 3 give "abz".
                input = input.left(at(1)) + other.mid(from);
            }
            break;
        }
        default: // swap two bytes
            if (size > 1) {
                const qsizetype i = at();
                // May be the same place as i, in which case nothing changes.
                const qsizetype j = at();
                std::swap(input[i], input[j]);
            }
            break;
        }
    }
    return input;
}

} // namespace

int runFuzzer(int argc, char** argv, const QList<QByteArray>& seeds,
              const std::function<void(const QByteArray&)>& target)
{
    double seconds = 10;
    // A negative count means no limit on the number of inputs.
    qint64 runs = -1;
    // Random unless --seed is given. It shows in the final line and in the crash file's name, so a
    // run can be repeated.
    quint32 seed = quint32(QRandomGenerator::system()->generate());
    QString writeSeeds;
    QString corpus;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument = argv[i];
        // An option that comes last without its value matches none of the branches that take one,
        // and ends in the usage text.
        const bool hasValue = i + 1 < argc;
        if (argument == "--seconds" && hasValue)
            seconds = QByteArray(argv[++i]).toDouble();
        else if (argument == "--runs" && hasValue)
            runs = QByteArray(argv[++i]).toLongLong();
        else if (argument == "--seed" && hasValue)
            seed = QByteArray(argv[++i]).toUInt();
        else if (argument == "--write-seeds" && hasValue)
            writeSeeds = QString::fromLocal8Bit(argv[++i]);
        else if (!argument.startsWith("--"))
            corpus = QString::fromLocal8Bit(argument);
        else {
            std::fprintf(stderr,
                         "usage: %s [--seconds N] [--runs N] [--seed N] [--write-seeds DIR] CORPUS_DIR\n",
                         argv[0]);
            return 2;
        }
    }
    // Writes the built-in seeds as files and returns without fuzzing. The names come from the
    // content, so a second export gives the same names and equal seeds share one file.
    if (!writeSeeds.isEmpty()) {
        QDir().mkpath(writeSeeds);
        for (const QByteArray& input : seeds) {
            QFile file(QDir(writeSeeds)
                           .filePath(QString::fromLatin1(
                               QCryptographicHash::hash(input, QCryptographicHash::Sha1).toHex().left(16))));
            if (file.open(QIODevice::WriteOnly))
                file.write(input);
        }
        return 0;
    }

    QList<QByteArray> pool = seeds;
    if (!corpus.isEmpty()) {
        const QDir dir(corpus);
        // Sorted by name, so that the pool's order, and with it what a seed produces, does not
        // depend on the file system.
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                pool.append(file.readAll());
        }
    }
    // Picking an input below needs at least one entry, if only an empty one.
    if (pool.isEmpty())
        pool.append(QByteArray());
    std::snprintf(crashName, sizeof crashName, "crash-%u", seed);
    const int fatalSignals[] = {
        SIGSEGV, SIGABRT, SIGFPE, SIGILL,
#ifdef SIGBUS
        SIGBUS,
#endif
    };
    for (int number : fatalSignals)
        std::signal(number, onFatalSignal);
#ifdef VELVANE_FUZZ_ASAN
    // An AddressSanitizer report can end the process without raising any of the signals above, so
    // the input is saved from its own callback too.
    __sanitizer_set_death_callback(writeCurrent);
#endif

    QRandomGenerator random(seed);
    QElapsedTimer timer;
    timer.start();
    qint64 done = 0;
    // Every input of the corpus as it is first, then mutations.
    for (const QByteArray& input : std::as_const(pool)) {
        // Has to come before the call: whatever is stored here is what gets written if the target
        // crashes.
        current = input;
        target(current);
        ++done;
    }
    // The corpus counts towards the limit: with --runs 100 and 30 inputs, 70 mutations follow. The
    // time limit holds as well, 10 seconds unless set. Both are checked between inputs, so a
    // target that hangs is not interrupted.
    while ((runs < 0 || done < runs) && timer.elapsed() < qint64(seconds * 1000)) {
        current = mutate(pool.at(qsizetype(random.bounded(quint32(pool.size())))), pool, random);
        target(current);
        ++done;
    }
    std::printf("%s: %lld inputs in %.1f s (seed %u, corpus %lld), no failure\n", argv[0], done,
                timer.elapsed() / 1000.0, seed, qint64(pool.size()));
    return 0;
}

} // namespace velvane::fuzz
