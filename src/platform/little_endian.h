// Little-endian integers in byte buffers: the byte order of every Windows file format and
// registry value this program reads (PE files, ZIP records, ".meta" files, REG_DWORD and UTF-16LE
// data). The one reader; callers check the buffer's length first.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace launchweave::platform {

// The unsigned integer of sizeof(T) bytes at bytes, least significant byte first.
template <typename T>
constexpr T ReadLittleEndian(const void* bytes) {
  static_assert(std::is_unsigned_v<T>, "read unsigned, convert afterwards");
  const auto* p = static_cast<const unsigned char*>(bytes);
  T value = 0;
  for (size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | p[i]);
  return value;
}

// The unsigned integer of the first count (at most 8) bytes, least significant byte first.
constexpr uint64_t ReadLittleEndian(const void* bytes, size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  uint64_t value = 0;
  for (size_t i = count; i-- > 0;) value = (value << 8) | p[i];
  return value;
}

// UTF-16LE units of size bytes (an odd last byte is ignored).
inline std::u16string ReadUtf16Le(const void* bytes, size_t size) {
  std::u16string units;
  units.reserve(size / 2);
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i + 1 < size; i += 2) units.push_back(ReadLittleEndian<char16_t>(p + i));
  return units;
}

}  // namespace launchweave::platform
