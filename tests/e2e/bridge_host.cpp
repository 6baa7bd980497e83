// Test host for the end-to-end suite: the real main window and bridge with test operations.
// Started by WebKitWebDriver (or by hand) as:  bridge_host [--automation] --pages=FOLDER
// [--start=PAGE]. Dialogs whose title reads "answer:<ms>:<ok|cancel|return>" are answered by the
// host after that many milliseconds, standing in for the user ("return": the Return key is
// pressed, through the window system).
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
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
#include "support/logger.h"

using namespace launchweave;
using namespace launchweave::htmlui;
using namespace launchweave::platform;

namespace {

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

MainWindow* g_window = nullptr;

// The window as the user sees it: title, visibility and size in logical pixels.
std::string WindowState() {
  if (g_window == nullptr || g_window->window() == nullptr) return "{}";
  GtkWindow* window = GTK_WINDOW(g_window->window());
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  const char* title = gtk_window_get_title(window);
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

void RegisterTestOperations(ExternalMethods& methods) {
  const uint16_t kGet = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  methods.RegisterMethod(
      "typedValue",
      [&methods, kGet](uint16_t flags, const DispParams& params, Variant* result) {
        const HRESULT hr = methods.CheckInvocation(flags, kGet, params, {VT_BSTR});
        if (Failed(hr)) return hr;
        if (result != nullptr) *result = TypedValue(params.args[0].bstr);
        return S_OK;
      },
      kGet);
  methods.RegisterMethod(
      "typeOf",
      [kGet](uint16_t flags, const DispParams& params, Variant* result) {
        if (flags != kGet) return DISP_E_MEMBERNOTFOUND;
        if (params.args.size() != 1) return DISP_E_BADPARAMCOUNT;
        if (result != nullptr) *result = Variant::I4(params.args[0].vt);
        return S_OK;
      },
      kGet);
  methods.RegisterMethod(
      "echo",
      [kGet](uint16_t flags, const DispParams& params, Variant* result) {
        if (flags != kGet) return DISP_E_MEMBERNOTFOUND;
        if (params.args.size() != 1) return DISP_E_BADPARAMCOUNT;
        if (result != nullptr) *result = params.args[0];
        return S_OK;
      },
      kGet);
  methods.RegisterMethod(
      "takesText",
      [&methods, kGet](uint16_t flags, const DispParams& params, Variant* result) {
        const HRESULT hr = methods.CheckInvocation(flags, kGet, params, {VT_BSTR});
        if (Failed(hr)) return hr;
        if (result != nullptr)
          *result = Variant::I4(static_cast<int32_t>(params.args[0].bstr.size()));
        return S_OK;
      },
      kGet);
  // Declared as a plain method but wants a property get: every call fails the flag check.
  methods.RegisterMethod("wrongKind",
                         [&methods, kGet](uint16_t flags, const DispParams& params, Variant*) {
                           return methods.CheckInvocation(flags, kGet, params, {});
                         });
  methods.RegisterMethod(
      "runProgress", [&methods](uint16_t flags, const DispParams& params, Variant*) {
        HRESULT hr = methods.CheckInvocation(flags, DISPATCH_METHOD, params, {VT_DISPATCH, VT_I4});
        if (Failed(hr)) return hr;
        const int32_t count = params.args[1].i4;
        return StartLongOperation(methods, "ProgressThreadFunc", params.args[0].dispatch,
                                  [count](ScriptFunction& callback) {
                                    for (int32_t i = 1; i <= count; ++i) {
                                      CallScriptFunction(callback, {10, i, count});
                                    }
                                    CallScriptFunction(callback, {0, count, count});
                                  });
      });
  methods.RegisterMethod(
      "askConfirm",
      [&methods, kGet](uint16_t flags, const DispParams& params, Variant*) {
        const HRESULT hr = methods.CheckInvocation(flags, kGet, params, {VT_BSTR, VT_BSTR});
        if (Failed(hr)) return hr;
        if (methods.window() == nullptr) return E_UNEXPECTED;
        auto pending = methods.Defer();
        methods.window()->ShowMessage(params.args[1].bstr, params.args[0].bstr,
                                      DialogButtons::kOkCancel, [pending](DialogResponse answer) {
                                        pending->Complete(
                                            S_OK, Variant::Bool(answer == DialogResponse::kOk));
                                      });
        return E_PENDING;
      },
      kGet);
  methods.RegisterMethod(
      "setWindowSize", [&methods](uint16_t flags, const DispParams& params, Variant*) {
        const HRESULT hr = methods.CheckInvocation(flags, DISPATCH_METHOD, params, {VT_I4, VT_I4});
        if (Failed(hr)) return hr;
        if (methods.window() != nullptr)
          methods.window()->Place(params.args[1].i4, params.args[0].i4);
        return S_OK;
      });
  methods.RegisterMethod(
      "closeWindow", [&methods](uint16_t flags, const DispParams& params, Variant*) {
        const HRESULT hr = methods.CheckInvocation(flags, DISPATCH_METHOD, params, {});
        if (Failed(hr)) return hr;
        if (methods.window() != nullptr) methods.window()->RequestClose();
        return S_OK;
      });
  methods.RegisterMethod("windowState",
                         [](uint16_t flags, const DispParams& params, Variant* result) {
                           if (flags != DISPATCH_METHOD || !params.args.empty())
                             return DISP_E_MEMBERNOTFOUND;
                           if (result != nullptr) *result = Variant::Bstr(WindowState());
                           return S_OK;
                         });
  // Prints the page's text on a line of its own, for tests that read the host's output.
  methods.RegisterMethod("report", [&methods](uint16_t flags, const DispParams& params, Variant*) {
    const HRESULT hr = methods.CheckInvocation(flags, DISPATCH_METHOD, params, {VT_BSTR});
    if (Failed(hr)) return hr;
    std::printf("%s\n", params.args[0].bstr.c_str());
    std::fflush(stdout);
    return S_OK;
  });
  RegisterDialogOperations(methods);
}

// The user presses Return in the window: a key press and release through GTK's event handling,
// as the window system would deliver them to the focused window.
void PressReturn(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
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
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.keyval = GDK_KEY_Return;
    event->key.hardware_keycode = keycode;
    event->key.time = GDK_CURRENT_TIME;
    if (keyboard != nullptr) gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// Answers dialogs titled "answer:<ms>:<ok|cancel>" once they have been open that long.
gboolean AnswerDialogs(gpointer) {
  static std::map<GtkWidget*, std::chrono::steady_clock::time_point> seen;
  const auto now = std::chrono::steady_clock::now();
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    if (!GTK_IS_DIALOG(widget) || !gtk_widget_get_visible(widget)) continue;
    const char* title = gtk_window_get_title(GTK_WINDOW(widget));
    int delay = 0;
    char answer[16] = {};
    if (title == nullptr || std::sscanf(title, "answer:%d:%15s", &delay, answer) != 2) continue;
    auto [it, fresh] = seen.try_emplace(widget, now);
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
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  std::string pages;
  std::string start = "index.html";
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
  Logger logger;
  ExternalMethods methods(nullptr, &logger);
  RegisterTestOperations(methods);
  HtmlExternal external;
  external.SetMethods(&methods);

  WindowOptions options;
  options.automation = automation;
  options.start_page = start;
  options.on_created = [](MainWindow& window) {
    g_window = &window;
    std::fprintf(stderr, "bridge_host: serving %s\n", window.server()->base_url().c_str());
    g_timeout_add(100, &AnswerDialogs, nullptr);
  };
  const int result = RunMainWindow(pages, external, options);
  std::printf("bridge_host: log %s\n", logger.path().c_str());
  return result == 0 ? 0 : 1;
}
