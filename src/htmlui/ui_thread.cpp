/*
 * Decides whether the caller is on the UI thread, reports misuse, and posts work to the default
 * main context. IsUiThread accepts the thread that owns the thread-default context. When nobody
 * owns it, IsUiThread accepts only the process's main thread, found by comparing the kernel thread
 * id with the process id.
 */
#include "htmlui/ui_thread.h"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "platform/glib_ptr.h"

namespace launchweave::htmlui {
namespace {

// On Linux the main thread's thread id equals the process id.
bool IsMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

void RunGuarded(std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "launchweave: UI thread work failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "launchweave: UI thread work failed\n");
  }
}

}  // namespace

bool IsUiThread() {
  platform::GMainContextPtr context(g_main_context_ref_thread_default());
  if (g_main_context_is_owner(context.get())) return true;
  // No loop runs the context when nobody holds it: then the main thread stands in.
  if (!g_main_context_acquire(context.get())) return false;
  g_main_context_release(context.get());
  return IsMainThread();
}

bool CheckUiThread(const char* where) {
  if (IsUiThread()) return true;
  std::fprintf(stderr, "launchweave: %s called off the UI thread\n", where);
#ifndef NDEBUG
  // Release builds only report the call and return false.
  std::abort();
#endif
  return false;
}

void RunOnUiThread(std::function<void()> work) {
  // The heap copy is owned by GLib and freed by the destroy notify once the callback has run or
  // been dropped.
  auto* task = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        RunGuarded(*static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace launchweave::htmlui
