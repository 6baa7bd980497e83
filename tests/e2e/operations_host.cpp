// Test host for the operations' end-to-end suite: the real main window and bridge with every
// framework operation registered, the real GTK dialogs, and a stand-in for the user who answers
// them. Started by WebKitWebDriver (or by hand) as:
//   operations_host [--automation] --pages=FOLDER [--start=PAGE]
// The stand-in answers a message dialog whose caption reads "answer:<ms>:<ok|escape>" after that
// many milliseconds (OK button, or the Escape key), and after half a second confirms a folder
// chooser that opened in a folder named "choose-me" and presses Escape in any other. Shell launches
// are only logged and the reboot hook never reboots.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "htmlui/dialog_operations.h"
#include "htmlui/external_methods.h"
#include "htmlui/html_external.h"
#include "htmlui/main_window.h"
#include "htmlui/operation_context.h"
#include "operations/folder_chooser.h"
#include "operations/framework_operations.h"
#include "support/logger.h"

using namespace launchweave;

namespace {

// The key press a user makes: the dialog's own Escape binding runs.
void PressEscape(GtkWidget* dialog) {
  gtk_bindings_activate(G_OBJECT(dialog), GDK_KEY_Escape, static_cast<GdkModifierType>(0));
}

gboolean AnswerDialogs(gpointer) {
  static std::map<GtkWidget*, std::chrono::steady_clock::time_point> seen;
  const auto now = std::chrono::steady_clock::now();
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    if (!GTK_IS_DIALOG(widget) || !gtk_widget_get_visible(widget)) continue;
    int delay = 500;
    char answer[16] = "escape";
    if (!GTK_IS_FILE_CHOOSER_DIALOG(widget)) {
      const char* title = gtk_window_get_title(GTK_WINDOW(widget));
      if (title == nullptr || std::sscanf(title, "answer:%d:%15s", &delay, answer) != 2) continue;
    }
    auto [it, fresh] = seen.try_emplace(widget, now);
    if (now - it->second < std::chrono::milliseconds(delay)) continue;
    seen.erase(it);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget)) {
      // A chooser that opened in a folder named "choose-me" is confirmed there.
      gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(widget));
      bool confirm = current != nullptr && g_str_has_suffix(current, "/choose-me");
      g_free(current);
      if (confirm) std::strcpy(answer, "accept");
    }
    if (std::strcmp(answer, "accept") == 0) {
      gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
    } else if (std::strcmp(answer, "ok") == 0) {
      gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
    } else {
      PressEscape(widget);
    }
  }
  g_list_free(toplevels);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  std::string pages;
  std::string start = "operations.html";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--automation") {
      automation = true;
    } else if (arg.rfind("--pages=", 0) == 0) {
      pages = arg.substr(8);
    } else if (arg.rfind("--start=", 0) == 0) {
      start = arg.substr(8);
    }
  }
  if (pages.empty()) {
    std::fprintf(stderr, "usage: operations_host [--automation] --pages=FOLDER [--start=PAGE]\n");
    return 2;
  }
  auto logger = std::make_shared<Logger>();
  htmlui::ExternalMethods methods(
      htmlui::OperationContext::Create(logger, std::make_shared<InstallContext>()));
  operations::WindowOperationHooks hooks;
  hooks.shell_launch = [logger](const std::string& file, const std::string& parameters) {
    logger->Debug("operations_host: shell launch %s %s", file.c_str(), parameters.c_str());
    return platform::S_OK;
  };
  hooks.reboot = [logger]() {
    logger->Debug("operations_host: reboot asked for");
    return true;
  };
  hooks.choose_folder = operations::ShowFolderChooser;
  if (!methods.Register(operations::FrameworkOperations(hooks)) ||
      !methods.Register(htmlui::DialogOperations())) {
    return 2;
  }
  htmlui::HtmlExternal external;
  external.SetMethods(&methods);

  htmlui::WindowOptions options;
  options.automation = automation;
  options.start_page = start;
  options.on_created = [](htmlui::MainWindow&) { g_timeout_add(100, &AnswerDialogs, nullptr); };
  const int result = htmlui::RunMainWindow(pages, external, options);
  std::printf("operations_host: log %s\n", logger->path().c_str());
  return result == 0 ? 0 : 1;
}
