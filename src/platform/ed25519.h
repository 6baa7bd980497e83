// Ed25519 keys and signatures (OpenSSL EVP), the publisher's signing of a release. Keys travel as
// PEM text: the private key as PKCS#8, the public key as SubjectPublicKeyInfo.
//
// Thread safety: plain functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launchweave::platform {

inline constexpr size_t kEd25519SignatureSize = 64;

struct Ed25519KeyPair {
  std::string private_pem;
  std::string public_pem;
};

// A fresh key pair from the system's random source; nullopt when OpenSSL fails.
std::optional<Ed25519KeyPair> GenerateEd25519KeyPair();

// The public key that belongs to a private key; nullopt when private_pem is no Ed25519 key.
std::optional<std::string> Ed25519PublicKeyOf(std::string_view private_pem);

// True when public_pem holds exactly one Ed25519 public key.
bool IsEd25519PublicKey(std::string_view public_pem);

// The 64-byte signature of message; nullopt when private_pem is no Ed25519 private key.
std::optional<std::string> Ed25519Sign(std::string_view private_pem, std::string_view message);

// True only when signature is a valid signature of message by public_pem's key. A key that is
// not an Ed25519 public key verifies nothing.
bool Ed25519Verify(std::string_view public_pem, std::string_view message,
                   std::string_view signature);

}  // namespace launchweave::platform
