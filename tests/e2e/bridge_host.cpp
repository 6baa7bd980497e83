// Test host for the end-to-end suite: the real main window and bridge with test operations.
// Started by WebKitWebDriver (or by hand) as:  bridge_host [--automation] --pages=FOLDER
// [--start=PAGE]. Dialogs whose title reads "answer:<ms>:<ok|cancel|return>" are answered by the
// host after that many milliseconds, standing in for the user ("return": the Return key is
// pressed, through the window system).
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "htmlui/bridge_server.h"
#include "htmlui/dialog_operations.h"
#include "htmlui/external_methods.h"
#include "htmlui/html_external.h"
#include "htmlui/long_operation.h"
#include "htmlui/main_window.h"
#include "htmlui/pending_call.h"
#include "htmlui/window_control.h"
#include "platform/temp_folder.h"
#include "support/logger.h"

using namespace launchweave;
using namespace launchweave::htmlui;
using namespace launchweave::platform;

namespace {

// Gives the page a known value of each Variant kind by name. Any unknown name gives Empty, the
// same as "empty". The UI4 value lies above the signed 32-bit range, and the string holds a
// non-ASCII character and double quotes.
Variant TypedValue(const std::string& kind) {
  if (kind == "empty") return Variant::Empty();
  if (kind == "null") return Variant::Null();
  if (kind == "i4") return Variant::I4(-123456);
  if (kind == "ui4") return Variant::UI4(4000000000U);
  if (kind == "r8") return Variant::R8(2.5);
  if (kind == "bstr") return Variant::Bstr("text ✓ \"quoted\"");
  if (kind == "true") return Variant::Bool(true);
  if (kind == "false") return Variant::Bool(false);
  return Variant::Empty();
}

// Set from on_created once the window exists. Until then, WindowState answers "{}".
MainWindow* g_window = nullptr;

// The window as the user sees it: title, visibility and size in logical pixels.
std::string WindowState() {
  if (g_window == nullptr || g_window->window() == nullptr) return "{}";
  GtkWindow* window = GTK_WINDOW(g_window->window());
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  const char* title = gtk_window_get_title(window);
  // g_strescape backslash-escapes quotes and backslashes so the title cannot end the JSON string
  // early. Its copy must be released with g_free.
  gchar* escaped = g_strescape(title != nullptr ? title : "", nullptr);
  std::string state =
      std::string("{\"title\":\"") + escaped +
      "\",\"visible\":" + (gtk_widget_get_visible(GTK_WIDGET(window)) ? "true" : "false") +
      ",\"decorated\":" + (gtk_window_get_decorated(window) ? "true" : "false") + ",\"name\":\"" +
      gtk_widget_get_name(GTK_WIDGET(window)) + "\",\"width\":" + std::to_string(width) +
      ",\"height\":" + std::to_string(height) + "}";
  g_free(escaped);
  return state;
}

// Each entry gives a name, a call kind, argument types, a field left null here, the handler and an
// optional argument check. Handlers return a result code and fill *result.
OperationTable TestOperations() {
  return {
      {"typedValue",
       kMethodGet,
       {VT_BSTR},
       nullptr,
       [](OperationContext&, const ScriptArgs& args, Variant* result) {
         *result = TypedValue(args.Text(0));
         return S_OK;
       }},
      {"typeOf",
       kMethodGet,
       {VT_EMPTY},
       nullptr,
       [](OperationContext&, const ScriptArgs& args, Variant* result) {
         *result = Variant::I4(args.Type(0));
         // With ArgumentCheck::kCountOnly, only the number of arguments is checked, so a value of
         // any type reaches the handler. The handler returns the type code it received.
         return S_OK;
       },
       ArgumentCheck::kCountOnly},
      {"echo",
       kMethodGet,
       {VT_EMPTY},
       nullptr,
       [](OperationContext&, const ScriptArgs& args, Variant* result) {
         *result = args.Value(0);
         // Returns the argument unchanged, so the page can check that each kind survives the round
         // trip.
         return S_OK;
       },
       ArgumentCheck::kCountOnly},
      {"takesText",
       kMethodGet,
       {VT_BSTR},
       nullptr,
       [](OperationContext&, const ScriptArgs& args, Variant* result) {
         *result = Variant::I4(static_cast<int32_t>(args.Text(0).size()));
         // Returns the size of the std::string the host received, which shows how the text
         // arrived.
         return S_OK;
       }},
      // A declared kind cannot disagree with its check; this handler answers what a call with
      // the wrong flags gets, so the page's side of that error stays covered.
      {"wrongKind",
       kMethod,
       {},
       nullptr,
       [](OperationContext&, const ScriptArgs&, Variant*) { return DISP_E_MEMBERNOTFOUND; }},
      {"runProgress",
       kMethod,
       {VT_I4, VT_DISPATCH},
       nullptr,
       [](OperationContext& context, const ScriptArgs& args, Variant*) {
         // The count is copied into the worker lambda, so the worker does not refer to args.
         const int32_t count = args.Int(0);
         return StartLongOperation(context, "ProgressThreadFunc", args.Function(1),
                                   [count](OperationContext&, ScriptFunction& callback) {
                                     for (int32_t i = 1; i <= count; ++i) {
                                       // Calls the callback with result 10 for each step, then
                                       // once with 0. For count 3 it sends (10,1,3), (10,2,3),
                                       // (10,3,3) and then (0,3,3).
                                       CallScriptFunction(callback, {10, i, count});
                                     }
                                     CallScriptFunction(callback, {0, count, count});
                                   });
       }},
      {"askConfirm",
       kMethodGet,
       {VT_BSTR, VT_BSTR},
       nullptr,
       [](OperationContext& context, const ScriptArgs& args, Variant*) {
         // With no window there is nothing to show, so the call fails at once without being
         // deferred.
         if (context.window() == nullptr) return E_UNEXPECTED;
         // Defer is taken before the dialog opens. The returned E_PENDING tells the bridge that
         // the answer arrives later through pending->Complete.
         auto pending = context.Defer();
         context.window()->ShowMessage(args.Text(0), args.Text(1), DialogButtons::kOkCancel,
                                       [pending](DialogResponse answer) {
                                         // Only OK yields true. Cancel or any other response
                                         // completes the call with false.
                                         pending->Complete(
                                             S_OK, Variant::Bool(answer == DialogResponse::kOk));
                                       });
         return E_PENDING;
       }},
      {"setWindowSize",
       kMethod,
       {VT_I4, VT_I4},
       nullptr,
       [](OperationContext& context, const ScriptArgs& args, Variant*) {
         // Without a window the size is ignored, but the call still succeeds.
         if (context.window() != nullptr) context.window()->Place(args.Int(0), args.Int(1));
         return S_OK;
       }},
      {"closeWindow",
       kMethod,
       {},
       nullptr,
       [](OperationContext& context, const ScriptArgs&, Variant*) {
         if (context.window() != nullptr) context.window()->RequestClose();
         return S_OK;
       }},
      {"windowState",
       kMethod,
       {},
       nullptr,
       [](OperationContext&, const ScriptArgs&, Variant* result) {
         *result = Variant::Bstr(WindowState());
         return S_OK;
       }},
      // Prints the page's text on a line of its own, for tests that read the host's output.
      {"report",
       kMethod,
       {VT_BSTR},
       nullptr,
       [](OperationContext&, const ScriptArgs& args, Variant*) {
         std::printf("%s\n", args.Text(0).c_str());
         // Flushed at once because stdout is block-buffered when piped, and a test reading the
         // output would otherwise wait for the line.
         std::fflush(stdout);
         return S_OK;
       }},
  };
}

// The user presses Return in the window: a key press and release through GTK's event handling,
// as the window system would deliver them to the focused window.
void PressReturn(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  // A keycode of 0 is used when the keymap has no entry for Return.
  guint16 keycode = 0;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Return, &keys,
                                        &count) &&
      count > 0) {
    keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // The window is referenced here because gdk_event_free releases the event's window reference.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.keyval = GDK_KEY_Return;
    event->key.hardware_keycode = keycode;
    event->key.time = GDK_CURRENT_TIME;
    if (keyboard != nullptr) gdk_event_set_device(event, keyboard);
    // Dispatches the event at once through GTK's normal handling, so the dialog reacts as it would
    // to a real key.
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// Answers dialogs titled "answer:<ms>:<ok|cancel>" once they have been open that long.
gboolean AnswerDialogs(gpointer) {
  // Records when each dialog was first seen. The delay counts from the first sighting by this 100
  // ms timer, so an answer can come up to one tick late.
  static std::map<GtkWidget*, std::chrono::steady_clock::time_point> seen;
  const auto now = std::chrono::steady_clock::now();
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    if (!GTK_IS_DIALOG(widget) || !gtk_widget_get_visible(widget)) continue;
    const char* title = gtk_window_get_title(GTK_WINDOW(widget));
    int delay = 0;
    char answer[16] = {};
    // %15s stops at 15 characters, leaving room in answer for the terminator. Titles without both
    // fields are skipped.
    if (title == nullptr || std::sscanf(title, "answer:%d:%15s", &delay, answer) != 2) continue;
    // try_emplace keeps the first sighting time on later ticks.
    auto [it, fresh] = seen.try_emplace(widget, now);
    // The entry is erased on answering, so a dialog is answered once. Any answer other than
    // "return" or "ok" means cancel.
    if (now - it->second >= std::chrono::milliseconds(delay)) {
      seen.erase(it);
      if (std::strcmp(answer, "return") == 0) {
        PressReturn(widget);
      } else {
        gtk_dialog_response(GTK_DIALOG(widget),
                            std::strcmp(answer, "ok") == 0 ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
      }
    }
  }
  g_list_free(toplevels);
  // Keeps the timer running for as long as the main loop runs.
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  std::string pages;
  std::string start = "index.html";
  // Unknown arguments are ignored, and a later --pages or --start replaces an earlier one.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--automation")
      automation = true;
    else if (arg.rfind("--pages=", 0) == 0)
      pages = arg.substr(8);
    else if (arg.rfind("--start=", 0) == 0)
      start = arg.substr(8);
  }
  if (pages.empty()) {
    std::fprintf(stderr, "usage: bridge_host [--automation] --pages=FOLDER [--start=PAGE]\n");
    return 2;
  }
  // A throw-away machine unless the caller named one: the install context reads the registry.
  if (std::getenv("LAUNCHWEAVE_ROOT") == nullptr) {
    // setenv runs only when the variable is unset. If no temporary folder can be made, the
    // variable stays unset.
    if (auto folder = CreateUniqueTempFolder()) setenv("LAUNCHWEAVE_ROOT", folder->c_str(), 1);
  }
  auto logger = std::make_shared<Logger>();
  ExternalMethods methods(OperationContext::Create(logger, std::make_shared<InstallContext>()));
  // Failure in either table ends the host with 2, before any window opens.
  if (!methods.Register(TestOperations()) || !methods.Register(DialogOperations())) return 2;
  HtmlExternal external;
  external.SetMethods(&methods);

  WindowOptions options;
  options.automation = automation;
  options.start_page = start;
  options.on_created = [](MainWindow& window) {
    g_window = &window;
    std::fprintf(stderr, "bridge_host: serving %s\n", window.server()->base_url().c_str());
    // The dialog timer starts only once the window exists, ticking every 100 ms.
    g_timeout_add(100, &AnswerDialogs, nullptr);
  };
  // Any nonzero window result becomes 1, kept apart from 2 for a bad start.
  const int result = RunMainWindow(pages, external, options);
  // Printed on stdout after the window has closed, so a test can find the log.
  std::printf("bridge_host: log %s\n", logger->path().c_str());
  return result == 0 ? 0 : 1;
}
