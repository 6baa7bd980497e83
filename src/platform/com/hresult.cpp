/*
 * Backs the HRESULT names table and the errno translation. kNames is filled from the
 * LW_HRESULT_LIST X-macro, one entry per listed code with its name as text, and HresultName
 * searches it. HresultFromErrno maps an errno to a Win32 error before wrapping it as an HRESULT.
 */
#include "platform/com/hresult.h"

#include <cerrno>
#include <iterator>

namespace launchweave::platform::com {
namespace {

constexpr HresultEntry kNames[] = {
#define LW_HRESULT_ENTRY(name, value) {MakeHresult(value), #name},
    LW_HRESULT_LIST(LW_HRESULT_ENTRY)
#undef LW_HRESULT_ENTRY
};

}  // namespace

std::span<const HresultEntry> HresultNames() { return kNames; }

// A linear scan over the table; a code with no entry gives nullptr.
const char* HresultName(HRESULT hr) {
  for (const auto& entry : kNames) {
    if (entry.value == hr) return entry.name;
  }
  return nullptr;
}

std::int32_t Win32ErrorFromErrno(int error) {
  // An errno not listed falls through to 31 in default; EISDIR shares 5 with the EACCES, EPERM and
  // EROFS group.
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
      return 2;  // ERROR_FILE_NOT_FOUND
    case ENOTDIR:
      return 3;  // ERROR_PATH_NOT_FOUND
    case EMFILE:
    case ENFILE:
      return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case EACCES:
    case EPERM:
    case EROFS:
      return 5;  // ERROR_ACCESS_DENIED
    case EBADF:
      return 6;  // ERROR_INVALID_HANDLE
    case ENOMEM:
      return 14;  // ERROR_OUTOFMEMORY
    case EIO:
      return 30;  // ERROR_READ_FAULT
    case EBUSY:
      return 32;  // ERROR_SHARING_VIOLATION
    case EEXIST:
      return 80;  // ERROR_FILE_EXISTS
    case EINVAL:
      return 87;  // ERROR_INVALID_PARAMETER
    case ENOSPC:
    case EDQUOT:
      return 112;  // ERROR_DISK_FULL
    case ENAMETOOLONG:
      return 206;  // ERROR_FILENAME_EXCED_RANGE
    case EISDIR:
      return 5;
    case EFBIG:
      return 223;  // ERROR_FILE_TOO_LARGE
    default:
      return 31;  // ERROR_GEN_FAILURE
  }
}

// ENOENT becomes 2 and then 0x80070002, which is HRESULT_FILE_NOT_FOUND; errno 0 gives 0, which is
// S_OK.
HRESULT HresultFromErrno(int error) { return HRESULT_FROM_WIN32(Win32ErrorFromErrno(error)); }

}  // namespace launchweave::platform::com
