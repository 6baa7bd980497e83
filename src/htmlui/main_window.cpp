/*
 * Builds and runs the main window. Create starts the bridge server and makes an ephemeral WebKit
 * context. It injects the bridge script only into pages under the server's token path, wires GTK
 * and WebKit signals to the Signals handlers, and starts loading the start page. RunLoop then runs
 * a GMainLoop until RequestClose quits it. A mutex-guarded global points at the live window so
 * stop signals and PresentCurrent can reach it; the destructor clears it first. Place works in
 * device pixels and returns early when the computed size equals the external object's cache.
 */
#include "htmlui/main_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include "htmlui/bridge_server.h"
#include "htmlui/html_external.h"
#include "htmlui/ui_thread.h"
#include "htmlui/window_placement.h"
#include "platform/glib_ptr.h"
#include "platform/user_agent.h"

namespace launchweave::htmlui {

namespace {

constexpr char kWindowClass[] = "HTMLUI";
constexpr char kAutomationName[] = "QuillmapInstall";
// EnsureSize places the window at this size when the page has not placed it by the time a load
// finishes.
constexpr int kDefaultWidth = 400;
constexpr int kDefaultHeight = 200;
// BeginDrag polls the mouse button at this interval to notice the end of a drag.
constexpr unsigned kDragPollMs = 50;

// g_current is set in Create and cleared in the destructor, and read by OnStopSignal and by
// PresentCurrent's task; every access holds this mutex.
std::mutex g_current_mutex;
MainWindow* g_current = nullptr;
// Kept so a signal that arrives before RunLoop still closes the window: RunLoop turns it into a
// close request and never starts the loop.
bool g_stop_signalled = false;  // UI thread only
int g_stop_signal = 0;          // UI thread only: the first stop signal

// Installed through g_unix_signal_add, so it runs from the main loop rather than in signal
// context. Only the first signal number is kept: SIGINT then SIGTERM leaves SIGINT.
// G_SOURCE_CONTINUE keeps the handler for later signals.
gboolean OnStopSignal(gpointer signal_number) {
  g_stop_signalled = true;
  if (g_stop_signal == 0) g_stop_signal = GPOINTER_TO_INT(signal_number);
  MainWindow* window = nullptr;
  {
    std::lock_guard lock(g_current_mutex);
    window = g_current;
  }
  if (window != nullptr) window->RequestClose();
  return G_SOURCE_CONTINUE;
}

// The pointer device's position in root coordinates, or false when there is none.
bool PointerPosition(GdkDisplay* display, int* x, int* y) {
  // False when the display has no seat or the seat has no pointer; x and y are then left as they
  // were.
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return false;
  gdk_device_get_position(pointer, nullptr, x, y);
  return true;
}

// True only while button 1 is held, read from the modifier mask relative to the root window; false
// when there is no pointer device.
bool PointerButtonDown(GdkDisplay* display) {
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return false;
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  GdkModifierType mask{};
  // Position outputs are not needed, only the button state in the mask.
  gdk_window_get_device_position(root, pointer, nullptr, nullptr, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

}  // namespace

// The GTK and WebKit signal handlers; each is a plain function that never throws.
struct MainWindow::Signals {
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<MainWindow*>(self)->RequestClose();
    return TRUE;  // the loop ends; the window is destroyed after it
  }

  static void OnViewClose(WebKitWebView*, gpointer self) {
    static_cast<MainWindow*>(self)->RequestClose();
  }

  // Returning TRUE cancels the menu; FALSE lets WebKit show its own.
  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                WebKitHitTestResult* hit, gpointer) {
    // Only text fields and selections get the engine's menu.
    const bool editable = webkit_hit_test_result_context_is_editable(hit);
    const bool selection = webkit_hit_test_result_context_is_selection(hit);
    return editable || selection ? FALSE : TRUE;
  }

  // TRUE tells WebKit the dialog was handled, so nothing is shown and the script gets no answer
  // from a user.
  static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer) {
    return TRUE;  // alert, confirm and prompt are swallowed
  }

