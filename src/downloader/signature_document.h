// The publisher's detached signature of a served file: a short text document beside the file
// (FILE.sig for the manifest, FILE.meta.sig for a file with a block list) that names the signed
// file's path on the host, its length and SHA-256, and, for a block list, the length and SHA-256
// of the whole file it describes; its last line is the Ed25519 signature of every line before it.
//
//   launchweave-signature: 1
//   path: Builds/Quillmap241/24_1_162/64Bit/Quillmap 24.msi.meta
//   length: 168
//   sha256: <64 lower-case hexadecimal digits>
//   file-length: 3145728
//   file-sha256: <64 lower-case hexadecimal digits>
//   ed25519: <128 lower-case hexadecimal digits>
//
// The signed file and the document are served side by side and are never parsed by older
// installers, which keep reading the .meta and the manifest as before.
//
// Thread safety: plain functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace downloader {

// Larger answers are not signature documents (a real one is under 400 bytes).
inline constexpr size_t kMaxSignatureDocumentSize = 4096;
// What is appended to a file's URL to find its signature document.
inline constexpr char kSignatureSuffix[] = ".sig";
inline constexpr char kMetaSignatureSuffix[] = ".meta.sig";

struct SignedDigest {
  uint64_t length = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits

  bool operator==(const SignedDigest&) const = default;
};

struct SignatureDocument {
  std::string path;  // the signed file's path on the host (SignedPathOfUrl)
  SignedDigest signed_file;
  std::optional<SignedDigest> described;  // for a block list: the file it describes
};

// The path part of url as the document names it: without scheme, host, query and fragment,
// percent-escapes decoded, without the leading "/". Empty when url has no such path.
std::string SignedPathOfUrl(const std::string& url);

// The whole document, signed with private_pem; nullopt (with *why) for a path that cannot be
// written on one line or a key that is not an Ed25519 private key.
std::optional<std::string> SignDocument(const SignatureDocument& document,
                                        std::string_view private_pem, std::string* why);

// The document's content when text is a well-formed document whose signature holds for
// public_pem; nullopt with the reason otherwise.
std::optional<SignatureDocument> OpenSignatureDocument(std::string_view text,
                                                       std::string_view public_pem,
                                                       std::string* why);

}  // namespace downloader
