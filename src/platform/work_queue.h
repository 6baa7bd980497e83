// A small worker pool standing in for the system thread pool's long work items: each queued item
// runs once on a pool thread. Items may run long (a file hash); the pool starts another thread
// when every thread is busy, up to a fixed bound, so that one long item never starves another.
//
// Thread safety: QueueWorkItem may be called from any thread. Pool threads live until the process
// ends; an item must not throw (one that does is stopped at the pool's guard and dropped).
#pragma once

#include <functional>

namespace launchweave::platform {

// False when the work cannot be queued (no thread could be started).
bool QueueWorkItem(std::function<void()> work);

}  // namespace launchweave::platform
