// The last check before a package runs when the installer carries its publisher's key: the file
// must hold exactly the bytes whose length and SHA-256 the publisher signed. A verified download
// records that digest (in the private hive, so that a run resumed after a reboot still knows
// it); the install operation checks the file against it just before the package is run.
//
// VerifyPackageDigest is the one check of bytes against a signed digest: whatever runs the
// package (the file itself, or a private copy made just before it runs) passes it the open file
// that will be run.
//
// Thread safety: any thread (the download and install workers call these).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "downloader/signature_document.h"
#include "workflow/package_to_run.h"

namespace launchweave::workflow {

class WorkflowHost;

// True when the whole content of the open file fd (read from its start) has exactly the signed
// length and SHA-256; false with the reason (what was expected and what was found) otherwise.
bool VerifyPackageDigest(int fd, const downloader::SignedDigest& expected, std::string* why);

// The same for the file at path, opened without following a link at it.
bool VerifyPackageDigestAt(const std::string& path, const downloader::SignedDigest& expected,
                           std::string* why);

// Keeps the digest that path was verified against, for the install that follows.
void RecordVerifiedDigest(WorkflowHost& host, const std::string& path,
                          const downloader::SignedDigest& digest);
std::optional<downloader::SignedDigest> RecordedVerifiedDigest(WorkflowHost& host,
                                                               const std::string& path);

// Without a stamped key: kNoError (the package runs as before). With one: kNoError only when
// path was downloaded against the publisher's signature and still holds exactly those bytes;
// otherwise kMd5Error, with an ERROR line that names the file.
int32_t CheckPackageBeforeRun(WorkflowHost& host, const std::string& path);

// The same rule for the bytes about to run (PreparePackageToRun's digest of its private copy or
// of the file read where it is): without a key it accepts everything; with one, only the signed
// SHA-256 recorded for package_path. A file swapped after CheckPackageBeforeRun is caught here.
PackageCheck SignedDigestCheck(WorkflowHost& host);

}  // namespace launchweave::workflow
