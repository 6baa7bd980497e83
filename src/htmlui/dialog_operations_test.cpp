/*
 * Tests messageBox through the same ExternalMethods wrapper the page reaches. Bad flags, counts
 * and types are refused before any dialog appears. A good call with a window returns E_PENDING and
 * leaves a deferred call that the fake window's answer completes. Without a window the call
 * answers S_OK at once.
 */
#include "htmlui/dialog_operations.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "htmlui/external_methods.h"
#include "htmlui/pending_call.h"
#include "htmlui/test_context.h"
#include "htmlui/window_control_fake.h"
#include "platform/fake_machine.h"

namespace launchweave::htmlui {
namespace {

using namespace platform;

class MessageBox : public ::testing::Test {
 protected:
  void SetUp() override {
    shared_.Make();
    methods_ = std::make_unique<ExternalMethods>(shared_.operations);
    ASSERT_TRUE(methods_->Register(DialogOperations()));
  }
  HRESULT Call(uint16_t flags, const DispParams& params) {
    return methods_->methods().at("messageBox").handler(flags, params, nullptr);
  }

  // Declared before shared_, so it is constructed first and destroyed last.
  FakeMachine machine_;
  TestContext shared_;
  std::unique_ptr<ExternalMethods> methods_;
};

TEST_F(MessageBox, WrongCallsShowNothingAndAnAnswerCompletesTheDeferredCall) {
  FakeWindowControl window;
  methods_->SetWindow(&window);

  const DispParams good{{Variant::Bstr("Caption"), Variant::Bstr("Text")}, {}};
  const DispParams one{{Variant::Bstr("Text")}, {}};
  const DispParams number{{Variant::Bstr("Caption"), Variant::I4(3)}, {}};
  // messageBox is declared with kMethod, so flags 3 are refused. The next two calls fail on the
  // count and then on the type of the second entry.
  EXPECT_EQ(Call(3, good), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call(1, one), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(1, number), DISP_E_TYPEMISMATCH);
  EXPECT_TRUE(window.actions.empty());
  EXPECT_EQ(methods_->TakeDeferred(), nullptr);

  ASSERT_EQ(Call(1, good), E_PENDING);
  EXPECT_EQ(window.actions, (std::vector<std::string>{"message Text | Caption [ok]"}));
  std::shared_ptr<PendingCall> pending = methods_->TakeDeferred();
  ASSERT_NE(pending, nullptr);
  EXPECT_FALSE(pending->done());
  bool told = false;
  pending->OnComplete([&] { told = true; });
  // Even a Cancel response completes the call, with S_OK and an empty result.
  window.Answer(DialogResponse::kCancel);
  EXPECT_TRUE(told);
  EXPECT_TRUE(pending->done());
  EXPECT_EQ(pending->hr(), S_OK);
  EXPECT_EQ(pending->result().vt, VT_EMPTY);

  std::ifstream in(shared_.logger->path());
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("DEBUG] ZSMessageBox: Text Caption\n"), std::string::npos) << log.str();
  // Clears the context's window pointer before the local window is destroyed at the end of the
  // test.
  methods_->SetWindow(nullptr);
}

TEST_F(MessageBox, WithoutAWindowAnswersAtOnce) {
  const DispParams good{{Variant::Bstr("Caption"), Variant::Bstr("Text")}, {}};
  EXPECT_EQ(Call(1, good), S_OK);
  EXPECT_EQ(methods_->TakeDeferred(), nullptr);
}

}  // namespace
}  // namespace launchweave::htmlui
