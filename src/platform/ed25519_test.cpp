#include "platform/ed25519.h"

#include <gtest/gtest.h>

namespace launchweave::platform {
namespace {

TEST(Ed25519, SignatureHoldsOnlyForTheSameMessageAndKey) {
  auto pair = GenerateEd25519KeyPair();
  auto other = GenerateEd25519KeyPair();
  ASSERT_TRUE(pair && other);
  EXPECT_NE(pair->private_pem, other->private_pem);
  EXPECT_NE(pair->private_pem.find("BEGIN PRIVATE KEY"), std::string::npos);
  EXPECT_NE(pair->public_pem.find("BEGIN PUBLIC KEY"), std::string::npos);
  EXPECT_EQ(Ed25519PublicKeyOf(pair->private_pem), pair->public_pem);

  const std::string message = "launchweave-signature: 1\npath: a\n";
  auto signature = Ed25519Sign(pair->private_pem, message);
  ASSERT_TRUE(signature);
  ASSERT_EQ(signature->size(), kEd25519SignatureSize);
  EXPECT_TRUE(Ed25519Verify(pair->public_pem, message, *signature));

  std::string changed_message = message;
  changed_message[10] ^= 1;
  std::string changed_signature = *signature;
  changed_signature[0] ^= 1;
  EXPECT_FALSE(Ed25519Verify(pair->public_pem, changed_message, *signature));
  EXPECT_FALSE(Ed25519Verify(pair->public_pem, message, changed_signature));
  EXPECT_FALSE(Ed25519Verify(other->public_pem, message, *signature));
  EXPECT_FALSE(Ed25519Verify(pair->public_pem, message, signature->substr(1)));
}

TEST(Ed25519, KeysOfTheWrongKindSignAndVerifyNothing) {
  auto pair = GenerateEd25519KeyPair();
  ASSERT_TRUE(pair);
  auto signature = Ed25519Sign(pair->private_pem, "m");
  ASSERT_TRUE(signature);
  // A private key where a public one belongs, and text that is no key at all.
  EXPECT_FALSE(IsEd25519PublicKey(pair->private_pem));
  EXPECT_FALSE(Ed25519Verify(pair->private_pem, "m", *signature));
  EXPECT_FALSE(Ed25519Verify("", "m", *signature));
  EXPECT_FALSE(Ed25519Sign(pair->public_pem, "m"));
  EXPECT_FALSE(Ed25519Sign("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "m"));
  EXPECT_TRUE(IsEd25519PublicKey(pair->public_pem));
}

}  // namespace
}  // namespace launchweave::platform
