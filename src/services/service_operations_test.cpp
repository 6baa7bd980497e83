/*
 * Drives the service operations through their registered external methods: a fixture gives each
 * test a fresh temporary root and test context, registers ServiceOperations, and calls handlers by
 * name with dispatch flags and arguments. The tests check that calling-rule violations are
 * rejected with the result left empty, and that two operations answer with their expected result
 * types.
 */
#include "services/service_operations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "htmlui/external_methods.h"
#include "htmlui/test_context.h"

namespace launchweave::services {
namespace {

using namespace platform;

class ServiceOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array; root_ keeps a
    // copy of the created path.
    char pattern[] = "/tmp/lwsvcopXXXXXX";
    root_ = mkdtemp(pattern);
    setenv("LAUNCHWEAVE_ROOT", root_.c_str(), 1);
    shared_.Make();
    methods_ = std::make_unique<htmlui::ExternalMethods>(shared_.operations);
    ASSERT_TRUE(methods_->Register(ServiceOperations()));
  }
  // Clearing the variable and deleting the directory gives the next test its own fresh root.
  void TearDown() override {
    unsetenv("LAUNCHWEAVE_ROOT");
    std::filesystem::remove_all(root_);
  }
  HRESULT Call(const std::string& name, uint16_t flags, std::vector<Variant> args,
               Variant* result) {
    auto it = methods_->methods().find(name);
    // An unknown name records a failure and returns E_FAIL rather than dereferencing the end
    // iterator.
    EXPECT_NE(it, methods_->methods().end()) << name;
    if (it == methods_->methods().end()) return E_FAIL;
    return it->second.handler(flags, DispParams{std::move(args), {}}, result);
  }

  std::string root_;
  htmlui::TestContext shared_;
  std::unique_ptr<htmlui::ExternalMethods> methods_;
};

TEST_F(ServiceOperationsTest, CallingRulesComeBeforeAnyWork) {
  struct Case {
    const char* name;
    uint16_t flags;
    std::vector<Variant> args;
    HRESULT expected;
  };
  // Each row breaks one rule: a property-get flag on a method, an extra argument, a wrong argument
  // type, a missing argument.
  const Case cases[] = {
      {"isInternetConnected", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND},
      {"isInEmbargoedCountry", DISPATCH_METHOD, {Variant::I4(1)}, DISP_E_BADPARAMCOUNT},
      {"trackUserActivity", DISPATCH_METHOD, {Variant::I4(1)}, DISP_E_TYPEMISMATCH},
      {"trackUserActivity", DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT},
      {"getMachineId", DISPATCH_METHOD, {Variant::Bstr("x")}, DISP_E_BADPARAMCOUNT},
  };
  for (const auto& c : cases) {
    Variant result;
    EXPECT_EQ(Call(c.name, c.flags, c.args, &result), c.expected) << c.name;
    // An empty result shows the call was turned away before its handler produced anything.
    EXPECT_EQ(result.vt, VT_EMPTY) << c.name;
  }
}

TEST_F(ServiceOperationsTest, AnswersWithTheirResultTypes) {
  Variant connected;
  ASSERT_EQ(Call("isInternetConnected", DISPATCH_METHOD, {}, &connected), S_OK);
  // VT_BOOL whether or not the machine is connected, since only the type is checked.
  EXPECT_EQ(connected.vt, VT_BOOL);
  Variant id;
  ASSERT_EQ(Call("getMachineId", DISPATCH_METHOD, {}, &id), S_OK);
  ASSERT_EQ(id.vt, VT_BSTR);
  EXPECT_EQ(id.bstr.size(), 64u);
  // The identifier is checked as exactly 64 lowercase hexadecimal characters.
  EXPECT_EQ(id.bstr.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace launchweave::services
