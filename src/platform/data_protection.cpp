#include "platform/data_protection.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <fstream>
#include <memory>
#include <sstream>

namespace launchweave::platform {
namespace {

// Blob layout: magic (4) | nonce (12) | ciphertext | tag (16).
constexpr char kMagic[4] = {'L', 'W', 'D', '1'};
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kKeySize = 32;
constexpr char kKdfSalt[] = "launchweave machine data protection";
constexpr char kKdfInfo[] = "aes-256-gcm v1";

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

std::optional<std::array<unsigned char, kKeySize>> DeriveKey(std::string_view secret) {
  if (secret.empty()) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  std::array<unsigned char, kKeySize> key{};
  size_t length = key.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), reinterpret_cast<const unsigned char*>(kKdfSalt),
                                  sizeof kKdfSalt - 1) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), reinterpret_cast<const unsigned char*>(secret.data()),
                                 static_cast<int>(secret.size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(kKdfInfo),
                                  sizeof kKdfInfo - 1) <= 0 ||
      EVP_PKEY_derive(ctx.get(), key.data(), &length) <= 0 || length != key.size()) {
    return std::nullopt;
  }
  return key;
}

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

std::optional<std::string> MachineSecret() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    std::string secret = Trim(text.str());
    if (!secret.empty()) return secret;
  }
  return std::nullopt;
}

std::optional<std::string> ProtectDataWithSecret(std::string_view secret, std::string_view plain,
                                                 std::string_view entropy) {
  auto key = DeriveKey(secret);
  if (!key) return std::nullopt;
  unsigned char nonce[kNonceSize];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  std::string blob(kMagic, sizeof kMagic);
  blob.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
  size_t header = blob.size();
  blob.resize(header + plain.size() + kTagSize);
  auto* out = reinterpret_cast<unsigned char*>(blob.data() + header);
  int length = 0;
  int final_length = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
      (!entropy.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &length, Bytes(entropy),
                                             static_cast<int>(entropy.size())) != 1) ||
      EVP_EncryptUpdate(ctx.get(), out, &length, Bytes(plain), static_cast<int>(plain.size())) !=
          1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + length, &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + plain.size()) != 1) {
    return std::nullopt;
  }
  return blob;
}

std::optional<std::string> UnprotectDataWithSecret(std::string_view secret, std::string_view blob,
                                                   std::string_view entropy) {
  if (blob.size() < sizeof kMagic + kNonceSize + kTagSize ||
      blob.substr(0, sizeof kMagic) != std::string_view(kMagic, sizeof kMagic)) {
    return std::nullopt;
  }
  auto key = DeriveKey(secret);
  if (!key) return std::nullopt;
  std::string_view nonce = blob.substr(sizeof kMagic, kNonceSize);
  std::string_view cipher = blob.substr(sizeof kMagic + kNonceSize);
  std::string_view tag = cipher.substr(cipher.size() - kTagSize);
  cipher.remove_suffix(kTagSize);
  std::string plain(cipher.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  unsigned char tag_copy[kTagSize];
  std::copy(tag.begin(), tag.end(), reinterpret_cast<char*>(tag_copy));
  int length = 0;
  int final_length = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), Bytes(nonce)) != 1 ||
      (!entropy.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &length, Bytes(entropy),
                                             static_cast<int>(entropy.size())) != 1) ||
      EVP_DecryptUpdate(ctx.get(), out, &length, Bytes(cipher), static_cast<int>(cipher.size())) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag_copy) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + length, &final_length) != 1) {
    return std::nullopt;
  }
  return plain;
}

std::optional<std::string> ProtectData(std::string_view plain, std::string_view entropy) {
  auto secret = MachineSecret();
  if (!secret) return std::nullopt;
  return ProtectDataWithSecret(*secret, plain, entropy);
}

std::optional<std::string> UnprotectData(std::string_view blob, std::string_view entropy) {
  auto secret = MachineSecret();
  if (!secret) return std::nullopt;
  return UnprotectDataWithSecret(*secret, blob, entropy);
}

}  // namespace launchweave::platform
