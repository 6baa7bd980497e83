// Checking a download against its publisher's signature, when the installer carries the
// publisher's key. Before the transfer: the signature document beside the file (FILE.meta.sig
// for a package or a new installer, FILE.sig for the manifest) is fetched and must hold for the
// key and name the file's path; a package's .meta must then be exactly the block list it signs.
// After the transfer: the whole file must have the signed length and SHA-256. What fails ends
// the download with Md5Error and an ERROR line naming the file and the reason, and a downloaded
// file that fails is removed, so that it is neither evaluated, run nor resumed from.
//
// The documents and the .meta are fetched as the file itself is: over https only when the file's
// URL is https, through the same proxy and TLS rules, and never beyond what they can be (a
// document of 4 KiB, a .meta of the signed length).
//
// Thread safety: any thread; blocks the calling worker for the fetches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "downloader/signature_document.h"

namespace launchweave::workflow {

class WorkflowHost;

enum class SignedAs {
  kPackage,   // FILE.meta.sig: the .meta and the whole file
  kManifest,  // FILE.sig: the file itself
};

// One GET of at most max_bytes; the HTTP status, or nullopt when no answer (or a larger one)
// came. https_only: no transfer or redirect leaves https.
std::optional<long> FetchBounded(const std::string& url, size_t max_bytes, bool https_only,
                                 std::string* body);

struct SignatureUrls {
  std::string signature;  // where the document is fetched (tokenized when the file's URL is)
  std::string meta;       // the .meta's, for a package whose block list is checked
};

// Before the transfer of url: kNoError with *expected the signed digest of the whole file, or
// kMd5Error (not signed, or signed otherwise), or a network result when nothing answered.
int32_t FetchReleaseSignature(WorkflowHost& host, const std::string& url, const std::string& file,
                              SignedAs kind, const SignatureUrls& urls,
                              downloader::SignedDigest* expected);

// After the transfer: kNoError when file holds exactly *expected (and records it for the
// install), kMd5Error otherwise (the file is removed).
int32_t CheckDownloadedFile(WorkflowHost& host, const std::string& url, const std::string& file,
                            const downloader::SignedDigest& expected);

}  // namespace launchweave::workflow
