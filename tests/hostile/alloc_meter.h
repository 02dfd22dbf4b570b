#pragma once

#include <cstddef>

namespace velvane::test {

// Bytes the process holds from the heap (malloc and everything built on it, Qt's containers
// included), counted on every allocation and release of every thread. Linking this file into an
// executable replaces the allocator's entry points there (or, under AddressSanitizer, hooks into it).
class AllocMeter
{
public:
    // Starts a new peak at what is held now.
    static void resetPeak();
    static std::size_t current();
    // Most held at once since the last reset.
    static std::size_t peak();
    // Whether allocations are seen at all in this build.
    static bool active();
};

} // namespace velvane::test
