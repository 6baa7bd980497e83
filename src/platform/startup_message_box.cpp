#include "platform/startup_message_box.h"

#include <dlfcn.h>

namespace launchweave::platform {
namespace {

// The few GTK 3 entry points the box needs, with their C types. Widgets stay opaque.
using InitCheck = int (*)(int*, char***);
using MessageDialogNew = void* (*)(void* parent, int flags, int type, int buttons,
                                   const char* format, ...);
using SetTitle = void (*)(void* window, const char* title);
using DialogRun = int (*)(void* dialog);
using WidgetDestroy = void (*)(void* widget);
using EventsPending = int (*)();
using MainIteration = int (*)();

constexpr int kDialogModal = 1;   // GTK_DIALOG_MODAL
constexpr int kMessageError = 3;  // GTK_MESSAGE_ERROR
constexpr int kButtonsOk = 1;     // GTK_BUTTONS_OK

template <typename Function>
Function Find(void* library, const char* name) {
  return reinterpret_cast<Function>(dlsym(library, name));
}

}  // namespace

bool ShowStartupMessageBox(const std::string& title, const std::string& text) {
  // Left loaded: the process ends soon after, and GTK does not support being unloaded.
  void* gtk = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (gtk == nullptr) return false;
  auto init_check = Find<InitCheck>(gtk, "gtk_init_check");
  auto dialog_new = Find<MessageDialogNew>(gtk, "gtk_message_dialog_new");
  auto set_title = Find<SetTitle>(gtk, "gtk_window_set_title");
  auto run = Find<DialogRun>(gtk, "gtk_dialog_run");
  auto destroy = Find<WidgetDestroy>(gtk, "gtk_widget_destroy");
  auto pending = Find<EventsPending>(gtk, "gtk_events_pending");
  auto iteration = Find<MainIteration>(gtk, "gtk_main_iteration");
  if (!init_check || !dialog_new || !set_title || !run || !destroy || !pending || !iteration) {
    return false;
  }
  if (init_check(nullptr, nullptr) == 0) return false;  // no display
  void* dialog = dialog_new(nullptr, kDialogModal, kMessageError, kButtonsOk, "%s", text.c_str());
  if (dialog == nullptr) return false;
  set_title(dialog, title.c_str());
  run(dialog);
  destroy(dialog);
  while (pending() != 0) iteration();  // lets the window disappear before the process ends
  return true;
}

}  // namespace launchweave::platform
