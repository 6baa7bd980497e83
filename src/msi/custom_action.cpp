/*
 * Decodes a CustomAction type number into its kind, code source and scheduling flags, and decides
 * whether skipping a code action must fail the install.
 */
#include "msi/custom_action.h"

namespace launchweave::msi {

CustomActionTraits ClassifyCustomAction(int type) {
  CustomActionTraits t;
  // The low six bits give the base type; 0x40, 0x400, 0x100 and 0x200 are flags. Rollback and
  // commit count only on deferred actions.
  int base = type & 0x3F;
  t.continue_on_error = (type & 0x40) != 0;
  t.deferred = (type & 0x400) != 0;
  t.rollback = t.deferred && (type & 0x100) != 0;
  t.commit = t.deferred && (type & 0x200) != 0;
  switch (base) {
    case 51:
      t.kind = CustomActionKind::kSetProperty;
      return t;
    case 35:
      t.kind = CustomActionKind::kSetDirectory;
      return t;
    case 19:
      t.kind = CustomActionKind::kError;
      return t;
    default:
      break;
  }
  // The low three bits give the code source: 34 and 50 become EXE, 38 VBScript, 23 nested install.
  switch (base & 0x07) {
    case 1:
      t.code = "DLL";
      break;
    case 2:
      t.code = "EXE";
      break;
    case 5:
      t.code = "JScript";
      break;
    case 6:
      t.code = "VBScript";
      break;
    case 7:
      t.code = "nested install";
      break;
    default:
      t.code = "unknown type";
      break;
  }
  return t;
}

bool SkippingFails(const CustomActionTraits& traits) {
  // A commit action is deferred and not rollback, so it fails here too.
  return traits.kind == CustomActionKind::kCode && traits.deferred && !traits.rollback &&
         !traits.continue_on_error;
}

}  // namespace launchweave::msi
