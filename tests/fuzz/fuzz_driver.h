#pragma once

#include <QByteArray>
#include <QList>

#include <functional>

namespace velvane::fuzz {

// A plain random-mutation fuzzer, meant to run under AddressSanitizer and UBSan: it takes the
// inputs of a corpus folder (plus `seeds`), mutates them (bit flips, byte changes, insertions,
// deletions, duplications, splices of two inputs, boundary values, truncation) and hands each
// result to `target`. A crash or sanitizer report ends the process; the input that caused it is
// written to "crash-<n>" in the working directory first.
//
//     fuzz_x [--seconds N] [--runs N] [--seed N] [--write-seeds DIR] CORPUS_DIR
//
// Returns the process exit code: 0 after the time or number of runs, 2 for bad arguments.
int runFuzzer(int argc, char** argv, const QList<QByteArray>& seeds,
              const std::function<void(const QByteArray&)>& target);

} // namespace velvane::fuzz
