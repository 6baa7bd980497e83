// The certificate table of the installer's program file and the short text the publisher may
// carry after its first certificate. A PE file locates the table through its security data
// directory. Our ELF executable has no such directory: the publisher's stamping tool appends the
// table (WIN_CERTIFICATE layout) after everything else in the file, the UI bundle included, and
// then a footer that locates it.
//
// Footer: the last 24 bytes of the file, little-endian.
//   offset  0  u64  file offset of the certificate table
//   offset  8  u32  size of the certificate table in bytes
//   offset 12  u32  footer version, 1
//   offset 16  8    magic "LWCERTTB"
// The table ends where the footer begins (offset + size = file size - 24).
//
// Table written by the stamping tool:
//   u32 dwLength (8 + certificate bytes), u16 wRevision 0x0200, u16 wCertificateType 0x0002,
//   the certificate bytes, the text in UTF-8 with a terminating zero, zero padding to 8 bytes.
//
// Thread safety: plain functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "operations/pe_file.h"

namespace launchweave::operations {

inline constexpr size_t kCertificateFooterSize = 24;
inline constexpr char kCertificateFooterMagic[] = "LWCERTTB";  // 8 bytes, no terminator stored
inline constexpr uint32_t kCertificateFooterVersion = 1;
// Text longer than this is taken as damage, not as text.
inline constexpr uint64_t kMaxEmbeddedTextBytes = 100000;

// The table of an ELF file stamped as above; nullopt without a valid footer.
std::optional<FileRange> ReadElfCertificateTable(const std::string& path);

// The text after the first certificate, up to its first zero byte: the PE security directory
// for a PE file, the footer for an ELF file. "" when there is none or on any failure.
std::string ReadEmbeddedText(const std::string& path);

// getEmbeddedDataFromCurrentExe: the first size characters (UTF-16 code units, as the page
// counts them) of the text; "" when the text is shorter or size is 0 or less.
std::string EmbeddedTextPrefix(const std::string& text, int size);

// The stamping tool's step: appends a certificate table holding certificate and text, and the
// footer, to an ELF file. Refuses a file that is not ELF or is already stamped, and text that is
// empty, holds a zero byte or exceeds the limit; the file is unchanged then.
bool AppendCertificateTable(const std::string& path, const std::vector<uint8_t>& certificate,
                            std::string_view text, std::string* error);

}  // namespace launchweave::operations
