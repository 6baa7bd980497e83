/*
 * Builds one dispatch table by starting from the window operations, the only part that takes the
 * hooks, then appending the registry, file, environment and resume operations in that order. Only
 * the file operations receive file_options.
 */
#include "operations/framework_operations.h"

#include <utility>

#include "operations/environment_operations.h"
#include "operations/registry_operations.h"
#include "operations/resume_operations.h"

namespace launchweave::operations {

htmlui::OperationTable FrameworkOperations(WindowOperationHooks hooks,
                                           const FileOperationOptions& file_options) {
  htmlui::OperationTable table = WindowOperations(std::move(hooks));
  htmlui::Append(table, RegistryOperations());
  htmlui::Append(table, FileOperations(file_options));
  htmlui::Append(table, EnvironmentOperations());
  htmlui::Append(table, ResumeOperations());
  return table;
}

}  // namespace launchweave::operations
