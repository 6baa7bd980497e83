/*
 * Round-trips one property of each value type and checks that empty, foreign and truncated bytes
 * are refused.
 */
#include "msi/summary_stream.h"

#include <gtest/gtest.h>

namespace launchweave::msi {
namespace {

TEST(SummaryStream, EncodesWhatItDecodesAndRefusesOtherBytes) {
  SummaryProperties properties{
      {kPidCodepage, int16_t{1252}},
      {kPidTitle, std::string("Transform")},
      {kPidTemplate, std::string("x64;1033")},
      {kPidRevNumber, std::string("{A}1.0;{A}1.0;{U}")},  // odd length: padded
      {kPidCharCount, int32_t{0x08020000}},
      {kPidCreateTime, FileTime{0x01D9123456789ABCull}},
  };
  std::string bytes = EncodeSummary(properties);
  EXPECT_EQ(bytes.size() % 4, 0u);
  EXPECT_EQ(DecodeSummary(bytes), properties);
  EXPECT_EQ(DecodeSummary(""), std::nullopt);
  EXPECT_EQ(DecodeSummary(std::string(64, 'x')), std::nullopt);
  // Sixty bytes hold the header and the section's size and count, but not the 48-byte pair table
  // of six properties, so the bound check refuses them.
  EXPECT_EQ(DecodeSummary(bytes.substr(0, 60)), std::nullopt);  // cut short
}

}  // namespace
}  // namespace launchweave::msi
