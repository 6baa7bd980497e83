// HRESULT values, numbered as on Windows, with one names table. Numbers never change; a test
// walks the table. Add new codes to both the constants and kHresultNames.
#pragma once

#include <cstdint>
#include <string>

namespace launchweave::platform {

using HRESULT = int32_t;

// Reinterprets the 32-bit pattern as signed, so 0x80004005 becomes a negative number. That sign is
// what Failed tests, so a code with the top bit set is a failure.
constexpr HRESULT MakeHresult(uint32_t value) { return static_cast<HRESULT>(value); }
// Any code that is not negative succeeds, S_FALSE (1) included.
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }
// HRESULT_FROM_WIN32: facility 7 with the error code in the low 16 bits; 0 stays S_OK.
constexpr HRESULT HresultFromWin32(uint32_t error) {
  // Error 5 gives 0x80070005, E_ACCESSDENIED, and 12002 (0x2EE2) gives 0x80072EE2. An error above
  // 0xFFFF keeps only its low 16 bits, so 0x12345 gives 0x80072345.
  return error == 0 ? 0 : MakeHresult((error & 0xFFFF) | 0x80070000U);
}

inline constexpr HRESULT S_OK = 0;
// S_FALSE passes Succeeded like S_OK, so callers that need to tell them apart must compare the
// value itself.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHresult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
inline constexpr HRESULT E_HANDLE = MakeHresult(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = MakeHresult(0x80030057);
// A handler returns E_PENDING when it has deferred the call and will complete it later, as the
// window operations do for dialogs, drags and the folder chooser.
inline constexpr HRESULT E_PENDING = MakeHresult(0x8000000A);
inline constexpr HRESULT RPC_E_DISCONNECTED = MakeHresult(0x80010108);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHresult(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHresult(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHresult(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHresult(0x80020006);
inline constexpr HRESULT DISP_E_BADVARTYPE = MakeHresult(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = MakeHresult(0x80020009);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHresult(0x8002000E);
// Equals HresultFromWin32(2), the code HresultFromErrno gives for ENOENT.
inline constexpr HRESULT HRESULT_FILE_NOT_FOUND = MakeHresult(0x80070002);

// Win32 errors numbered as HRESULT_FROM_WIN32 gives them.
inline constexpr HRESULT HRESULT_PATH_NOT_FOUND = MakeHresult(0x80070003);
// 112 is 0x70; this is what HresultFromErrno gives for ENOSPC and EDQUOT.
inline constexpr HRESULT HRESULT_DISK_FULL = MakeHresult(0x80070070);
// ERROR_FILE_TOO_LARGE: an answer longer than what it can legitimately be.
inline constexpr HRESULT HRESULT_FILE_TOO_LARGE = MakeHresult(0x800700DF);

// URL monikers (plain transfers).
inline constexpr HRESULT INET_E_INVALID_URL = MakeHresult(0x800C0002);
// These carry the 0x800C prefix, not the 0x8007 of Win32 wrapping, so HresultFromWin32 never
// yields them.
inline constexpr HRESULT INET_E_NO_SESSION = MakeHresult(0x800C0003);
inline constexpr HRESULT INET_E_CANNOT_CONNECT = MakeHresult(0x800C0004);
inline constexpr HRESULT INET_E_RESOURCE_NOT_FOUND = MakeHresult(0x800C0005);
inline constexpr HRESULT INET_E_OBJECT_NOT_FOUND = MakeHresult(0x800C0006);
inline constexpr HRESULT INET_E_DATA_NOT_AVAILABLE = MakeHresult(0x800C0007);
inline constexpr HRESULT INET_E_DOWNLOAD_FAILURE = MakeHresult(0x800C0008);
inline constexpr HRESULT INET_E_AUTHENTICATION_REQUIRED = MakeHresult(0x800C0009);
inline constexpr HRESULT INET_E_NO_VALID_MEDIA = MakeHresult(0x800C000A);
inline constexpr HRESULT INET_E_CONNECTION_TIMEOUT = MakeHresult(0x800C000B);
inline constexpr HRESULT INET_E_INVALID_REQUEST = MakeHresult(0x800C000C);
inline constexpr HRESULT INET_E_UNKNOWN_PROTOCOL = MakeHresult(0x800C000D);
inline constexpr HRESULT INET_E_SECURITY_PROBLEM = MakeHresult(0x800C000E);
inline constexpr HRESULT INET_E_CANNOT_LOAD_DATA = MakeHresult(0x800C000F);
inline constexpr HRESULT INET_E_REDIRECT_FAILED = MakeHresult(0x800C0014);

// The HTTP stack's errors (HRESULT_FROM_WIN32 of ERROR_INTERNET_* / ERROR_HTTP_*).
inline constexpr HRESULT HRESULT_INTERNET_TIMEOUT = MakeHresult(0x80072EE2);              // 12002
// Each value is HresultFromWin32 of the decimal on its line: 12004 is 0x2EE4, giving 0x80072EE4.
inline constexpr HRESULT HRESULT_INTERNET_INTERNAL_ERROR = MakeHresult(0x80072EE4);       // 12004
inline constexpr HRESULT HRESULT_INTERNET_INVALID_URL = MakeHresult(0x80072EE5);          // 12005
inline constexpr HRESULT HRESULT_INTERNET_UNRECOGNIZED_SCHEME = MakeHresult(0x80072EE6);  // 12006
inline constexpr HRESULT HRESULT_INTERNET_NAME_NOT_RESOLVED = MakeHresult(0x80072EE7);    // 12007
inline constexpr HRESULT HRESULT_INTERNET_OPERATION_CANCELLED = MakeHresult(0x80072EF1);  // 12017
inline constexpr HRESULT HRESULT_INTERNET_INCORRECT_FORMAT = MakeHresult(0x80072EFB);     // 12027
inline constexpr HRESULT HRESULT_INTERNET_CANNOT_CONNECT = MakeHresult(0x80072EFD);       // 12029
inline constexpr HRESULT HRESULT_INTERNET_CONNECTION_ABORTED = MakeHresult(0x80072EFE);   // 12030
inline constexpr HRESULT HRESULT_INTERNET_CONNECTION_RESET = MakeHresult(0x80072EFF);     // 12031
inline constexpr HRESULT HRESULT_INTERNET_SEC_CERT_CN_INVALID = MakeHresult(0x80072F06);  // 12038
inline constexpr HRESULT HRESULT_INTERNET_INVALID_CA = MakeHresult(0x80072F0D);           // 12045
inline constexpr HRESULT HRESULT_HTTP_INVALID_SERVER_RESPONSE = MakeHresult(0x80072F78);  // 12152
inline constexpr HRESULT HRESULT_HTTP_REDIRECT_FAILED = MakeHresult(0x80072F7C);          // 12156
// 12157 is 0x2F7D, giving 0x80072F7D.
inline constexpr HRESULT HRESULT_INTERNET_SECURITY_CHANNEL_ERROR =
    MakeHresult(0x80072F7D);  // 12157

// One row of the names table. HresultName answers name for the row whose value matches the code it
// is given.
struct HresultEntry {
  HRESULT value;
  // In the table built by the X-macro this points at a string literal, so it lives for the whole
  // run and callers may keep it.
  const char* name;
};

// Every named code, in no particular order.
extern const HresultEntry kHresultNames[];
// The number of rows in kHresultNames; a loop over the table stops at this count.
extern const int kHresultNameCount;

// "E_FAIL", or "0x80004005"-style hexadecimal for an unnamed code.
std::string HresultName(HRESULT hr);

}  // namespace launchweave::platform
