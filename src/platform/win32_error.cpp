/*
 * Translates errno values to Win32 error codes through one switch. Several errno values share a
 * code: EACCES, EPERM and EROFS all give access denied.
 */
#include "platform/win32_error.h"

#include <cerrno>

namespace launchweave::platform {

uint32_t Win32ErrorFromErrno(int error) {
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
      return 8;  // ERROR_NOT_ENOUGH_MEMORY
    case EIO:
      return kErrorWriteFault;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EEXIST:
      return 80;  // ERROR_FILE_EXISTS
    case EINVAL:
      return 87;  // ERROR_INVALID_PARAMETER
    case ENAMETOOLONG:
      return 206;  // ERROR_FILENAME_EXCED_RANGE
    case EFBIG:
      return kErrorFileTooLarge;
    // Any errno not listed lands here, so an errno needs its own case above to get a more specific
    // code.
    default:
      return 31;  // ERROR_GEN_FAILURE
  }
}

}  // namespace launchweave::platform
