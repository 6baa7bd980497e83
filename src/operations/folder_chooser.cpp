#include "operations/folder_chooser.h"

#include <gtk/gtk.h>

#include <memory>

#include "htmlui/ui_thread.h"
#include "platform/glib_ptr.h"

namespace launchweave::operations {
namespace {

using Done = std::function<void(std::optional<std::string>)>;

// The installer's main window: the top-level window named after its class "HTMLUI"; failing
// that, the first visible top-level window that is not itself a dialog.
GtkWindow* MainWindow() {
  platform::GListPtr windows(gtk_window_list_toplevels());
  GtkWindow* named = nullptr;
  GtkWindow* visible = nullptr;
  for (GList* item = windows.get(); item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL || GTK_IS_DIALOG(window)) {
      continue;
    }
    if (named == nullptr && g_strcmp0(gtk_widget_get_name(GTK_WIDGET(window)), "HTMLUI") == 0) {
      named = window;
    }
    if (visible == nullptr && gtk_widget_get_visible(GTK_WIDGET(window))) visible = window;
  }
  return named != nullptr ? named : visible;
}

void OnResponse(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  std::optional<std::string> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (platform::GCharPtr name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))}) {
      folder = name.get();
    }
  }
  // The chooser still works on the answer while "response" runs: hide it now, destroy it once the
  // main loop is idle again.
  // A closed chooser may destroy itself before then; the reference keeps the pointer valid.
  gtk_widget_hide(GTK_WIDGET(dialog));
  g_idle_add(
      [](gpointer widget) -> gboolean {
        platform::GObjectPtr<GtkWidget> held(GTK_WIDGET(widget));
        gtk_widget_destroy(held.get());
        return G_SOURCE_REMOVE;
      },
      g_object_ref(dialog));
  try {
    (*done)(std::move(folder));
  } catch (...) {
    // The answer's receiver failed; the dialog is gone either way.
  }
}

}  // namespace

void ShowFolderChooser(const std::string& initial, Done done) {
  htmlui::CheckUiThread("ShowFolderChooser");
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    done(std::nullopt);
    return;
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      nullptr, MainWindow(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL,
      "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  if (!initial.empty() && g_file_test(initial.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), initial.c_str());
  }
  // Closing the chooser (Escape, the close button) answers GTK_RESPONSE_DELETE_EVENT: a cancel.
  g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), new Done(std::move(done)));
  gtk_widget_show(dialog);
}

}  // namespace launchweave::operations
