// Priorities of the collection's threads: workers and their transfers run below the window's
// thread, so that on a busy processor the window is first in line and never looks frozen.
#pragma once

namespace qorvex {

/// A thread's scheduling priority in the platform's own terms.
using ThreadPriority = int;

/// The calling thread's priority.
ThreadPriority CurrentThreadPriority();
/// Gives the calling thread this priority (one read from another thread); false when the
/// system refused, in which case the thread keeps the one it has.
bool SetCurrentThreadPriority(ThreadPriority priority);
/// Moves the calling thread below normal priority; false when the system refused.
bool LowerCurrentThreadPriority();

}  // namespace qorvex
