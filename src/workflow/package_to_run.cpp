/*
 * Prepares a package for running. It opens the file through trusted folders and reads it once
 * while computing its SHA-256, either just hashing it in place or copying those same bytes into a
 * new private temporary folder. A PackageCheck may then refuse that digest. PackageToRun owns the
 * private folder and deletes the whole tree in its destructor, so a kReady PreparedPackage must
 * stay alive until the package has run. VerifiedDownloadCheck supplies the check against the
 * digest the host remembers for the package's path.
 */
#include "workflow/package_to_run.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/digest.h"
#include "platform/temp_folder.h"
#include "platform/trusted_path.h"
#include "platform/unique_fd.h"
#include "workflow/workflow_host.h"

namespace launchweave::workflow {
namespace {

// Copies in to out (when out is valid), returning the SHA-256 of the bytes read ("" on a read
// or write error).
std::string CopyWithDigest(int in, int out) {
  // Hashes exactly the bytes read from in, in chunks of 1 MiB. With out at -1 the write loop is
  // skipped and the function only hashes.
  platform::Sha256Stream digest;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return "";
    if (got == 0) break;
    // Loops over partial writes. A write of zero bytes counts as failure, so the loop cannot spin
    // forever.
    for (ssize_t done = 0; out >= 0 && done < got;) {
      const ssize_t put = write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return "";
      done += put;
    }
    // Hashed after the whole chunk is written, so the digest covers only bytes that also reached
    // the copy.
    digest.Add(buffer.data(), static_cast<size_t>(got));
  }
  return digest.FinishHex();
}

PreparedPackage Refused(std::string why) {
  PreparedPackage prepared;
  prepared.outcome = PrepareOutcome::kRefused;
  prepared.why = std::move(why);
  return prepared;
}

}  // namespace

PackageToRun::~PackageToRun() {
  // A moved-from object has an empty folder_ and deletes nothing.
  if (!folder_.empty()) platform::DeleteFolderTree(folder_);
}

PackageToRun::PackageToRun(PackageToRun&& other) noexcept
    : folder_(std::move(other.folder_)), path_(std::move(other.path_)) {
  // A moved-from std::string is not guaranteed to be empty. Clearing it keeps two destructors from
  // deleting the same tree.
  other.folder_.clear();
}

PackageCheck VerifiedDownloadCheck(WorkflowHost& host) {
  return [&host](const std::string& package_path, const std::string& copy_sha256) -> std::string {
    const std::optional<std::string> expected = host.VerifiedDigest(package_path);
    // No remembered digest means this run did not download the package, and it passes.
    if (!expected || *expected == copy_sha256) return "";
    return "the package " + package_path + " is not the file that was downloaded and verified" +
           " (SHA-256 " + copy_sha256 + ", verified " + *expected + "); it is not run";
  };
}

PreparedPackage PreparePackageToRun(const std::string& package_path, const PackageCheck& check,
                                    PackagePlace place) {
  std::string why;
  platform::UniqueFd source = platform::OpenTrustedFile(package_path, O_RDONLY, 0, &why);
  if (!source) {
    // A failed open whose errno is ENOENT counts as kMissing. Every other failure is a refusal, so
    // the caller can tell an absent file from an unsafe one.
    if (errno == ENOENT) {
      PreparedPackage missing;
      missing.outcome = PrepareOutcome::kMissing;
      missing.why = why;
      return missing;
    }
    return Refused("the package " + package_path + " cannot be run safely: " + why);
  }
  if (place == PackagePlace::kWhereItIs) {
    // Reads the whole file once only to hash it. An empty result marks a read error, since a real
    // hex digest is never empty.
    const std::string digest = CopyWithDigest(source.get(), -1);
    if (digest.empty()) {
      return Refused("the package " + package_path + " cannot be read: " + std::strerror(errno));
    }
    if (check) {
      const std::string problem = check(package_path, digest);
      if (!problem.empty()) return Refused(problem);
    }
    PreparedPackage prepared;
    prepared.outcome = PrepareOutcome::kReady;
    // With an empty folder the object owns no tree, and its destructor leaves the original file
    // alone.
    prepared.package.emplace("", package_path);
    return prepared;
  }
  std::optional<std::string> folder = platform::CreateUniqueTempFolder(&why);
  if (!folder) return Refused("no private folder to run " + package_path + " from: " + why);
  // Built before the copy is opened, so each early return below deletes the new folder through the
  // destructor.
  PackageToRun package(*folder, *folder + platform::LastPart(package_path));
  std::string digest;
  {
    platform::UniqueFd copy(
        open(package.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!copy) {
      return Refused("the private copy of " + package_path +
                     " cannot be made: " + std::strerror(errno));
    }
    fchmod(copy.get(), 0700);  // whatever the umask took away
    digest = CopyWithDigest(source.get(), copy.get());
    // Closed before it runs: a program open for writing cannot be started.
    if (copy.Close() != 0 || digest.empty()) {
      return Refused("the private copy of " + package_path +
                     " cannot be made: " + std::strerror(errno));
    }
  }
  // The check sees the digest of the bytes actually written to the copy, not a second read of the
  // source.
  if (check) {
    const std::string problem = check(package_path, digest);
    if (!problem.empty()) return Refused(problem);
  }
  PreparedPackage prepared;
  prepared.outcome = PrepareOutcome::kReady;
  prepared.package.emplace(std::move(package));
  return prepared;
}

}  // namespace launchweave::workflow
