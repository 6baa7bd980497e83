// Fuzz target: any bytes as a signature document from the download host. Opening must not crash
// nor accept what the key did not sign; and any bytes signed as a document's body either are
// refused or open to a document that the writer turns back into exactly the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "downloader/signature_document.h"
#include "platform/ed25519.h"

namespace {

const launchweave::platform::Ed25519KeyPair& Key() {
  static const launchweave::platform::Ed25519KeyPair pair =
      *launchweave::platform::GenerateEd25519KeyPair();
  return pair;
}

std::string Hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string why;
  // Nobody but the key's owner can sign: the raw bytes never open.
  if (downloader::OpenSignatureDocument(text, Key().public_pem, &why)) std::abort();

  const auto signature = launchweave::platform::Ed25519Sign(Key().private_pem, text);
  if (!signature) std::abort();
  const std::string signed_text = text + "ed25519: " + Hex(*signature) + "\n";
  const auto document = downloader::OpenSignatureDocument(signed_text, Key().public_pem, &why);
  if (!document) return 0;
  const auto written = downloader::SignDocument(*document, Key().private_pem, &why);
  if (!written || *written != signed_text) std::abort();
  return 0;
}
