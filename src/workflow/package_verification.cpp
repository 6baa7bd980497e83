/*
 * Searches a folder tree for a file whose full path contains a given relative path, and names the
 * base folder in front of it, for the page's verifyFileInSpecialDirectory call. The handler sets
 * the process-wide continue flag and then starts a long operation. Its worker runs
 * VerifyPackageFolder and calls the page's function back with the result. cancelVerifyThread
 * clears the same flag, which Search tests before each directory entry, so every running search
 * stops. PackageVerificationOperations maps the two page names to their handlers and argument
 * types.
 */
#include "workflow/package_verification.h"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <utility>

#include "htmlui/long_operation.h"
#include "platform/com/script_function.h"
#include "support/property_store.h"
#include "workflow/result_codes.h"

namespace launchweave::workflow {
namespace {

using htmlui::OperationContext;
using htmlui::ScriptArgs;
using platform::HRESULT;
using platform::Variant;

// The worker writes the found base folder here. It is empty when nothing matched.
constexpr char kPackagePathProperty[] = "PackagePath";

// Starts true. It is shared by all searches: one cancel stops every running search, and the next
// start enables them all again.
std::atomic<bool> g_continue_search{true};

// A directory stream that closes itself.
class DirectoryStream {
 public:
  // A null dir_ means the folder could not be opened. Search then returns false, which skips that
  // folder.
  explicit DirectoryStream(const std::string& path) : dir_(::opendir(path.c_str())) {}
  ~DirectoryStream() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// Only '/' separates parts, so "a/b/setup.msi" gives "setup.msi" and a path ending in '/' gives an
// empty name.
std::string FileNamePart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsFolderEntry(const std::string& full_path, const dirent& entry) {
  // d_type saves a stat per entry. Only entries whose type is unknown need lstat, which, like a
  // DT_LNK entry, does not count a link to a folder as a folder, so a link cycle is never entered.
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat info;
  return ::lstat(full_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Search(const std::string& directory, const std::string& relative_path, const std::string& name,
            std::string* base) {
  DirectoryStream stream(directory);
  if (stream.get() == nullptr) return false;
  // Avoids a doubled slash, so "media/" and "media" produce the same full paths and the same base.
  const std::string prefix = directory.ends_with('/') ? directory : directory + "/";
  // The flag is read before each entry. After a cancel this level returns false, and every level
  // above it stops at its own next test.
  while (g_continue_search.load()) {
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) break;
    const std::string entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    const std::string full_path = prefix + entry_name;
    if (IsFolderEntry(full_path, *entry)) {
      // A match deeper down ends the whole search at once, so the first hit in enumeration order
      // wins.
      if (Search(full_path, relative_path, name, base)) return true;
      continue;
    }
    if (entry_name != name) continue;
    // The relative path may occur anywhere in the full path. For "/m/disc/Quillmap/x64/setup.msi"
    // and "Quillmap/x64/setup.msi" it is found at 8, and erasing it leaves the base "/m/disc/".
    const size_t at = full_path.find(relative_path);
    if (at == std::string::npos) continue;
    *base = full_path;
    base->erase(at, relative_path.size());
    return true;
  }
  return false;
}

HRESULT OnVerifyFileInSpecialDirectory(OperationContext& context, const ScriptArgs& args,
                                       Variant*) {
  std::string folder = args.Text(0);
  std::string relative_path = args.Text(1);
  // Set here rather than on the worker: a cancel that the page sends right after starting the
  // search must not be undone by the worker starting late.
  AllowPackageSearch();
  const HRESULT hr = htmlui::StartLongOperation(
      context, "VerifyThreadFunc", args.Function(2),
      [folder = std::move(folder), relative_path = std::move(relative_path)](
          OperationContext& worker_context, platform::ScriptFunction& callback) {
        // The worker's result is the only argument the page's callback receives.
        const int32_t result = VerifyPackageFolder(worker_context, folder, relative_path);
        platform::CallScriptFunction(callback, {result});
      });
  if (platform::Failed(hr)) {
    context.Error(
        "EMVerifyFileInSpecialDirectory: CoMarshalInterThreadInterfaceInStream failed "
        "with %x",
        static_cast<uint32_t>(hr));
    return hr;
  }
  return platform::S_OK;
}

HRESULT OnCancelVerifyThread(OperationContext& context, const ScriptArgs&, Variant*) {
  CancelPackageSearch();
  context.Debug("EMCancelVerifyThread Finish");
  return platform::S_OK;
}

}  // namespace

void AllowPackageSearch() { g_continue_search.store(true); }
void CancelPackageSearch() { g_continue_search.store(false); }
bool PackageSearchAllowed() { return g_continue_search.load(); }

bool FindPackageBase(const std::string& folder, const std::string& relative_path,
                     std::string* base) {
  base->clear();
  // Cleared first, so a failed or rejected search leaves no earlier path in *base.
  if (folder.empty() || relative_path.empty()) return false;
  const std::string name = FileNamePart(relative_path);
  // A relative path ending in '/' has no file name to match, so it fails at once.
  if (name.empty()) return false;
  return Search(folder, relative_path, name, base);
}

int32_t VerifyPackageFolder(OperationContext& context, const std::string& folder,
                            const std::string& relative_path) {
  std::string base;
  const bool found = FindPackageBase(folder, relative_path, &base);
  // One reading of the flag decides both the log line and the result.
  const bool allowed = PackageSearchAllowed();
  // Stored even when empty, so the page never reads a base left by an earlier search.
  context.properties().SetProperty(kPackagePathProperty, base);
  context.Debug("VerifyThreadFunc parameters: %s - %s", folder.c_str(), relative_path.c_str());
  context.Debug("VerifyThreadFunc %d - %d ; common directory: %s", found ? 1 : 0, allowed ? 1 : 0,
                base.c_str());
  // Cancel wins over a match found before the flag was read: such a search answers kCancelled even
  // though the base was stored.
  if (!allowed) return kCancelled;
  return found ? kNoError : kFailure;
}

htmlui::OperationTable PackageVerificationOperations() {
  using platform::VT_BSTR;
  using platform::VT_DISPATCH;
  return {
      {"verifyFileInSpecialDirectory",
       htmlui::kMethod,
       {VT_BSTR, VT_BSTR, VT_DISPATCH},
       "EMVerifyFileInSpecialDirectory",
       OnVerifyFileInSpecialDirectory},
      {"cancelVerifyThread", htmlui::kMethod, {}, nullptr, OnCancelVerifyThread},
  };
}

}  // namespace launchweave::workflow
