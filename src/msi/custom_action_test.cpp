/*
 * Checks ClassifyCustomAction and SkippingFails together over a table of type numbers, comparing
 * the kind, the code name and whether skipping fails.
 */
#include "msi/custom_action.h"

#include <gtest/gtest.h>

namespace launchweave::msi {
namespace {

TEST(CustomAction, DataOnlyTypesRunAndCodeIsSkippedOrFailsByItsScript) {
  struct Case {
    int type;
    CustomActionKind kind;
    const char* code;
    bool fails;
  };
  // Flag combinations matter. 51 + 256 sets 0x100 without 0x400, so it is no rollback. 34 + 0x400
  // + 0xC0 includes 0x40, continue on error, so it does not fail. 0x800 on a deferred DLL changes
  // nothing. The data-only types report an empty code name.
  const Case cases[] = {
      {51, CustomActionKind::kSetProperty, "", false},
      {51 + 256, CustomActionKind::kSetProperty, "", false},  // first sequence only
      {35, CustomActionKind::kSetDirectory, "", false},
      {19, CustomActionKind::kError, "", false},
      {1, CustomActionKind::kCode, "DLL", false},                  // immediate: a warning
      {1 + 0x400, CustomActionKind::kCode, "DLL", true},           // deferred: fails
      {1 + 0x400 + 0x800, CustomActionKind::kCode, "DLL", true},   // deferred, no impersonation
      {1 + 0x400 + 0x40, CustomActionKind::kCode, "DLL", false},   // deferred, continue on error
      {1 + 0x400 + 0x100, CustomActionKind::kCode, "DLL", false},  // rollback only
      {1 + 0x400 + 0x200, CustomActionKind::kCode, "DLL", true},   // commit
      {34 + 0x400 + 0xC0, CustomActionKind::kCode, "EXE", false},  // asynchronous, no wait
      {18, CustomActionKind::kCode, "EXE", false},
      {50 + 0x400, CustomActionKind::kCode, "EXE", true},
      {38, CustomActionKind::kCode, "VBScript", false},
      {37 + 0x400, CustomActionKind::kCode, "JScript", true},
      {23, CustomActionKind::kCode, "nested install", false},
  };
  // Each failure is labelled with the type number.
  for (const auto& c : cases) {
    CustomActionTraits traits = ClassifyCustomAction(c.type);
    EXPECT_EQ(traits.kind, c.kind) << c.type;
    EXPECT_EQ(traits.code, c.code) << c.type;
    EXPECT_EQ(SkippingFails(traits), c.fails) << c.type;
  }
}

}  // namespace
}  // namespace launchweave::msi