  static void OnTitle(WebKitWebView* view, GParamSpec*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    const char* title = webkit_web_view_get_title(view);
    // A page without a title gives a null title, which becomes an empty window title.
    gtk_window_set_title(GTK_WINDOW(window->window_), title != nullptr ? title : "");
  }

  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    // Load events arrive in order STARTED, COMMITTED, FINISHED for one navigation; the list taken
    // here is consumed at the commit.
    if (event == WEBKIT_LOAD_STARTED) {
      // The pages live now belong to the document being replaced; the new document's page may
      // reach the server before the commit is reported here, so it is not in this list.
      window->replaced_pages_ = window->server_->channel()->LivePages();
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      // The previous document is gone: its pending page calls fail now.
      for (const std::string& page : window->replaced_pages_)
        window->server_->channel()->PageGone(page);
      window->replaced_pages_.clear();
    } else if (event == WEBKIT_LOAD_FINISHED) {
      // Runs after every finished load, so a page that never placed the window still gets the
      // default size.
      window->external_.EnsureSize();
      // Under automation each finished page load is reported on standard output with its
      // monotonic time, for the start-up benchmark and for scripts that wait for a page.
      if (window->options_.automation) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The time is printed as nanoseconds: 12 s and 500 ns print as LOADED 12000000500.
        // Flushing makes the line visible at once to a reader on a pipe.
        std::printf("LOADED %lld\n",
                    static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
      }
    }
  }

  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    // Response decisions are left to WebKit's default handling by returning FALSE.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // The compare is a prefix test: a URI passes only when it begins with the whole base URL. A
    // new-window request for a served page is ignored, since only the navigation-action type
    // passes that test; about:blank is allowed for any type.
    const std::string base = window->server_->base_url();
    // Pages of the served folder navigate in place; nothing else is opened in the window.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
        std::string(uri).compare(0, base.size(), base) == 0) {
      webkit_policy_decision_use(decision);
    } else if (uri != nullptr && std::string(uri) == "about:blank") {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    // TRUE because the decision was taken here in every branch.
    return TRUE;
  }

  static WebKitWebView* OnCreateWebView(WebKitAutomationSession*, gpointer self) {
    // Automation sessions get the window's own view instead of a new one, so a driver acts on the
    // real window.
    return static_cast<MainWindow*>(self)->view_;
  }

  static void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kAutomationName);
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The session handler gets the same window pointer as its user data.
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Signals::OnCreateWebView), self);
  }
};

MainWindow::MainWindow(HtmlExternal& external, WindowOptions options)
    : external_(external), options_(std::move(options)) {}

// g_current is cleared first so a stop signal or PresentCurrent cannot reach a window being
// destroyed. Handlers are then disconnected before the widget is destroyed, so no signal calls
// back into this object during destruction. The server goes last.
MainWindow::~MainWindow() {
  {
    std::lock_guard lock(g_current_mutex);
    if (g_current == this) g_current = nullptr;
  }
  external_.SetWindow(nullptr);
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  server_.reset();
}

bool MainWindow::Create(const std::string& bundle_folder) {
  // The server starts first because the script, the allowed URL pattern and the start URL all come
  // from it; on failure no window is made.
  server_ = std::make_unique<BridgeServer>(external_, bundle_folder);
  if (!server_->Start()) return false;

  // The view keeps its own references to the context and the content manager.
  platform::GObjectPtr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started", G_CALLBACK(&Signals::OnAutomationStarted),
                     this);
  }
  platform::GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // WebKit's URL patterns have no port; the script itself also checks its page's URL.
  const std::string allowed = "http://127.0.0.1/" + server_->token() + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  const std::string script = server_->BridgeScript();
  // Drops this function's reference to the script once the content manager has been given it.
  std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)> bridge(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr),
      &webkit_user_script_unref);
  webkit_user_content_manager_add_script(content.get(), bridge.get());

  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager", content.get(),
      "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // The user agent is set before any load, so every request of the start page carries it.
  webkit_settings_set_user_agent(settings, platform::BrowserUserAgent().c_str());
  // Page console output goes to standard output only when automation is on.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.automation);

  // The window is not shown here; Place or Show makes it visible once it has a size.
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, kWindowClass);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(GTK_WINDOW(window_), kWindowClass, kWindowClass);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_title(GTK_WINDOW(window_), "");
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(&Signals::OnDelete), this);
  g_signal_connect(view_, "close", G_CALLBACK(&Signals::OnViewClose), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&Signals::OnContextMenu), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&Signals::OnScriptDialog), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(&Signals::OnTitle), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Signals::OnLoadChanged), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Signals::OnDecidePolicy), this);

  // The external object and g_current learn of the window before the load starts, so calls from
  // the first page find it.
  external_.SetWindow(this);
  {
    std::lock_guard lock(g_current_mutex);
    g_current = this;
  }
  // Tests' hooks run before the start page begins loading.
  if (options_.on_created) options_.on_created(*this);
  webkit_web_view_load_uri(view_, server_->FileUrl(options_.start_page).c_str());
  return true;
}

