// Threads that nobody joins: each transfer's thread, the idle connections' expiry thread and the
// collection's workers.
#pragma once

#include <functional>

namespace qorvex {

/// Runs body once on a new thread that is detached from its start; body must not throw. False,
/// with body not run, when the system gives no thread. The new thread runs at its creator's
/// priority on every system, so a transfer started by a background worker stays in the
/// background.
///
/// A thread that is detached after it started can end before the detach; the MinGW thread
/// library then recycles the ended thread's record while the thread's exit still writes into it,
/// and a later thread can be started with another thread's body (one body runs twice, another
/// never). Detached from its creation, a thread hands its record back only once it is done.
bool StartDetachedThread(std::function<void()> body);

}  // namespace qorvex
