/*
 * Loads the publisher's Ed25519 private key and writes detached signature documents. Each document
 * records the served path and the length and SHA-256 of the signed file, and optionally of a
 * described file. It is signed by downloader::SignDocument and written atomically with mode 0644.
 * WriteSignatureDocument takes the PEM text that ReadSigningKey filled in.
 */
#include "release_signing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "downloader/signature_document.h"
#include "platform/digest.h"
#include "platform/ed25519.h"
#include "platform/file_read.h"
#include "platform/unique_fd.h"
#include "publish_files.h"

namespace launchweave::publish {
namespace {

// Length and digest come from a single pass of Sha256OfFile. The result is nullopt when the open
// or the hashing fails.
std::optional<downloader::SignedDigest> DigestOf(const std::string& path) {
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::optional<platform::FileDigest> digest = platform::Sha256OfFile(fd.get());
  if (!digest) return std::nullopt;
  return downloader::SignedDigest{digest->length, digest->sha256};
}

}  // namespace

bool ReadSigningKey(const std::string& path, std::string* private_pem, std::string* error) {
  struct stat info {};
  // stat is needed for the permission test below; either failure gives the same message.
  if (stat(path.c_str(), &info) != 0 || !platform::ReadWholeFile(path, private_pem)) {
    *error = path + ": the signing key cannot be read";
    return false;
  }
  // Checked by deriving the public key, so a file holding some other PEM fails here rather than at
  // signing time.
  if (!platform::Ed25519PublicKeyOf(*private_pem)) {
    *error = path + ": not an Ed25519 private key (make one with 'lw-publish keygen')";
    return false;
  }
  // 077 covers every group and other bit. This only warns; the key is still used.
  if ((info.st_mode & 077) != 0) {
    std::fprintf(stderr, "lw-publish: warning: %s can be read by other accounts\n", path.c_str());
  }
  return true;
}

bool WriteSignatureDocument(const std::string& signed_file, const std::string& url_path,
                            const std::optional<std::string>& described_file,
                            const std::string& private_pem, const std::string& signature_path,
                            std::string* error) {
  downloader::SignatureDocument document;
  document.path = url_path;
  std::optional<downloader::SignedDigest> digest = DigestOf(signed_file);
  if (!digest) {
    *error = signed_file + ": cannot be read to sign it";
    return false;
  }
  document.signed_file = *digest;
  if (described_file) {
    // A described file that cannot be hashed fails the whole call, so the document is never signed
    // without it.
    document.described = DigestOf(*described_file);
    if (!document.described) {
      *error = *described_file + ": cannot be read to sign it";
      return false;
    }
  }
  std::string why;
  std::optional<std::string> text = downloader::SignDocument(document, private_pem, &why);
  if (!text) {
    *error = signed_file + ": " + why;
    return false;
  }
  return WriteFileAtomically(signature_path, *text, 0644, error);
}

}  // namespace launchweave::publish
