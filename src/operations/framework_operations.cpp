#include "operations/framework_operations.h"

#include <utility>

#include "htmlui/dialog_operations.h"
#include "operations/environment_operations.h"
#include "operations/registry_operations.h"
#include "operations/resume_operations.h"

namespace launchweave::operations {

void RegisterFrameworkOperations(htmlui::ExternalMethods& methods, WindowOperationHooks hooks,
                                 const FileOperationOptions& file_options) {
  htmlui::RegisterDialogOperations(methods);
  RegisterWindowOperations(methods, std::move(hooks));
  RegisterRegistryOperations(methods);
  RegisterFileOperations(methods, file_options);
  RegisterEnvironmentOperations(methods);
  RegisterResumeOperations(methods);
}

}  // namespace launchweave::operations
