/*
 * Writes and reads the signed text documents. SignDocument builds the header and the key lines in
 * a fixed order, signs that body with Ed25519 and appends the signature line.
 * OpenSignatureDocument bounds the size, then checks the header, the line shape and the key order,
 * verifies the signature over every byte before the last line, and only then parses the lengths
 * and digests. Both sides refuse a path holding a line break or NUL and accept only minimal
 * decimal lengths and lower-case hex, so a document that opens is written back as the same text.
 * SignedPathOfUrl yields the path a document is expected to name.
 */
#include "downloader/signature_document.h"

#include <vector>

#include "platform/ed25519.h"

namespace downloader {
namespace {

constexpr std::string_view kHeader = "launchweave-signature: 1\n";
constexpr std::string_view kSignatureKey = "ed25519";

// Accepts either case; it decodes percent-escapes and the signature digits once IsLowerHex has
// checked them.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Demands the exact length and lower-case only, so an upper-case digest or signature is refused.
bool IsLowerHex(std::string_view text, size_t size) {
  if (text.size() != size) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string ToHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

std::optional<uint64_t> ParseLength(std::string_view text) {
  // At most 19 digits keeps the value below 10^19, inside uint64_t's range of about 1.8 × 10^19,
  // so the loop cannot overflow. A leading zero is refused ("0168"), though "0" alone passes,
  // matching what std::to_string writes.
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// The lines of text after the header, each "key: value"; nullopt unless every line ends with
// "\n" and has that form.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> Lines(
    std::string_view text) {
  std::vector<std::pair<std::string_view, std::string_view>> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Text that does not end in "\n" is refused.
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, end);
    const size_t colon = line.find(": ");
    // Splits at the first ": ", so a value may itself contain ": ": "path: a: b" gives key "path"
    // and value "a: b". An empty key is refused.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    lines.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<SignedDigest> ReadDigest(std::string_view length, std::string_view sha256) {
  std::optional<uint64_t> value = ParseLength(length);
  if (!value || !IsLowerHex(sha256, 64)) return std::nullopt;
  return SignedDigest{*value, std::string(sha256)};
}

}  // namespace

std::string SignedPathOfUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  const size_t path_start = url.find_first_of("/?#", scheme + 3);
  if (path_start == std::string::npos || url[path_start] != '/') return {};
  const size_t path_end = url.find_first_of("?#", path_start);
  const std::string raw =
      url.substr(path_start + 1,
                 path_end == std::string::npos ? std::string::npos : path_end - path_start - 1);
  std::string decoded;
  for (size_t i = 0; i < raw.size(); ++i) {
    // An escape decodes only when two hex digits follow it: "%2024" gives " 24", and a lone "%2"
    // at the end is kept as it is. Decoding can yield "\n" or NUL, which SignDocument then
    // refuses.
    if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 &&
        HexValue(raw[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2])));
      i += 2;
    } else {
      decoded.push_back(raw[i]);
    }
  }
  return decoded;
}

std::optional<std::string> SignDocument(const SignatureDocument& document,
                                        std::string_view private_pem, std::string* why) {
  // std::string("\n\r\0", 3) keeps the NUL, which a plain literal would end before.
  if (document.path.empty() ||
      document.path.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
    *why = "the path cannot be written on one line";
    return std::nullopt;
  }
  std::string body(kHeader);
  body += "path: " + document.path + "\n";
  // to_string writes minimal decimal, the only form ParseLength accepts back.
  body += "length: " + std::to_string(document.signed_file.length) + "\n";
  body += "sha256: " + document.signed_file.sha256 + "\n";
  if (document.described) {
    body += "file-length: " + std::to_string(document.described->length) + "\n";
    body += "file-sha256: " + document.described->sha256 + "\n";
  }
  std::optional<std::string> signature = launchweave::platform::Ed25519Sign(private_pem, body);
  if (!signature) {
    *why = "the signing key is not an Ed25519 private key";
    return std::nullopt;
  }
  // The 64-byte signature becomes 128 hex digits, the length the reader expects.
  return body + std::string(kSignatureKey) + ": " + ToHex(*signature) + "\n";
}

std::optional<SignatureDocument> OpenSignatureDocument(std::string_view text,
                                                       std::string_view public_pem,
                                                       std::string* why) {
  auto fail = [why](const char* reason) {
    *why = reason;
    return std::nullopt;
  };
  // The size bound applies before any parsing.
  if (text.size() > kMaxSignatureDocumentSize) return fail("the signature document is too large");
  if (text.substr(0, kHeader.size()) != kHeader) return fail("not a signature document");
  const std::optional<std::vector<std::pair<std::string_view, std::string_view>>> lines =
      Lines(text.substr(kHeader.size()));
  // Four key lines without a described file, six with one.
  if (!lines || (lines->size() != 4 && lines->size() != 6)) {
    return fail("the signature document is malformed");
  }
  const auto& l = *lines;
  const bool described = l.size() == 6;
  if (l[0].first != "path" || l[1].first != "length" || l[2].first != "sha256" ||
      (described && (l[3].first != "file-length" || l[4].first != "file-sha256")) ||
      l.back().first != kSignatureKey || !IsLowerHex(l.back().second, 128)) {
    return fail("the signature document is malformed");
  }
  // Everything before the signature line is what was signed.
  const size_t signed_size = text.size() - (kSignatureKey.size() + 2 + 128 + 1);
  std::string signature;
  for (size_t i = 0; i < 128; i += 2) {
    // Each pair of digits gives one byte, so 128 digits give the 64-byte signature.
    signature.push_back(
        static_cast<char>(HexValue(l.back().second[i]) * 16 + HexValue(l.back().second[i + 1])));
  }
  // Verification comes before any value is parsed, so unsigned text is never interpreted further.
  if (!launchweave::platform::Ed25519Verify(public_pem, text.substr(0, signed_size), signature)) {
    return fail("the signature does not match the publisher's key");
  }
  SignatureDocument document;
  document.path = std::string(l[0].second);
  // What the writer cannot write is not read either.
  if (document.path.find_first_of(std::string("\r\0", 2)) != std::string::npos) {
    return fail("the signature document is malformed");
  }
  std::optional<SignedDigest> signed_file = ReadDigest(l[1].second, l[2].second);
  // An empty path is refused, as it is on the writing side.
  if (!signed_file || document.path.empty()) return fail("the signature document is malformed");
  document.signed_file = *signed_file;
  if (described) {
    document.described = ReadDigest(l[3].second, l[4].second);
    if (!document.described) return fail("the signature document is malformed");
  }
  return document;
}

}  // namespace downloader
