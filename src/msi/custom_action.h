// What this engine does with a CustomAction row. The data-only types run: set a property (51),
// set a directory (35), stop the install with a message (19). Code (DLL, EXE, script, nested
// install) cannot run on this system: it is skipped with a warning, except that an action in the
// deferred script that does not continue on error fails the install, since the product would be
// left without what the action was to do. Rollback actions are skipped silently but for the
// warning: the engine rolls back by itself. Pure; any thread.
#pragma once

#include <string>
#include "msi/platform_names.h"

namespace launchweave::msi {

enum class CustomActionKind { kSetProperty, kSetDirectory, kError, kCode };

struct CustomActionTraits {
  CustomActionKind kind = CustomActionKind::kCode;
  std::string code;  // "DLL", "EXE", "JScript", "VBScript", "nested install" for kCode
  bool deferred = false;
  bool rollback = false;
  bool commit = false;
  bool continue_on_error = false;
};

CustomActionTraits ClassifyCustomAction(int type);

// For a kCode action: true when skipping it must fail the install.
bool SkippingFails(const CustomActionTraits& traits);

}  // namespace launchweave::msi