void MainWindow::RunLoop() {
  // A stop signal before the loop counts as a close request; a request made before the loop exists
  // means the loop is never started.
  if (g_stop_signalled) close_requested_ = true;
  if (close_requested_) return;
  loop_.reset(g_main_loop_new(nullptr, FALSE));
  g_main_loop_run(loop_.get());
}

void MainWindow::RequestClose() {
  // A second request does nothing; before the loop exists only the flag is set, and RunLoop reads
  // it.
  if (close_requested_) return;
  close_requested_ = true;
  if (loop_ != nullptr) g_main_loop_quit(loop_.get());
}

// The move is started only when the window is visible and button 1 is down now. The watch is
// installed in every case, so on_released still runs on the first poll that finds the button up,
// about 50 ms later even when no drag began. GLib deletes the DragWatch when the source is
// removed.
void MainWindow::BeginDrag(std::function<void()> on_released) {
  GdkDisplay* display = gtk_widget_get_display(window_);
  int x = 0;
  int y = 0;
  if (gtk_widget_get_visible(window_) && PointerPosition(display, &x, &y) &&
      PointerButtonDown(display)) {
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  }
  // The window manager moves the window; the operation ends when the button is up.
  struct DragWatch {
    GdkDisplay* display;
    std::function<void()> on_released;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kDragPollMs,
      [](gpointer data) -> gboolean {
        auto* watch = static_cast<DragWatch*>(data);
        if (PointerButtonDown(watch->display)) return G_SOURCE_CONTINUE;
        if (watch->on_released) watch->on_released();
        return G_SOURCE_REMOVE;
      },
      new DragWatch{display, std::move(on_released)},
      [](gpointer data) { delete static_cast<DragWatch*>(data); });
}

void MainWindow::Hide() {
  // The flag stops Place from showing the window again until the page calls Show.
  hidden_by_page_ = true;
  gtk_widget_hide(window_);
}

void MainWindow::Show() {
  hidden_by_page_ = false;
  // A window that has no size yet stays invisible until it gets one.
  if (placed_) gtk_widget_show(window_);
}

void MainWindow::Minimize() { gtk_window_iconify(GTK_WINDOW(window_)); }

// The monitor is taken from the owner window, otherwise from the pointer, then the primary
// monitor, then the first. Without any monitor a 1024 by 768 area at origin and scale 1 is used.
void MainWindow::Place(int width, int height) {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GtkWindow* owner = gtk_window_get_transient_for(GTK_WINDOW(window_));
  GdkMonitor* monitor = nullptr;
  ScreenRect owner_rect;
  int scale = 1;
  if (owner != nullptr && gtk_widget_get_window(GTK_WIDGET(owner)) != nullptr) {
    monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(owner)));
  } else {
    int px = 0;
    int py = 0;
    if (PointerPosition(display, &px, &py))
      monitor = gdk_display_get_monitor_at_point(display, px, py);
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  GdkRectangle area{0, 0, 1024, 768};
  if (monitor != nullptr) {
    gdk_monitor_get_workarea(monitor, &area);
    scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  }
  // The arithmetic runs in device pixels, as the design's; GTK takes logical pixels.
  const ScreenRect work{area.x * scale, area.y * scale, (area.x + area.width) * scale,
                        (area.y + area.height) * scale};
  if (owner != nullptr) {
    int ox = 0, oy = 0, ow = 0, oh = 0;
    gtk_window_get_position(owner, &ox, &oy);
    gtk_window_get_size(owner, &ow, &oh);
    owner_rect = {ox * scale, oy * scale, (ox + ow) * scale, (oy + oh) * scale};
  }
  const WindowPlacement p = ComputeWindowPlacement(width, height, 96 * scale, work,
                                                   owner != nullptr ? &owner_rect : nullptr);
  // An unchanged size returns before moving, so a repeated Place with the same size leaves the
  // position and visibility as they are.
  if (p.width == external_.cached_width() && p.height == external_.cached_height()) return;
  external_.SetCachedSize(p.width, p.height);
  // Division converts back to logical pixels and truncates: x 101 at scale 2 moves to 50.
  gtk_window_move(GTK_WINDOW(window_), p.x / scale, p.y / scale);
  // std::max keeps each side at least one logical pixel: width 1 at scale 2 divides to 0 and
  // becomes 1.
  gtk_window_resize(GTK_WINDOW(window_), std::max(1, p.width / scale),
                    std::max(1, p.height / scale));
  placed_ = true;
  // The window becomes visible on its first placement unless the page hid it.
  if (!hidden_by_page_ && !gtk_widget_get_visible(window_)) gtk_widget_show(window_);
}

