// The installer as the product's maintenance program: "setUninstallRegistryFromStub" copies the
// running installer under the common application data folder and points the product's
// Uninstall entry at the copy; "isUninstallModeLaunch" reports the maintenance mode the copy was
// started with; "removeProgram" and "repairProgram" run the maintenance command on a worker
// (UninstallThreadFunc) with a time-based progress ("installCurrent" of "installTotal" 150, one
// step per 200 ms) and call the page back once with the result code.
//
// Thread safety: registration and handlers on the UI thread; the command on its worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "workflow/workflow_host.h"

namespace launchweave::workflow {

struct UninstallOptions {
  // The installer file that is copied; the running executable when empty.
  std::string executable_path;
  // One progress step: waits up to step for the process's exit and tells whether it has ended.
  // Waits on exit when empty; tests replace it to run the steps without the wall clock.
  std::function<bool(std::future<int>& exit, std::chrono::milliseconds step)> wait_step;
};

inline constexpr std::chrono::milliseconds kUninstallStep{200};
inline constexpr uint32_t kUninstallProgressTotal = 150;

// "{code}" unless the code already holds a "{".
std::string BracedProductCode(const std::string& product_code);
// "HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{code}".
std::string UninstallKey(const std::string& product_code);
// "<common application data>/Aldmere/<product>/" + the installer's file name.
std::string MaintenanceCopyPath(const std::string& product_id, const std::string& installer);
// "<prefix><name>_YYYYMMDDhhmmss.log" for a UTC time; "/" in name becomes "_" so that the page's
// name cannot lead the log out of its folder.
std::string MaintenanceLogName(const std::string& prefix, const std::string& name, int year,
                               int month, int day, int hour, int minute, int second);

// Runs command_line with the time-based progress and returns the result code.
int32_t RunMaintenanceCommand(WorkflowHost& host, const UninstallOptions& options,
                              const std::string& command_line);

// "setUninstallRegistryFromStub", "isUninstallModeLaunch", "removeProgram", "repairProgram".
htmlui::OperationTable UninstallOperations(const std::shared_ptr<WorkflowHost>& host,
                                           UninstallOptions options);

}  // namespace launchweave::workflow
