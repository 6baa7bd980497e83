// HRESULT values as Windows defines them, so that codes written to logs, passed to the pages and
// compared with the design's tables keep their Windows numbers. Every code lives in the one list
// below; HresultName() and the names table come from it, so adding a code is adding one line.
//
// Thread safety: everything here is constant data and pure functions.
#pragma once

#include <cstdint>
#include <span>

namespace launchweave::platform::com {

using HRESULT = std::int32_t;

constexpr HRESULT MakeHresult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

// A positive Win32 error e becomes 0x80070000 | (e & 0xFFFF); zero and negative values pass.
constexpr HRESULT HRESULT_FROM_WIN32(std::int64_t error) {
  return error <= 0 ? static_cast<HRESULT>(error)
                    : MakeHresult(0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu));
}

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// X(name, value). Keep one line per code; never reuse or renumber a value.
#define LW_HRESULT_LIST(X)                                                                   \
  X(S_OK, 0x00000000u)                                                                       \
  X(S_FALSE, 0x00000001u)                                                                    \
  X(E_NOTIMPL, 0x80004001u)                                                                  \
  X(E_NOINTERFACE, 0x80004002u)                                                              \
  X(E_POINTER, 0x80004003u)                                                                  \
  X(E_ABORT, 0x80004004u)                                                                    \
  X(E_FAIL, 0x80004005u)                                                                     \
  X(E_UNEXPECTED, 0x8000FFFFu)                                                               \
  X(E_PENDING, 0x8000000Au)                                                                  \
  X(E_ACCESSDENIED, 0x80070005u)                                                             \
  X(E_HANDLE, 0x80070006u)                                                                   \
  X(E_OUTOFMEMORY, 0x8007000Eu)                                                              \
  X(E_INVALIDARG, 0x80070057u)                                                               \
  X(HRESULT_FILE_NOT_FOUND, 0x80070002u)                                                     \
  X(HRESULT_PATH_NOT_FOUND, 0x80070003u)                                                     \
  X(HRESULT_WRITE_FAULT, 0x8007001Du)                                                        \
  X(HRESULT_READ_FAULT, 0x8007001Eu)                                                         \
  X(HRESULT_DISK_FULL, 0x80070070u)                                                          \
  X(HRESULT_INSUFFICIENT_BUFFER, 0x8007007Au)                                                \
  X(HRESULT_IO_PENDING, 0x800703E5u)                                                         \
  X(INET_E_INVALID_URL, 0x800C0002u)                                                         \
  X(INET_E_NO_SESSION, 0x800C0003u)                                                          \
  X(INET_E_CANNOT_CONNECT, 0x800C0004u)                                                      \
  X(INET_E_RESOURCE_NOT_FOUND, 0x800C0005u)                                                  \
  X(INET_E_OBJECT_NOT_FOUND, 0x800C0006u)                                                    \
  X(INET_E_DATA_NOT_AVAILABLE, 0x800C0007u)                                                  \
  X(INET_E_DOWNLOAD_FAILURE, 0x800C0008u)                                                    \
  X(INET_E_AUTHENTICATION_REQUIRED, 0x800C0009u)                                             \
  X(INET_E_NO_VALID_MEDIA, 0x800C000Au)                                                      \
  X(INET_E_CONNECTION_TIMEOUT, 0x800C000Bu)                                                  \
  X(INET_E_INVALID_REQUEST, 0x800C000Cu)                                                     \
  X(INET_E_UNKNOWN_PROTOCOL, 0x800C000Du)                                                    \
  X(INET_E_SECURITY_PROBLEM, 0x800C000Eu)                                                    \
  X(INET_E_CANNOT_LOAD_DATA, 0x800C000Fu)                                                    \
  X(HRESULT_INTERNET_TIMEOUT, 0x80072EE2u)                /* ERROR_INTERNET_TIMEOUT 12002 */ \
  X(HRESULT_INTERNET_INTERNAL_ERROR, 0x80072EE4u)         /* 12004 */                        \
  X(HRESULT_INTERNET_INVALID_URL, 0x80072EE5u)            /* 12005 */                        \
  X(HRESULT_INTERNET_UNRECOGNIZED_SCHEME, 0x80072EE6u)    /* 12006 */                        \
  X(HRESULT_INTERNET_NAME_NOT_RESOLVED, 0x80072EE7u)      /* 12007 */                        \
  X(HRESULT_INTERNET_OPERATION_CANCELLED, 0x80072EF1u)    /* 12017 */                        \
  X(HRESULT_INTERNET_INCORRECT_FORMAT, 0x80072EFBu)       /* 12027 */                        \
  X(HRESULT_INTERNET_CANNOT_CONNECT, 0x80072EFDu)         /* 12029 */                        \
  X(HRESULT_INTERNET_CONNECTION_ABORTED, 0x80072EFEu)     /* 12030 */                        \
  X(HRESULT_INTERNET_CONNECTION_RESET, 0x80072EFFu)       /* 12031 */                        \
  X(HRESULT_INTERNET_SECURITY_CHANNEL_ERROR, 0x80072F7Du) /* 12157 */                        \
  X(HRESULT_INTERNET_INVALID_CA, 0x80072F0Du)             /* 12045 */                        \
  X(HRESULT_INTERNET_SEC_CERT_CN_INVALID, 0x80072F06u)    /* 12038 */                        \
  X(HRESULT_HTTP_INVALID_SERVER_RESPONSE, 0x80072F78u)    /* 12152 */                        \
  X(HRESULT_HTTP_REDIRECT_FAILED, 0x80072F7Cu)            /* 12156 */

#define LW_HRESULT_CONSTANT(name, value) inline constexpr HRESULT name = MakeHresult(value);
LW_HRESULT_LIST(LW_HRESULT_CONSTANT)
#undef LW_HRESULT_CONSTANT

struct HresultEntry {
  HRESULT value;
  const char* name;
};

// Every named code, in list order.
std::span<const HresultEntry> HresultNames();

// The code's name, or nullptr for a code that is not in the list.
const char* HresultName(HRESULT hr);

// The Win32 error that an errno value stands for (ENOENT -> ERROR_FILE_NOT_FOUND and so on);
// unknown values give ERROR_GEN_FAILURE (31).
std::int32_t Win32ErrorFromErrno(int error);

// HRESULT_FROM_WIN32(Win32ErrorFromErrno(error)).
HRESULT HresultFromErrno(int error);

}  // namespace launchweave::platform::com
