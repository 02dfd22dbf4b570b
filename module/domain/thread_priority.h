#pragma once

namespace velvane {

// How pool threads that only decode, scale and encode pictures give way to the UI thread, so that on a
// machine with few cores they never hold it off a core for a whole time slice. Each marks the calling
// thread for good, once per thread: call it from the pool thread at the start of each job.

// Long jobs the user waits for (normalising a picture): Linux schedules the thread as a batch thread
// (its fair share of the cores, but waking it never preempts another thread, and the scheduler favours
// interactive ones over it); Windows runs it below normal priority.
void runAsBackgroundWork();

// Short jobs while the user scrolls (decoding for display): the thread's nice value goes up by 10 on
// Linux (up to 19), so the UI thread nearly always wins a core; below normal priority on Windows. A batch
// thread gave way less (gallery scroll p99 about 10.5 against 8-9 ms on two cores); the cost, a smaller
// share when other programs keep the cores busy, matters little for jobs of a few milliseconds.
void runBelowNormalPriority();

} // namespace velvane