void MainWindow::EnsureSize() {
  if (!placed_) Place(kDefaultWidth, kDefaultHeight);
}

// _exit ends the process with status 0 at once, skipping destructors, atexit handlers and the
// flushing of stdio buffers.
void MainWindow::Terminate() { _exit(0); }

// The dialog is modal but the call returns at once; on_response runs later from the response
// signal with OK, Retry or Cancel.
void MainWindow::ShowMessage(const std::string& text, const std::string& caption,
                             DialogButtons buttons,
                             std::function<void(DialogResponse)> on_response) {
  // Retry has no GTK stock response, so it is given its own response id, which the response
  // handler maps back.
  constexpr gint kRetryResponse = 1;
  GtkButtonsType standard = GTK_BUTTONS_NONE;
  if (buttons == DialogButtons::kOk) standard = GTK_BUTTONS_OK;
  if (buttons == DialogButtons::kOkCancel) standard = GTK_BUTTONS_OK_CANCEL;
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(window_),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_OTHER, standard, "%s", text.c_str());
  if (buttons == DialogButtons::kRetryCancel) {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Retry", kRetryResponse, "_Cancel",
                           GTK_RESPONSE_CANCEL, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kRetryResponse);
  }
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  // Return chooses OK, as in the system's boxes: OK is the default and has the focus.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)) {
    gtk_widget_grab_focus(ok);
  }
  // The callback lives on the heap for the dialog's life; the closure's destroy notify deletes it
  // when the handler goes away with the dialog.
  auto* callback = new std::function<void(DialogResponse)>(std::move(on_response));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* cb = static_cast<std::function<void(DialogResponse)>*>(data);
        // Escape and the close button count as Cancel.
        const DialogResponse answer = response == GTK_RESPONSE_OK  ? DialogResponse::kOk
                                      : response == kRetryResponse ? DialogResponse::kRetry
                                                                   : DialogResponse::kCancel;
        // The function is moved out before the dialog is destroyed, because destroying it frees
        // the closure data that cb points to.
        auto run = std::move(*cb);
        *cb = nullptr;
        gtk_widget_destroy(GTK_WIDGET(d));
        if (run) run(answer);
      }),
      callback,
      [](gpointer data, GClosure*) {
        delete static_cast<std::function<void(DialogResponse)>*>(data);
      },
      static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
}

void MainWindow::PresentCurrent() {
  // The lookup of g_current happens on the UI thread when the task runs, so a window closed in the
  // meantime is skipped.
  RunOnUiThread([] {
    std::lock_guard lock(g_current_mutex);
    if (g_current != nullptr && g_current->window_ != nullptr) {
      gtk_window_present(GTK_WINDOW(g_current->window_));
    }
  });
}

void MainWindow::CloseOnStopSignals() {
  // Both signals share one handler, which keeps the number of the first signal received.
  g_unix_signal_add(SIGINT, OnStopSignal, GINT_TO_POINTER(SIGINT));
  g_unix_signal_add(SIGTERM, OnStopSignal, GINT_TO_POINTER(SIGTERM));
}

int MainWindow::StopSignal() { return g_stop_signal; }

// -1 when GTK finds no display or Create fails; the window is destroyed when the function returns,
// after the loop.
int RunMainWindow(const std::string& bundle_folder, HtmlExternal& external,
                  const WindowOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) return -1;
  MainWindow window(external, options);
  if (!window.Create(bundle_folder)) return -1;
  window.RunLoop();
  return 0;
}

}  // namespace launchweave::htmlui
