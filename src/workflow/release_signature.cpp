/*
 * Checks a release against its publisher's signature in two steps. FetchReleaseSignature runs
 * before the transfer: FetchBounded brings the signature document through a size-capped curl
 * transfer, the document is opened with the host's publisher key and must name the file's path,
 * and for a package the signed block list is fetched and matched by length and SHA-256. It leaves
 * the expected digest of the whole file, which CheckDownloadedFile takes after the transfer,
 * removing a file that does not hold it. Every refusal goes through Refuse, which logs the reason
 * and yields kMd5Error.
 */
#include "workflow/release_signature.h"

#include <curl/curl.h>
#include <unistd.h>

#include <chrono>

#include "downloader/download_meta.h"
#include "platform/curl_handle.h"
#include "platform/digest.h"
#include "workflow/package_digest.h"
#include "workflow/result_codes.h"
#include "workflow/workflow_host.h"

namespace launchweave::workflow {
namespace {

constexpr std::chrono::seconds kConnectTimeout{30};
constexpr std::chrono::seconds kRequestTimeout{120};
// The largest block list the parser takes.
constexpr uint64_t kMaxMetaBytes = 8 + 20 * (uint64_t{1} << 26);

struct Sink {
  std::string* body;
  size_t max_bytes;
  bool overflow = false;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  // A chunk that would pass the cap is refused whole: with max_bytes 4096 and 4000 bytes held, a
  // 200-byte chunk makes 4200. Returning less than size * count makes curl end the transfer with
  // an error.
  if (sink->body->size() + size * count > sink->max_bytes) {
    sink->overflow = true;
    return 0;
  }
  sink->body->append(data, size * count);
  return size * count;
}

bool IsHttps(const std::string& url) { return url.rfind("https://", 0) == 0; }

int32_t Refuse(WorkflowHost& host, const std::string& url, const std::string& file,
               const std::string& why) {
  host.context().Error("Release signature check failed for %s (%s): %s", url.c_str(), file.c_str(),
                       why.c_str());
  return kMd5Error;
}

}  // namespace

std::optional<long> FetchBounded(const std::string& url, size_t max_bytes, bool https_only,
                                 std::string* body) {
  platform::CurlPolicy policy;
  // The file's URL decides the protocols: coming from an https file, neither the document nor a
  // redirect may use plain http.
  policy.protocols = https_only ? "https" : "http,https";
  policy.follow_redirects = true;
  policy.connect_timeout = kConnectTimeout;
  policy.total_timeout = kRequestTimeout;
  platform::CurlEasy curl = platform::OpenCurlHandle(policy);
  if (!curl) return std::nullopt;
  platform::CurlHeaders headers;
  if (!platform::AppendHeader(headers, "Cache-Control: no-cache")) return std::nullopt;
  Sink sink{body, max_bytes};
  body->clear();
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  // A failed transfer or an answer beyond max_bytes gives nullopt; any HTTP status, 404 included,
  // is returned for the caller to judge.
  if (curl_easy_perform(curl.get()) != CURLE_OK || sink.overflow) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

int32_t FetchReleaseSignature(WorkflowHost& host, const std::string& url, const std::string& file,
                              SignedAs kind, const SignatureUrls& urls,
                              downloader::SignedDigest* expected) {
  const bool https_only = IsHttps(url);
  std::string text;
  const std::optional<long> status =
      FetchBounded(urls.signature, downloader::kMaxSignatureDocumentSize, https_only, &text);
  if (!status) {
    // Nothing (or something far too large) came: the network's fault or a hostile answer.
    const int32_t code = RefineNetworkResult(
        kFailure, url, [&host](const std::string& u) { return host.CheckConnection(u); });
    // kFailure becomes kNoNetwork only when the host's connection check to url fails, and that is
    // passed up; with a working connection the missing document is a refusal.
    if (code != kNoNetwork) return Refuse(host, url, file, "no usable signature document");
    return code;
  }
  // A document that answers with anything but 200 counts as an unsigned release, not as a network
  // error.
  if (*status != 200) {
    return Refuse(
        host, url, file,
        "the release is not signed (signature document: HTTP " + std::to_string(*status) + ")");
  }
  std::string why;
  std::optional<downloader::SignatureDocument> document =
      downloader::OpenSignatureDocument(text, *host.publisher_key(), &why);
  if (!document) return Refuse(host, url, file, why);
  const std::string path = downloader::SignedPathOfUrl(url);
  // A package's signature covers its block list: for a file at /r/app.pkg the document must name
  // /r/app.pkg.meta, while a manifest's must name /r/app.pkg itself.
  const std::string signed_path = kind == SignedAs::kPackage ? path + ".meta" : path;
  if (document->path != signed_path) {
    return Refuse(host, url, file, "the signature is for " + document->path);
  }
  // A manifest is signed directly, so its signed_file is the digest to expect, and a document that
  // also describes a file is refused.
  if (kind == SignedAs::kManifest) {
    if (document->described) return Refuse(host, url, file, "the signature is for a block list");
    *expected = document->signed_file;
    return kNoError;
  }
  if (!document->described) return Refuse(host, url, file, "the signature names no file");
  *expected = *document->described;
  // With no .meta URL the block list is not checked and the described digest alone is expected.
  if (urls.meta.empty()) return kNoError;
  // The bound keeps the signed length within what the parser takes and within size_t before the
  // cast below.
  if (document->signed_file.length > kMaxMetaBytes) {
    return Refuse(host, url, file, "the signed block list is larger than any");
  }
  std::string meta;
  const std::optional<long> meta_status =
      FetchBounded(urls.meta, static_cast<size_t>(document->signed_file.length), https_only, &meta);
  if (!meta_status || *meta_status != 200) {
    return Refuse(host, url + ".meta", file, "the block list does not match its signature");
  }
  // A shorter answer passes the cap but fails here: both the exact length and the SHA-256 must
  // equal the signed ones.
  if (meta.size() != document->signed_file.length ||
      platform::Sha256Hex(meta) != document->signed_file.sha256) {
    return Refuse(host, url + ".meta", file, "the block list does not match its signature");
  }
  // The block list must describe the signed file; a different length would never verify.
  auto parsed = downloader::CreateDownloadMetaSimple(reinterpret_cast<const uint8_t*>(meta.data()),
                                                     meta.size());
  if (!parsed || static_cast<uint64_t>(parsed->length) != expected->length) {
    return Refuse(host, url + ".meta", file, "the signed block list does not fit the signed file");
  }
  return kNoError;
}

int32_t CheckDownloadedFile(WorkflowHost& host, const std::string& url, const std::string& file,
                            const downloader::SignedDigest& expected) {
  std::string why;
  if (!VerifyPackageDigestAt(file, expected, &why)) {
    // Never evaluated, run or resumed from: the next attempt starts from nothing.
    unlink(file.c_str());
    return Refuse(host, url, file, why);
  }
  RecordVerifiedDigest(host, file, expected);
  return kNoError;
}

}  // namespace launchweave::workflow
