// Test host for the product suite's isRunning case: the real main window and bridge with the
// framework's and the product's operations, the real GTK dialogs, and a stand-in for the user.
// Started by WebKitWebDriver as:
//   product_host --automation --pages=FOLDER --dialogs=FILE
// The stand-in answers a message dialog whose caption reads "answer:<ms>:<cancel|retry>" after
// that many milliseconds, and appends "<caption>|<text>|<answer>" to FILE for every dialog it
// answered, so the suite sees each box that appeared.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "app/framework.h"
#include "htmlui/html_external.h"
#include "htmlui/main_window.h"
#include "operations/framework_operations.h"
#include "product/my_external_methods.h"
#include "support/logger.h"

using namespace launchweave;

namespace {

std::string g_dialog_log;

gboolean AnswerDialogs(gpointer) {
  static std::map<GtkWidget*, std::chrono::steady_clock::time_point> seen;
  const auto now = std::chrono::steady_clock::now();
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    if (!GTK_IS_MESSAGE_DIALOG(widget) || !gtk_widget_get_visible(widget)) continue;
    const char* title = gtk_window_get_title(GTK_WINDOW(widget));
    int delay = 0;
    char answer[16] = {};
    if (title == nullptr || std::sscanf(title, "answer:%d:%15s", &delay, answer) != 2) continue;
    auto [it, fresh] = seen.try_emplace(widget, now);
    if (now - it->second < std::chrono::milliseconds(delay)) continue;
    seen.erase(it);
    gchar* text = nullptr;
    g_object_get(widget, "text", &text, nullptr);
    if (FILE* log = std::fopen(g_dialog_log.c_str(), "a")) {
      std::fprintf(log, "%s|%s|%s\n", title, text != nullptr ? text : "", answer);
      std::fclose(log);
    }
    g_free(text);
    // Retry is the box's default response; Cancel is its Escape.
    const gint retry = 1;
    gtk_dialog_response(GTK_DIALOG(widget),
                        std::strcmp(answer, "retry") == 0 ? retry : GTK_RESPONSE_CANCEL);
  }
  g_list_free(toplevels);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  std::string pages;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--automation") automation = true;
    if (arg.rfind("--pages=", 0) == 0) pages = arg.substr(8);
    if (arg.rfind("--dialogs=", 0) == 0) g_dialog_log = arg.substr(10);
  }
  if (pages.empty() || g_dialog_log.empty()) {
    std::fprintf(stderr, "usage: product_host [--automation] --pages=FOLDER --dialogs=FILE\n");
    return 2;
  }
  Framework framework;
  framework.logger = std::make_unique<Logger>();
  framework.context = std::make_unique<InstallContext>();
  product::MyExternalMethods methods(&framework);
  operations::RegisterFrameworkOperations(methods);
  methods.StartTracking();
  methods.RegisterProductOperations();
  htmlui::HtmlExternal external;
  external.SetMethods(&methods);
  htmlui::WindowOptions options;
  options.automation = automation;
  options.on_created = [](htmlui::MainWindow&) { g_timeout_add(100, &AnswerDialogs, nullptr); };
  const int result = htmlui::RunMainWindow(pages, external, options);
  methods.SendClosingEvent(false);
  return result == 0 ? 0 : 1;
}
