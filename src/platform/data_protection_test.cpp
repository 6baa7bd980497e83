#include "platform/data_protection.h"

#include <gtest/gtest.h>

namespace launchweave::platform {
namespace {

constexpr char kThisMachine[] = "3d1219c7c4c5404aaa1f6d2a48adfda4";
constexpr char kOtherMachine[] = "9f0e5a1b2c3d4e5f60718293a4b5c6d7";

TEST(DataProtection, BlobOpensOnTheSameMachineWithTheSameEntropy) {
  std::string plain(
      "P\0-\0"
      "0\0"
      "1\0",
      8);  // binary-safe, as UTF-16LE text is
  auto blob = ProtectDataWithSecret(kThisMachine, plain, "entropy");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->find(plain), std::string::npos) << "the plain text must not show";
  EXPECT_EQ(UnprotectDataWithSecret(kThisMachine, *blob, "entropy"), plain);
  // Two seals of the same text differ (fresh nonce) and both open.
  auto again = ProtectDataWithSecret(kThisMachine, plain, "entropy");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *blob);
  EXPECT_EQ(UnprotectDataWithSecret(kThisMachine, *again, "entropy"), plain);
}

TEST(DataProtection, BlobFailsToOpenOnAnotherMachineOrAfterAnyChange) {
  auto blob = ProtectDataWithSecret(kThisMachine, "the identifier", "entropy");
  ASSERT_TRUE(blob);
  EXPECT_FALSE(UnprotectDataWithSecret(kOtherMachine, *blob, "entropy"));
  EXPECT_FALSE(UnprotectDataWithSecret(kThisMachine, *blob, "entropx"));
  EXPECT_FALSE(UnprotectDataWithSecret(kThisMachine, *blob, ""));
  EXPECT_FALSE(UnprotectDataWithSecret("", *blob, "entropy"));
  for (size_t i = 0; i < blob->size(); ++i) {
    std::string altered = *blob;
    altered[i] = static_cast<char>(altered[i] ^ 0x01);
    EXPECT_FALSE(UnprotectDataWithSecret(kThisMachine, altered, "entropy")) << "byte " << i;
  }
  for (size_t length : {size_t{0}, size_t{4}, size_t{31}, blob->size() - 1}) {
    EXPECT_FALSE(UnprotectDataWithSecret(kThisMachine, blob->substr(0, length), "entropy"))
        << "length " << length;
  }
}

TEST(DataProtection, RoundTripWithThisMachinesSecret) {
  if (!MachineSecret()) GTEST_SKIP() << "no machine-id on this machine";
  auto blob = ProtectData("stored", "quillid");
  ASSERT_TRUE(blob);
  EXPECT_EQ(UnprotectData(*blob, "quillid"), "stored");
}

}  // namespace
}  // namespace launchweave::platform
