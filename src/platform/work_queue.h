// A small worker pool standing in for the system thread pool's long work items: each queued item
// runs once on a pool thread. Items may run long (a file hash); the pool starts another thread
// when every thread is busy, up to a fixed bound, so that one long item never starves another.
//
// Thread safety: QueueWorkItem and SetWorkItemFailureHandler may be called from any thread. Pool
// threads live until the process ends. An item must not throw: one that does is stopped at the
// pool's guard, reported on stderr and to the failure handler, and the pool goes on.
#pragma once

#include <functional>

namespace launchweave::platform {

// False when the work cannot be queued (no thread could be started).
bool QueueWorkItem(std::function<void()> work);

// Frees what libraries keep for the calling thread (OpenSSL's per-thread state). Threads of
// their own call it last, so that nothing of theirs is left when the process ends soon after.
void ReleaseThreadState();

// Receives the message of every exception that escapes a work item (on the pool thread). The
// installer points it at its log; none is set at first.
void SetWorkItemFailureHandler(std::function<void(const char* what)> handler);

}  // namespace launchweave::platform
