#pragma once

namespace velvane {

// Work that can wait (decoding pictures for display) runs below the UI thread's priority, so that a
// busy pool on a machine with few cores never holds the UI thread off a core for a whole time slice.
// Lowers the calling thread's own priority, once; call it from the pool thread at the start of each
// job. Linux: the thread's nice value goes up by 10 (up to 19); Windows: below normal.
void runBelowNormalPriority();

} // namespace velvane
