/*
 * Checks that the little-endian readers put the first byte lowest: fixed-width reads by type,
 * reads of a given byte count into 64 bits, and UTF-16LE text decoding.
 */
#include "platform/little_endian.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace launchweave::platform {
namespace {

TEST(LittleEndian, ReadsTheLeastSignificantByteFirst) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x84, 0x05, 0x06, 0x07, 0xF8, 0xAA};
  EXPECT_EQ(ReadLittleEndian<uint16_t>(bytes), 0x0201u);
  // 0x84 lands in the top byte of a uint32_t and comes back unsigned, with no sign extension.
  EXPECT_EQ(ReadLittleEndian<uint32_t>(bytes), 0x84030201u) << "a high bit is no sign";
  EXPECT_EQ(ReadLittleEndian<uint64_t>(bytes), 0xF807060584030201ull);
  // Reading from an offset works, and char16_t is read as two bytes: 0x84 then 0x05 gives 0x0584.
  EXPECT_EQ(ReadLittleEndian<char16_t>(bytes + 3), 0x0584);
  struct Case {
    size_t count;
    uint64_t value;
  } cases[] = {{0, 0}, {1, 0x01}, {3, 0x030201}, {5, 0x0584030201ull}, {8, 0xF807060584030201ull}};
  // The count form reads that many bytes into a uint64_t; a count of 0 gives 0.
  for (const Case& c : cases) EXPECT_EQ(ReadLittleEndian(bytes, c.count), c.value) << c.count;
}

TEST(LittleEndian, Utf16UnitsIgnoreAnOddLastByte) {
  const uint8_t text[] = {'Q', 0, 0xAC, 0x20, 'x'};  // "Q€" and a stray byte
  // Five bytes make two full units; the fifth byte is dropped, not padded.
  EXPECT_EQ(ReadUtf16Le(text, sizeof text), std::u16string(u"Q\u20AC"));
  EXPECT_EQ(ReadUtf16Le(text, 0), std::u16string());
}

}  // namespace
}  // namespace launchweave::platform
