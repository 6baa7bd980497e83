// The UI thread: the thread that runs the main loop, the window, the bridge and every operation
// handler. RunOnUiThread is the one way for another thread to have work done there;
// CheckUiThread is the one check that code meant for the UI thread runs there.
//
// Which thread is the UI thread: the owner of the thread-default main context while a loop runs
// it; while no loop runs (before the window, after it, in tests), the process's main thread.
#pragma once

#include <functional>

namespace launchweave::htmlui {

bool IsUiThread();

// True on the UI thread. Elsewhere it reports the caller (where) on stderr and, in debug builds,
// stops the process: such a call is a programming error that would race with the UI thread.
bool CheckUiThread(const char* where);

// Runs work on the UI thread of the default main context: at once when called there, otherwise
// queued for its loop (the caller does not wait). An exception that escapes work is reported on
// stderr and goes no further.
void RunOnUiThread(std::function<void()> work);

}  // namespace launchweave::htmlui
