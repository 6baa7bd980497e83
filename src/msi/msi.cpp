/*
 * Implements the installer entry points over a single process-wide settings object guarded by one
 * mutex. Setters change it under the lock. Each operation takes a locked copy, then runs its
 * Session without the lock, so a setter called mid-install only affects later operations. Removal
 * and repair go through the same session framing as install.
 */
#include "msi/msi.h"

#include <exception>
#include <functional>
#include <mutex>

#include "msi/engine.h"
#include "msi/package.h"
#include "msi/session.h"

namespace launchweave::msi {
namespace {

// Process-wide settings, as msi.dll keeps them.
struct Settings {
  // Guards ui and log; every reader and writer in this file takes it.
  std::mutex mutex;
  UiSettings ui;
  LogSettings log;
};

Settings& GetSettings() {
  // A function-local static is built on first use, and C++ makes that first construction
  // thread-safe.
  static Settings settings;
  return settings;
}

// Both settings are copied under one lock, so an operation never mixes a new UI setting with an
// old log setting.
void Snapshot(UiSettings* ui, LogSettings* log) {
  Settings& s = GetSettings();
  std::lock_guard<std::mutex> lock(s.mutex);
  *ui = s.ui;
  *log = s.log;
}

}  // namespace

int MsiSetInternalUI(int level) {
  Settings& s = GetSettings();
  std::lock_guard<std::mutex> lock(s.mutex);
  int previous = s.ui.level;
  // Passing kUiNoChange leaves the level alone but still returns the current one.
  if (level != kUiNoChange) s.ui.level = level;
  return previous;
}

InstallUiHandler MsiSetExternalUI(InstallUiHandler handler, uint32_t filter, void* context) {
  Settings& s = GetSettings();
  std::lock_guard<std::mutex> lock(s.mutex);
  InstallUiHandler previous = s.ui.handler;
  s.ui.handler = handler;
  // Removing the handler also zeroes the filter, so no stale filter bits stay with a null handler.
  s.ui.filter = handler != nullptr ? filter : 0;
  s.ui.context = context;
  return previous;
}

uint32_t MsiEnableLog(uint32_t mode, const std::string& path, uint32_t attributes) {
  Settings& s = GetSettings();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The log file is not opened here, so this returns kSuccess even for a bad path; the failure
  // surfaces later in RunSession.
  if (mode == 0 || path.empty()) {
    s.log = {};
    return kSuccess;
  }
  s.log = {mode, path, attributes};
  return kSuccess;
}

namespace {

// Runs one operation in a session framed by the initialize and terminate messages.
uint32_t RunSession(const std::function<uint32_t(Session&)>& operation) {
  UiSettings ui;
  LogSettings log;
  Snapshot(&ui, &log);
  Session session(ui, log);
  // This returns before the initialize message is sent and before the operation runs, so nothing
  // has been changed.
  if (session.log_failed()) return kInstallLogFailure;
  session.Send(kMessageInitialize, "");
  // Stays kInstallFailure when the operation throws.
  uint32_t result = kInstallFailure;
  // Callers are worker threads of the install workflow: nothing may escape to them.
  try {
    result = operation(session);
  } catch (const std::exception& e) {
    session.Error(std::string("internal error: ") + e.what());
  } catch (...) {
    session.Error("internal error");
  }
  session.Verbose("Operation ended with %u", result);
  // Terminate is sent on every path past the log check, including after a caught exception.
  session.Send(kMessageTerminate, "");
  return result;
}

}  // namespace

uint32_t MsiInstallProduct(const std::string& package_path, const std::string& command_line) {
  return RunSession(
      [&](Session& session) { return InstallPackage(session, package_path, command_line); });
}

uint32_t MsiConfigureProduct(const std::string& product_code, int install_level,
                             int install_state) {
  return MsiConfigureProductEx(product_code, install_level, install_state, "");
}

// install_level is accepted for signature compatibility but never read.
uint32_t MsiConfigureProductEx(const std::string& product_code, int /*install_level*/,
                               int install_state, const std::string& command_line) {
  if (install_state == kInstallStateAbsent) {
    return RunSession([&](Session& session) { return RemoveProduct(session, product_code); });
  }
  if (install_state == kInstallStateLocal || install_state == kInstallStateDefault) {
    return RunSession(
        [&](Session& session) { return RepairProduct(session, product_code, command_line); });
  }
  // Any other state, e.g. 1, is refused without opening a session, so no initialize or terminate
  // message is sent and no log is written.
  return kInvalidParameter;
}

uint32_t MsiReinstallProduct(const std::string& product_code) {
  return RunSession([&](Session& session) { return RepairProduct(session, product_code, ""); });
}

std::optional<std::string> MsiReadPackageProperty(const std::string& package_path,
                                                  const std::string& property) {
  // Any open error or exception becomes nullopt; the error text is discarded.
  try {
    std::string error;
    auto package = Package::Open(package_path, &error);
    if (!package) return std::nullopt;
    return package->Property(property);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace launchweave::msi
