// The peer of the start-up benchmark: a bare WebKitGTK window loading a page from a file, with
// nothing of the installer. Prints "LOADED <CLOCK_MONOTONIC ns>" at the load event and exits;
// with --console it writes the page's console messages to stdout, as the installer's window does
// under --automation, and stays open until it is ended.
//   bare_webview FILE [--console]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

bool stay_open = false;

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::printf("LOADED %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(stdout);
  if (!stay_open) gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  stay_open = argc == 3 && std::string(argv[2]) == "--console";
  if ((argc != 2 && !stay_open) || !gtk_init_check(nullptr, nullptr)) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 360);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(&OnLoadChanged), nullptr);
  if (stay_open) {
    webkit_settings_set_enable_write_console_messages_to_stdout(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);
  }
  gtk_widget_show_all(window);
  gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_main();
  return 0;
}
