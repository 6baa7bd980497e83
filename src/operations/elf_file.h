// The file version of an ELF program: an ELF note of our own, the counterpart of a PE file's
// version resource. The note's owner name is "launchweave", its type 1, and its descriptor holds
// the four 16-bit parts of the version (major, minor, build, revision) in the file's byte order.
// tools/lw-stamp-version adds it to a built program (objcopy --add-section); it may also come
// from the linker as an allocated note. Found through the section table, or through the
// program headers when a file has no section table.
//
// Thread safety: plain functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace launchweave::operations {

inline constexpr char kElfVersionNoteName[] = "launchweave";
inline constexpr uint32_t kElfVersionNoteType = 1;
inline constexpr char kElfVersionSection[] = ".note.launchweave.version";

// "%d.%d.%d.%d" from the version note; nullopt for a file that is not ELF, has no such note, or
// is malformed or truncated. Nothing is read outside the file.
std::optional<std::string> ReadElfFileVersion(const std::string& path);

}  // namespace launchweave::operations
