/*
 * Gathers test functions in one list as Registrar objects are constructed, then runs the selected
 * ones in turn and prints a verdict for each. Failures go through recordFailure, which raises a
 * shared counter; main zeroes it before a test and reads it afterwards to choose between PASS and
 * FAIL. The current label is shared in the same way, and neither is locked.
 */
#include "test_harness.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

namespace velvane::wintest {

namespace {

struct TestCase
{
    const char* name;
    TestFunction function;
};

// Built on first use, so a Registrar constructed during another source file's static
// initialisation finds the list ready, whatever the order.
std::vector<TestCase>& tests()
{
    static std::vector<TestCase> all;
    return all;
}

int currentFailures = 0;
std::string currentLabel;

} // namespace

Registrar::Registrar(const char* name, TestFunction function)
{
    tests().push_back({name, function});
}

void recordFailure(const char* file, int line, const std::string& text)
{
    ++currentFailures;
    // Cuts at the last forward slash; a path without one is printed whole.
    const char* base = std::strrchr(file, '/');
    std::printf("  %s:%d: %s%s%s\n", base ? base + 1 : file, line, text.c_str(),
                currentLabel.empty() ? "" : "  [", currentLabel.empty() ? "" : (currentLabel + "]").c_str());
}

std::string narrow(const std::wstring& text)
{
    if (text.empty())
        return {};
    // The first call measures, the second converts. The explicit length keeps embedded NULs and
    // leaves the terminator out of the size.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                        nullptr);
    return result;
}

ScopedLabel::ScopedLabel(std::string label) : _previous(std::exchange(currentLabel, std::move(label))) {}

ScopedLabel::~ScopedLabel()
{
    currentLabel = std::move(_previous);
}

} // namespace velvane::wintest

// Runs every test, or those named on the command line. Exit code 0 when all pass.
int main(int argc, char** argv)
{
    using namespace velvane::wintest;
    // The host runs its desktop calls on a single-threaded COM apartment; so do the tests.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    int failed = 0;
    int run = 0;
    for (const TestCase& test : tests()) {
        bool selected = argc < 2;
        for (int i = 1; i < argc; ++i)
            selected = selected || std::strcmp(argv[i], test.name) == 0;
        if (!selected)
            continue;
        ++run;
        currentFailures = 0;
        currentLabel.clear();
        std::printf("RUN   %s\n", test.name);
        std::fflush(stdout);
        // The RequireFailed handler counts nothing, so the thrower must have recorded the failure
        // first or the test would print PASS.
        try {
            test.function();
        } catch (const RequireFailed&) {
        } catch (const std::exception& e) {
            recordFailure(__FILE__, __LINE__, std::string("unexpected exception: ") + e.what());
        } catch (...) {
            recordFailure(__FILE__, __LINE__, "unexpected exception");
        }
        std::printf("%s %s\n", currentFailures == 0 ? "PASS " : "FAIL ", test.name);
        std::fflush(stdout);
        failed += currentFailures != 0;
    }
    std::printf("%d of %d tests passed\n", run - failed, run);
    std::fflush(stdout);
    CoUninitialize();
    // A name that matches no test leaves run at 0, and that exits with 1.
    return failed == 0 && run > 0 ? 0 : 1;
}
