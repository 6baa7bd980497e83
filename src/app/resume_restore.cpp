/*
 * Copies every value under the framework key's ResumeRecord\ExtractFolders into the properties
 * when a resume mode is given. It then deletes that key whatever the mode, so a later run never
 * restores the same record.
 */
#include "app/resume_restore.h"

#include "support/registry.h"

namespace launchweave {

void RestoreResumeProperties(InstallContext& context, Logger* logger, launch::ResumeMode mode) {
  std::string key = registry::FrameworkKey(context.GetProductId(), context.GetProductionVersion()) +
                    "\\ResumeRecord\\ExtractFolders";
  if (mode != launch::kResumeNone) {
    auto values = registry::ReadAllValues(key);
    if (!values.empty() && logger) logger->Debug("Reset properties for Resume Mode");
    for (const auto& [name, data] : values) {
      if (logger) logger->Debug("%s:%s", name.c_str(), data.c_str());
      context.properties().SetProperty(name, data);
    }
  }
  registry::DeleteKey(key, false);
}

}  // namespace launchweave
