#include "platform/msi/install_transaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/temp_folder.h"

namespace launchweave::platform::msi {
namespace {

namespace fs = std::filesystem;

bool KeyIsEmpty(RegistryHive& hive, const RecordedKey& key) {
  std::vector<RegValue> values;
  std::vector<std::string> subkeys;
  return hive.EnumValues(key.root, key.key, key.view, &values) == kErrorSuccess && values.empty() &&
         hive.EnumSubkeys(key.root, key.key, key.view, &subkeys) == kErrorSuccess &&
         subkeys.empty();
}

}  // namespace

InstallTransaction::InstallTransaction(std::shared_ptr<RegistryHive> hive,
                                       std::filesystem::path backup_folder)
    : hive_(std::move(hive)), backup_folder_(std::move(backup_folder)) {}

InstallTransaction::~InstallTransaction() {
  if (!done_) Rollback();
}

bool InstallTransaction::CreateFolders(const fs::path& folder, std::vector<std::string>* created,
                                       std::string* error) {
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    std::error_code ec;
    auto status = fs::symlink_status(p, ec);
    if (fs::exists(status)) {
      if (!fs::is_directory(fs::status(p, ec))) {
        *error = "the path " + p.string() + " exists and is not a folder";
        return false;
      }
      break;
    }
    missing.push_back(p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->c_str(), 0755) != 0) {
      *error = "the folder " + it->string() + " cannot be created: " + std::strerror(errno);
      return false;
    }
    folders_.push_back(*it);
    created->push_back(it->string());
  }
  return true;
}

bool InstallTransaction::Backup(const fs::path& target, std::string* error) {
  std::error_code ec;
  auto status = fs::symlink_status(target, ec);
  if (!fs::exists(status)) {
    files_.push_back({target, std::nullopt});
    return true;
  }
  if (!fs::is_regular_file(status)) {
    *error = "the path " + target.string() + " exists and is not a file";
    return false;
  }
  fs::create_directories(backup_folder_, ec);
  fs::path backup = backup_folder_ / std::to_string(backups_++);
  fs::copy_file(target, backup, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    *error = "the file " + target.string() + " cannot be kept for rollback: " + ec.message();
    return false;
  }
  files_.push_back({target, backup});
  return true;
}

bool InstallTransaction::CopyFile(const fs::path& source, const fs::path& target,
                                  const std::function<bool(int64_t)>& progress,
                                  std::string* error) {
  error->clear();
  if (!Backup(target, error)) return false;
  fs::path partial = target;
  partial += ".lw-partial";
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = "the staged file " + source.string() + " cannot be read: " + std::strerror(errno);
    return false;
  }
  int out = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out < 0) {
    *error = "the file " + partial.string() + " cannot be written: " + std::strerror(errno);
    close(in);
    return false;
  }
  static constexpr size_t kChunk = 64 * 1024;
  std::vector<char> buffer(kChunk);
  bool ok = true;
  bool executable = false;
  for (bool first = true;; first = false) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0) {
      *error = "the staged file " + source.string() + " cannot be read: " + std::strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    // Cabinets carry no Unix modes: programs and scripts are known by their first bytes.
    if (first) {
      executable = (n >= 4 && std::memcmp(buffer.data(),
                                          "\x7f"
                                          "ELF",
                                          4) == 0) ||
                   (n >= 2 && buffer[0] == '#' && buffer[1] == '!');
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        *error = "the file " + target.string() + " cannot be written: " + std::strerror(errno);
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
    if (!progress(n)) {
      ok = false;
      break;
    }
  }
  close(in);
  // Installed files are readable by every user, whatever the umask, as under Program Files.
  if (ok && fchmod(out, executable ? 0755 : 0644) != 0) {
    *error = "the mode of " + target.string() + " cannot be set: " + std::strerror(errno);
    ok = false;
  }
  if (close(out) != 0 && ok) {
    *error = "the file " + target.string() + " cannot be written: " + std::strerror(errno);
    ok = false;
  }
  if (ok && rename(partial.c_str(), target.c_str()) != 0) {
    *error = "the file " + target.string() + " cannot be put in place: " + std::strerror(errno);
    ok = false;
  }
  if (!ok) unlink(partial.c_str());
  return ok;
}

