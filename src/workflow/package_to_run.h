// What the install operation runs: not the downloaded file itself, which sits in a folder the
// page chose, but a private copy of exactly the bytes that were checked (see PackagePlace for
// the one exception). The package is opened
// through trusted folders only (platform/trusted_path.h: no link at any part of the path, no
// folder another account owns or can write), copied into a fresh private folder (mode 0700,
// ours) while its SHA-256 is computed, and the copy is checked just before it runs. Nobody else
// can write the copy, so what runs as root is what was checked: no swap between check and run.
//
// The check: PackageCheck sees the copy's SHA-256 and may refuse it. The default check compares
// it with the digest the download operation recorded when it verified the file
// (WorkflowHost::RememberVerifiedFile); a package that this run did not download has no record
// and passes. A check of the publisher's signed digest hooks in the same way.
//
// Blocking; runs on the install worker thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace launchweave::workflow {

class WorkflowHost;

// "" when the package may run; otherwise why not (for the log and stderr).
using PackageCheck =
    std::function<std::string(const std::string& package_path, const std::string& copy_sha256)>;

// The private copy; its folder goes when the object does. Move-only.
class PackageToRun {
 public:
  PackageToRun(std::string folder, std::string path)
      : folder_(std::move(folder)), path_(std::move(path)) {}
  ~PackageToRun();
  PackageToRun(PackageToRun&& other) noexcept;
  PackageToRun& operator=(PackageToRun&&) = delete;
  PackageToRun(const PackageToRun&) = delete;
  PackageToRun& operator=(const PackageToRun&) = delete;

  // The copy to run, with the package's own file name (programs may look at their name).
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

enum class PrepareOutcome { kReady, kMissing, kRefused };

struct PreparedPackage {
  PrepareOutcome outcome = PrepareOutcome::kRefused;
  std::optional<PackageToRun> package;  // with kReady
  std::string why;                      // with kMissing and kRefused
};

// The digest check the install operation applies: the digest recorded by this run's download of
// package_path, when there is one, must match.
PackageCheck VerifiedDownloadCheck(WorkflowHost& host);

// Where the package runs from. A program (and a ZIP package, whose setup program comes out of it)
// runs from the private copy. A Windows Installer package is read by our own engine, which
// records the package's folder as its install source and reads external cabinets beside it: it
// is checked where it is, in its trusted folder, which no other account can change between the
// check and the install.
enum class PackagePlace { kPrivateCopy, kWhereItIs };

// Opens package_path through trusted folders, copies it privately (kPrivateCopy) and checks what
// will run. kMissing: no file at the path (in a trusted folder); kRefused: an untrusted folder
// or file, a copy that could not be made, or a check that failed.
PreparedPackage PreparePackageToRun(const std::string& package_path, const PackageCheck& check,
                                    PackagePlace place = PackagePlace::kPrivateCopy);

}  // namespace launchweave::workflow
