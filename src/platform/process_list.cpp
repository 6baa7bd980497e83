/*
 * Lists running processes from a /proc-style folder and matches them to program names.
 * ListProcesses reads each numeric entry's exe link and comm file into a ProcessEntry.
 * ProcessRunsProgram compares both names, without regard to case, with the wanted name and with
 * its form without ".exe", and lets a 15-byte kernel name match a longer name it begins with.
 */
#include "platform/process_list.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>

#include "platform/file_read.h"
#include "platform/text.h"

namespace launchweave::platform {
namespace {

namespace fs = std::filesystem;

constexpr size_t kCommandNameMax = 15;  // TASK_COMM_LEN - 1

// Entries such as "self" hold no process; only all-digit names are pids.
bool IsPid(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// With may_be_cut, the 15-byte candidate "QuillmapInstall" matches "QuillmapInstaller" through its
// first 15 bytes, while the 14-byte "QuillmapInstal" does not.
bool NameMatches(const std::string& candidate, const std::string& name, bool may_be_cut) {
  if (candidate.empty()) return false;
  if (EqualsIgnoreCase(candidate, name)) return true;
  return may_be_cut && candidate.size() == kCommandNameMax && name.size() > kCommandNameMax &&
         EqualsIgnoreCase(candidate, std::string_view(name).substr(0, kCommandNameMax));
}

}  // namespace

std::vector<ProcessEntry> ListProcesses(const std::string& proc_root) {
  std::vector<ProcessEntry> processes;
  std::error_code ec;
  // Any iterator error ends the loop and keeps the entries gathered so far, so an unreadable root
  // gives an empty list.
  for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string id = it->path().filename().string();
    if (!IsPid(id)) continue;
    ProcessEntry entry;
    entry.pid = std::stoi(id);
    std::error_code link_error;
    fs::path exe = fs::read_symlink(it->path() / "exe", link_error);
    if (!link_error) {
      std::string base = exe.filename().string();
      // A program replaced on disk while it runs reads as "name (deleted)".
      const std::string deleted = " (deleted)";
      if (base.size() > deleted.size() &&
          base.compare(base.size() - deleted.size(), deleted.size(), deleted) == 0) {
        base.resize(base.size() - deleted.size());
      }
      entry.executable_name = base;
    }
    std::string comm;
    if (ReadWholeFile((it->path() / "comm").string(), &comm)) {
      // The comm file ends in a newline that would otherwise spoil every comparison.
      if (!comm.empty() && comm.back() == '\n') comm.pop_back();
      entry.command_name = comm;
    }
    // A process that ended between listing and reading leaves nothing to compare.
    if (entry.executable_name.empty() && entry.command_name.empty()) continue;
    processes.push_back(std::move(entry));
  }
  return processes;
}

bool ProcessRunsProgram(const ProcessEntry& process, const std::string& name) {
  if (name.empty()) return false;
  std::vector<std::string> names = {name};
  // The strict ">" keeps ".exe" alone from becoming an empty name; "Setup.exe" gives {"Setup.exe",
  // "Setup"}, tried in that order.
  if (name.size() > 4 && EqualsIgnoreCase(std::string_view(name).substr(name.size() - 4), ".exe")) {
    names.push_back(name.substr(0, name.size() - 4));
  }
  for (const std::string& wanted : names) {
    if (NameMatches(process.executable_name, wanted, false) ||
        NameMatches(process.command_name, wanted, true)) {
      return true;
    }
  }
  return false;
}

}  // namespace launchweave::platform