bool InstallTransaction::WriteSmallFile(const fs::path& target, const std::string& content,
                                        std::string* error) {
  if (!Backup(target, error)) return false;
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) {
    *error = "the file " + target.string() + " cannot be written";
    return false;
  }
  return true;
}

bool InstallTransaction::CreateKey(RegRoot root, RegView view, const std::string& key,
                                   std::vector<RecordedKey>* created, std::string* error) {
  // Every missing level is recorded, so that removal takes away what the install added.
  std::vector<std::string> missing;
  for (std::string k = key; !k.empty();) {
    if (hive_->KeyExists(root, k, view) == kErrorSuccess) break;
    missing.push_back(k);
    size_t slash = k.rfind('\\');
    k = slash == std::string::npos ? std::string() : k.substr(0, slash);
  }
  long rc = hive_->CreateKey(root, key, view);
  if (rc != kErrorSuccess) {
    *error = "the key " + key + " cannot be created (error " + std::to_string(rc) + ")";
    return false;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    keys_.push_back({root, view, *it});
    if (created != nullptr) created->push_back({root, view, *it});
  }
  return true;
}

bool InstallTransaction::SetValue(RegRoot root, RegView view, const std::string& key,
                                  const std::string& name, uint32_t type,
                                  const std::vector<uint8_t>& data,
                                  std::vector<RecordedKey>* created, std::string* error) {
  if (!CreateKey(root, view, key, created, error)) return false;
  RegValue previous;
  ValueUndo undo{root, view, key, name, std::nullopt};
  if (hive_->QueryValue(root, key, view, name, &previous) == kErrorSuccess) {
    undo.previous = previous;
  }
  long rc = hive_->SetValue(root, key, view, name, type, data);
  if (rc != kErrorSuccess) {
    *error =
        "the value " + name + " of " + key + " cannot be set (error " + std::to_string(rc) + ")";
    return false;
  }
  values_.push_back(std::move(undo));
  return true;
}

bool InstallTransaction::DeleteFile(const fs::path& target, std::string* error) {
  std::error_code ec;
  auto status = fs::symlink_status(target, ec);
  if (!fs::exists(status)) return true;
  if (!fs::is_regular_file(status)) {
    *error = "the path " + target.string() + " is not a file";
    return false;
  }
  fs::create_directories(backup_folder_, ec);
  fs::path backup = backup_folder_ / std::to_string(backups_++);
  fs::rename(target, backup, ec);
  if (ec) {
    // Another file system: keep a copy, then remove.
    ec.clear();
    fs::copy_file(target, backup, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::remove(target, ec);
  }
  if (ec) {
    *error = "the file " + target.string() + " cannot be removed: " + ec.message();
    return false;
  }
  files_.push_back({target, backup});
  return true;
}

bool InstallTransaction::DeleteValue(RegRoot root, RegView view, const std::string& key,
                                     const std::string& name) {
  RegValue previous;
  if (hive_->QueryValue(root, key, view, name, &previous) != kErrorSuccess) return true;
  if (hive_->DeleteValue(root, key, view, name) != kErrorSuccess) return false;
  values_.push_back({root, view, key, name, previous});
  return true;
}

void InstallTransaction::Commit() {
  done_ = true;
  std::error_code ec;
  fs::remove_all(backup_folder_, ec);
}

void InstallTransaction::Rollback() {
  done_ = true;
  for (auto it = values_.rbegin(); it != values_.rend(); ++it) {
    if (it->previous) {
      hive_->SetValue(it->root, it->key, it->view, it->name, it->previous->type,
                      it->previous->data);
    } else {
      hive_->DeleteValue(it->root, it->key, it->view, it->name);
    }
  }
  for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
    if (KeyIsEmpty(*hive_, *it)) hive_->DeleteKey(it->root, it->key, it->view);
  }
  std::error_code ec;
  for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
    if (it->backup) {
      fs::create_directories(it->target.parent_path(), ec);
      fs::copy_file(*it->backup, it->target, fs::copy_options::overwrite_existing, ec);
    } else {
      fs::remove(it->target, ec);
    }
  }
  for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) fs::remove(*it, ec);
  fs::remove_all(backup_folder_, ec);
}

}  // namespace launchweave::platform::msi
