/*
 * Checks that a package file holds exactly the length and SHA-256 its publisher signed, and keeps
 * that signed digest in the registry, one value per package path, so a later install can look it
 * up. RecordVerifiedDigest writes the digest as "length sha256" text under a VerifiedDigests key
 * beside the framework key, and RecordedVerifiedDigest parses it back, returning nothing for text
 * not of that shape. CheckPackageBeforeRun and the SignedDigestCheck closure both accept
 * everything when the host has no publisher key. With a key, they look up the recorded digest for
 * the path and refuse when there is no record or it does not match.
 */
#include "workflow/package_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/digest.h"
#include "platform/unique_fd.h"
#include "support/registry.h"
#include "workflow/result_codes.h"
#include "workflow/workflow_host.h"

namespace launchweave::workflow {
namespace {

// Beside the resume record, not under it: the pages delete that key, which fails while it has
// subkeys.
std::string RecordKey(WorkflowHost& host) { return host.FrameworkKey() + "\\VerifiedDigests"; }

}  // namespace

bool VerifyPackageDigest(int fd, const downloader::SignedDigest& expected, std::string* why) {
  // Rewinds first: the caller may already have read from fd, and the digest must cover the whole
  // file from byte zero. A failed seek is reported the same way as a failed read.
  if (lseek(fd, 0, SEEK_SET) != 0) {
    *why = "the file cannot be read";
    return false;
  }
  std::optional<platform::FileDigest> found = platform::Sha256OfFile(fd);
  if (!found) {
    *why = "the file cannot be read";
    return false;
  }
  // Length and hash must both match. The reason quotes both pairs, so a short file reads as
  // "signed 1024 bytes with SHA-256 …, found 1000 bytes with SHA-256 …".
  if (found->length != expected.length || found->sha256 != expected.sha256) {
    *why = "signed " + std::to_string(expected.length) + " bytes with SHA-256 " + expected.sha256 +
           ", found " + std::to_string(found->length) + " bytes with SHA-256 " + found->sha256;
    return false;
  }
  return true;
}

bool VerifyPackageDigestAt(const std::string& path, const downloader::SignedDigest& expected,
                           std::string* why) {
  // O_NOFOLLOW refuses a symbolic link as the last component. fstat on the opened descriptor then
  // rejects a folder, device or pipe, so the digest is taken of the very file found to be regular.
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *why = "the file cannot be opened as a plain file";
    return false;
  }
  return VerifyPackageDigest(fd.get(), expected, why);
}

void RecordVerifiedDigest(WorkflowHost& host, const std::string& path,
                          const downloader::SignedDigest& digest) {
  // The value name is the path itself. The data is the decimal length, one blank and the hex
  // digest, the form RecordedVerifiedDigest parses.
  registry::WriteText(RecordKey(host), path, std::to_string(digest.length) + " " + digest.sha256,
                      false);
}

std::optional<downloader::SignedDigest> RecordedVerifiedDigest(WorkflowHost& host,
                                                               const std::string& path) {
  std::optional<std::string> text = registry::ReadText(RecordKey(host), path);
  if (!text) return std::nullopt;
  const size_t blank = text->find(' ');
  // Rejects text with no blank, an empty length, or a hash part that is not exactly 64 characters
  // (the hex length of a SHA-256). The hash characters themselves are not checked here.
  if (blank == std::string::npos || blank == 0 || text->size() - blank - 1 != 64) {
    return std::nullopt;
  }
  downloader::SignedDigest digest;
  // Every length character must be a decimal digit, so "12a …" yields nothing. Digits accumulate
  // from the left: "204" gives 2, then 20, then 204.
  for (size_t i = 0; i < blank; ++i) {
    const char c = (*text)[i];
    if (c < '0' || c > '9') return std::nullopt;
    digest.length = digest.length * 10 + static_cast<uint64_t>(c - '0');
  }
  digest.sha256 = text->substr(blank + 1);
  return digest;
}

int32_t CheckPackageBeforeRun(WorkflowHost& host, const std::string& path) {
  if (!host.publisher_key()) return kNoError;
  std::optional<downloader::SignedDigest> expected = RecordedVerifiedDigest(host, path);
  // Preset to the reason for a missing record. VerifyPackageDigestAt overwrites it when a record
  // exists but the file fails.
  std::string why = "it was not downloaded against the publisher's signature";
  if (expected && VerifyPackageDigestAt(path, *expected, &why)) return kNoError;
  host.context().Error("Package %s is not run: %s", path.c_str(), why.c_str());
  return kMd5Error;
}

PackageCheck SignedDigestCheck(WorkflowHost& host) {
  // The closure holds host by reference, so host must outlive the returned check. It compares only
  // the SHA-256, not the length, because its caller passes just a hash.
  return [&host](const std::string& package_path, const std::string& sha256) -> std::string {
    if (!host.publisher_key()) return "";
    const std::optional<downloader::SignedDigest> expected =
        RecordedVerifiedDigest(host, package_path);
    if (expected && expected->sha256 == sha256) return "";
    return "the package " + package_path + " is not the file the publisher signed (SHA-256 " +
           sha256 + (expected ? ", signed " + expected->sha256 : ", none recorded") +
           "); it is not run";
  };
}

}  // namespace launchweave::workflow
