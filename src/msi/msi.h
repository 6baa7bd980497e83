// The Windows Installer stand-in: the msi.dll calls the install workflow makes, on an engine that
// installs, removes and repairs MSI packages on this machine (files under the program files
// folder or INSTALLDIR, registry values in the hive, the product's Uninstall entry, and a record
// under the state root that removal and repair work from).
//
// As on Windows, the UI level, the external handler and the log settings are process-wide: they
// apply to every later install, removal or repair of this process until changed. The setters may
// be called from any thread. An install, removal or repair runs on the calling thread and calls
// the external handler on that thread; only one runs at a time per state root (others get 1618).
// Text is UTF-8; paths use "/".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include "msi/platform_names.h"

namespace launchweave::msi {

// Results, numbered as Windows Installer's.
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kInstallUserExit = 1602;
inline constexpr uint32_t kInstallFailure = 1603;
inline constexpr uint32_t kUnknownProduct = 1605;
inline constexpr uint32_t kInstallSourceAbsent = 1612;  // an external cabinet is missing
inline constexpr uint32_t kInstallAlreadyRunning = 1618;
inline constexpr uint32_t kInstallPackageOpenFailed = 1619;
inline constexpr uint32_t kInstallPackageInvalid = 1620;
inline constexpr uint32_t kInstallLogFailure = 1622;        // the log file cannot be opened
inline constexpr uint32_t kInstallTransformFailure = 1624;  // a transform is missing or invalid
inline constexpr uint32_t kProductVersion = 1638;           // this product is already installed
inline constexpr uint32_t kInvalidCommandLine = 1639;
inline constexpr uint32_t kSuccessRebootRequired = 3010;

// Internal UI levels (INSTALLUILEVEL_*). This engine has no dialogs: any level but kUiNone
// writes the errors that the external handler leaves unhandled to stderr.
inline constexpr int kUiNoChange = 0;
inline constexpr int kUiDefault = 1;
inline constexpr int kUiNone = 2;
inline constexpr int kUiBasic = 3;
inline constexpr int kUiReduced = 4;
inline constexpr int kUiFull = 5;
inline constexpr int kUiHideCancel = 0x20;

// Message types (INSTALLMESSAGE_*), in the top byte of the handler's message type.
inline constexpr uint32_t kMessageFatalExit = 0x00000000;
inline constexpr uint32_t kMessageError = 0x01000000;
inline constexpr uint32_t kMessageWarning = 0x02000000;
inline constexpr uint32_t kMessageInfo = 0x04000000;
inline constexpr uint32_t kMessageActionStart = 0x08000000;
inline constexpr uint32_t kMessageActionData = 0x09000000;
inline constexpr uint32_t kMessageProgress = 0x0A000000;
inline constexpr uint32_t kMessageInitialize = 0x0C000000;
inline constexpr uint32_t kMessageTerminate = 0x0D000000;

// Filter and log-mode bits (INSTALLLOGMODE_*): 1 << (message type >> 24), plus log-only bits.
constexpr uint32_t LogModeOf(uint32_t message_type) { return 1u << (message_type >> 24); }
inline constexpr uint32_t kLogModeError = LogModeOf(kMessageError);              // 0x2
inline constexpr uint32_t kLogModeInfo = LogModeOf(kMessageInfo);                // 0x10
inline constexpr uint32_t kLogModeActionStart = LogModeOf(kMessageActionStart);  // 0x100
inline constexpr uint32_t kLogModeProgress = LogModeOf(kMessageProgress);        // 0x400
inline constexpr uint32_t kLogModeTerminate = LogModeOf(kMessageTerminate);      // 0x2000
inline constexpr uint32_t kLogModeVerbose = 0x1000;  // log only: engine detail lines

// Log attributes (INSTALLLOGATTRIBUTES_*).
inline constexpr uint32_t kLogAttributesAppend = 1;
inline constexpr uint32_t kLogAttributesFlushEachLine = 2;

// Handler answers: 0 leaves the message to the internal UI; kIdCancel (or kIdAbort) cancels.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdAbort = 3;

// INSTALLUI_HANDLER: context as given to MsiSetExternalUI, the message type (type | flags), the
// text. Called on the installing thread; must not throw.
using InstallUiHandler = int (*)(void* context, uint32_t message_type, const char* message);

// Install states for MsiConfigureProduct.
inline constexpr int kInstallStateAbsent = 2;
inline constexpr int kInstallStateLocal = 3;
inline constexpr int kInstallStateDefault = 5;
inline constexpr int kInstallLevelDefault = 0;

// Returns the previous level; kUiNoChange only reads it.
int MsiSetInternalUI(int level);
// Returns the previous handler. Messages whose log-mode bit is not in filter are not passed on.
InstallUiHandler MsiSetExternalUI(InstallUiHandler handler, uint32_t filter, void* context);
// Logs the messages of later installs whose bits are in mode (and engine detail lines with
// kLogModeVerbose) into path; mode 0 or an empty path stops logging. Without kLogAttributesAppend
// each install starts the file afresh. A log that cannot be opened (a missing folder) makes each
// later operation fail with kInstallLogFailure before it changes anything.
uint32_t MsiEnableLog(uint32_t mode, const std::string& path, uint32_t attributes);

// Installs a package. command_line holds only PROPERTY=value assignments (values may be in
// double quotes, with "" for a quote). A product already installed gives kProductVersion unless
// the command line asks for maintenance: REINSTALL=... or _IsMaintenance=Repair repairs,
// ADDLOCAL=... or REMOVE=... changes the installed features, REMOVE=ALL removes the product.
uint32_t MsiInstallProduct(const std::string& package_path, const std::string& command_line);
// kInstallStateAbsent removes the product; kInstallStateLocal or kInstallStateDefault
// reinstalls it. product_code with or without braces, any case.
uint32_t MsiConfigureProduct(const std::string& product_code, int install_level, int install_state);
// The same with property assignments for the reinstall (ADDLOCAL=..., REMOVE=..., REMOVE=ALL).
uint32_t MsiConfigureProductEx(const std::string& product_code, int install_level,
                               int install_state, const std::string& command_line);
// Reinstalls every file and registry value of an installed product from its cached package.
uint32_t MsiReinstallProduct(const std::string& product_code);

// A property of a package's Property table (read-only open, transforms not applied); nullopt when
// the package cannot be opened or has no such property.
std::optional<std::string> MsiReadPackageProperty(const std::string& package_path,
                                                  const std::string& property);

}  // namespace launchweave::msi
