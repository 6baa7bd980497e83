// The main window: a borderless GTK window of class "HTMLUI" holding the web view that shows the
// pages, served by the bridge server. It carries out the window mechanics that operations call
// and the host policies (context menu only on editable fields and selections, no script dialogs,
// title from the page, navigation only inside the served folder), and, with automation on, lets
// WebKitWebDriver drive the real window.
//
// Thread safety: UI thread only, except PresentCurrent().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glib.h>

#include "htmlui/window_control.h"
#include "platform/glib_ptr.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace launchweave::htmlui {

class BridgeServer;
class HtmlExternal;

struct WindowOptions {
  // Allow WebKit automation (the "--automation" argument).
  bool automation = false;
  // The page opened first, relative to the bundle folder.
  std::string start_page = "Load.html";
  // Runs on the UI thread once the window exists, before the loop (tests install hooks here).
  std::function<void(class MainWindow&)> on_created;
};

class MainWindow : public WindowControl {
 public:
  MainWindow(HtmlExternal& external, WindowOptions options);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Starts the server on the bundle folder, creates the window and view and starts loading the
  // start page. False when any step fails.
  bool Create(const std::string& bundle_folder);
  // Runs the loop until the close-request flag is set; the window is destroyed afterwards.
  void RunLoop();

  // WindowControl.
  void RequestClose() override;
  void BeginDrag(std::function<void()> on_released) override;
  void Hide() override;
  void Show() override;
  void Minimize() override;
  void Place(int width, int height) override;
  void EnsureSize() override;
  [[noreturn]] void Terminate() override;
  void ShowMessage(const std::string& text, const std::string& caption, DialogButtons buttons,
                   std::function<void(DialogResponse)> on_response) override;

  bool close_requested() const { return close_requested_; }
  GtkWidget* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  BridgeServer* server() const { return server_.get(); }

  // Brings the current main window to the front; safe from any thread (the single-instance
  // lock calls it when a second instance starts). Does nothing when there is no window.
  static void PresentCurrent();

  // From now on SIGINT and SIGTERM close the main window as the window manager's close button
  // does, so the run ends normally (reports, kept log, folders removed); a signal that comes
  // before the window runs closes it as soon as it does. UI thread.
  static void CloseOnStopSignals();
  // The stop signal that closed the window (SIGINT, SIGTERM), or 0. UI thread.
  static int StopSignal();

 private:
  struct Signals;
  friend struct Signals;

  HtmlExternal& external_;
  WindowOptions options_;
  std::unique_ptr<BridgeServer> server_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  platform::GMainLoopPtr loop_;
  bool close_requested_ = false;
  bool placed_ = false;
  bool hidden_by_page_ = false;
  std::vector<std::string> replaced_pages_;  // pages of the document being navigated away from
};

// The run's window: opens bundle_folder + start page in the main window and returns when the
// window has closed. 0 after a normal close, -1 when the window could not be created (no
// display, no server).
int RunMainWindow(const std::string& bundle_folder, HtmlExternal& external,
                  const WindowOptions& options);

}  // namespace launchweave::htmlui
