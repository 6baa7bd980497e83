/*
 * Extracts chosen cabinet entries into a staging folder with libgcab. ExtractCabinet checks the
 * staging paths, loads the cabinet and runs gcab's extraction with PickFile as the per-entry
 * callback over a shared ExtractState. PickFile gives each wanted entry its staged name, skips the
 * rest, and reports the entry picked before it through Report. Afterwards the code checks
 * cancellation, gcab's error, duplicates and each staged file's size, in that order.
 * ExtractCabinetFile opens a file as a stream and delegates.
 */
#include "msi/cabinet.h"

#include <gio/gio.h>
#include <libgcab.h>

#include <memory>
#include <system_error>

#include "platform/glib_ptr.h"

namespace launchweave::msi {
namespace {

// Shared between ExtractCabinet and the gcab callback. The pointers borrow the caller's arguments,
// seen records names already picked, and error holds a duplicate-entry failure found inside the
// callback.
struct ExtractState {
  const std::map<std::string, CabinetEntry>* wanted;
  const std::filesystem::path* staging;
  const ExtractProgress* progress;
  GCancellable* cancellable;
  std::map<std::string, bool> seen;
  std::string pending_name;
  int64_t pending = -1;  // size of the entry being written
  bool cancelled = false;
  std::string error;
};

// The entry picked before is written once the next one is picked (or the extraction ends).
void Report(ExtractState* state) {
  // Nothing is pending, or a progress call has already cancelled, so each entry is reported at
  // most once.
  if (state->pending < 0 || state->cancelled) return;
  int64_t bytes = state->pending;
  state->pending = -1;
  if (*state->progress && !(*state->progress)(state->pending_name, bytes)) {
    state->cancelled = true;
    g_cancellable_cancel(state->cancellable);
  }
}

gboolean PickFile(GCabFile* file, gpointer user_data) {
  auto* state = static_cast<ExtractState*>(user_data);
  Report(state);
  // Returning FALSE tells gcab to skip the entry, so after a cancel every remaining entry is
  // skipped.
  if (state->cancelled) return FALSE;
  const char* name = gcab_file_get_name(file);
  if (name == nullptr) return FALSE;
  auto it = state->wanted->find(name);
  if (it == state->wanted->end()) return FALSE;
  // operator[] inserts false on a first sighting. A second copy of a name is skipped, and after
  // extraction it becomes a failure.
  if (state->seen[name]) {
    state->error = std::string("the cabinet holds the entry ") + name + " twice";
    return FALSE;
  }
  state->seen[name] = true;
  // Entries are written under names of our choosing, never under the cabinet's.
  std::string relative = it->second.staged.lexically_relative(*state->staging).string();
  gcab_file_set_extract_name(file, relative.c_str());
  state->pending = it->second.size;
  state->pending_name = name;
  return TRUE;
}

}  // namespace

bool ExtractCabinet(GInputStream* cabinet, const std::map<std::string, CabinetEntry>& wanted,
                    const std::filesystem::path& staging_folder, const ExtractProgress& progress,
                    std::string* error) {
  for (const auto& [name, entry] : wanted) {
    if (entry.staged.parent_path() != staging_folder) {
      *error = "staging path outside the staging folder for " + name;
      return false;
    }
  }
  GObjectPtr<GCabCabinet> cab(gcab_cabinet_new());
  GErrorHolder load_error;
  if (!gcab_cabinet_load(cab.get(), cabinet, nullptr, &load_error.error)) {
    *error = "the cabinet cannot be read: " + load_error.Message("unknown error");
    return false;
  }
  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  ExtractState state{&wanted, &staging_folder, &progress, cancellable.get(), {}, {}, -1, false, {}};
  GObjectPtr<GFile> folder(g_file_new_for_path(staging_folder.c_str()));
  GErrorHolder extract_error;
  bool extracted = gcab_cabinet_extract(cab.get(), folder.get(), PickFile, nullptr, &state,
                                        cancellable.get(), &extract_error.error);
  // The last picked entry is reported only when extraction succeeded, since on failure it may not
  // be fully written.
  if (extracted) Report(&state);
  // Cancellation is checked first because cancelling also makes gcab's extraction fail; *error is
  // left empty then.
  if (state.cancelled) {
    error->clear();
    return false;
  }
  if (!extracted) {
    *error = "the cabinet cannot be extracted: " + extract_error.Message("unknown error");
    return false;
  }
  if (!state.error.empty()) {
    *error = state.error;
    return false;
  }
  for (const auto& [name, entry] : wanted) {
    std::error_code ec;
    auto size = std::filesystem::file_size(entry.staged, ec);
    // A wanted name that was never picked, or a staged file whose size cannot be read, counts as
    // absent.
    if (!state.seen[name] || ec) {
      *error = "the cabinet has no entry " + name;
      return false;
    }
    if (static_cast<int64_t>(size) != entry.size) {
      *error = "the cabinet entry " + name + " has " + std::to_string(size) + " bytes, not " +
               std::to_string(entry.size);
      return false;
    }
  }
  return true;
}

bool ExtractCabinetFile(const std::filesystem::path& cabinet,
                        const std::map<std::string, CabinetEntry>& wanted,
                        const std::filesystem::path& staging_folder,
                        const ExtractProgress& progress, std::string* error) {
  GObjectPtr<GFile> file(g_file_new_for_path(cabinet.c_str()));
  GErrorHolder read_error;
  GObjectPtr<GFileInputStream> in(g_file_read(file.get(), nullptr, &read_error.error));
  if (!in) {
    *error = "the cabinet " + cabinet.string() +
             " cannot be read: " + read_error.Message("unknown error");
    return false;
  }
  return ExtractCabinet(G_INPUT_STREAM(in.get()), wanted, staging_folder, progress, error);
}

}  // namespace launchweave::msi
