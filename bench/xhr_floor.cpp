// The peer of the bridge benchmark: a bare WebKitGTK window whose page makes synchronous requests
// to a libsoup server on loopback that answers at once, with nothing of the installer's bridge.
// Serves FILE at "/", answers "/echo" with the request body's length, prints what "/report"
// receives and quits on "/done".
//   xhr_floor FILE
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

void Answer(SoupServerMessage* message, const std::string& text, const char* type) {
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, text.data(), text.size());
}

void OnRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
               gpointer page) {
  SoupMessageBody* body = soup_server_message_get_request_body(message);
  const std::string request(body->data != nullptr ? body->data : "",
                            static_cast<size_t>(body->length));
  const std::string where = path;
  if (where == "/echo") {
    Answer(message, std::to_string(request.size()), "text/plain");
  } else if (where == "/report") {
    std::printf("%s\n", request.c_str());
    std::fflush(stdout);
    Answer(message, "", "text/plain");
  } else if (where == "/done") {
    Answer(message, "", "text/plain");
    gtk_main_quit();
  } else {
    Answer(message, *static_cast<std::string*>(page), "text/html");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(nullptr, nullptr)) return 2;
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(argv[1], &contents, &length, nullptr)) return 2;
  std::string page(contents, length);
  g_free(contents);

  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server, nullptr, &OnRequest, &page, nullptr);
  if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) return 2;
  GSList* uris = soup_server_get_uris(server);
  gchar* base = g_uri_to_string(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 360);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), base);
  g_free(base);
  gtk_main();
  g_object_unref(server);
  return 0;
}
