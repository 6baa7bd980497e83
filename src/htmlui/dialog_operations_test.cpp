#include "htmlui/dialog_operations.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "htmlui/pending_call.h"
#include "htmlui/window_control_fake.h"
#include "support/logger.h"

namespace launchweave::htmlui {
namespace {

using namespace platform;

TEST(MessageBox, WrongCallsShowNothingAndAnAnswerCompletesTheDeferredCall) {
  Logger logger;
  ExternalMethods methods(nullptr, &logger);
  FakeWindowControl window;
  methods.SetWindow(&window);

  const DispParams good{{Variant::Bstr("Caption"), Variant::Bstr("Text")}, {}};
  const DispParams one{{Variant::Bstr("Text")}, {}};
  const DispParams number{{Variant::Bstr("Caption"), Variant::I4(3)}, {}};
  EXPECT_EQ(OnMessageBox(methods, 3, good, nullptr), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(OnMessageBox(methods, 1, one, nullptr), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(OnMessageBox(methods, 1, number, nullptr), DISP_E_TYPEMISMATCH);
  EXPECT_TRUE(window.actions.empty());
  EXPECT_EQ(methods.TakeDeferred(), nullptr);

  ASSERT_EQ(OnMessageBox(methods, 1, good, nullptr), E_PENDING);
  EXPECT_EQ(window.actions, (std::vector<std::string>{"message Text | Caption [ok]"}));
  std::shared_ptr<PendingCall> pending = methods.TakeDeferred();
  ASSERT_NE(pending, nullptr);
  EXPECT_FALSE(pending->done());
  bool told = false;
  pending->OnComplete([&] { told = true; });
  window.Answer(DialogResponse::kCancel);
  EXPECT_TRUE(told);
  EXPECT_TRUE(pending->done());
  EXPECT_EQ(pending->hr(), S_OK);
  EXPECT_EQ(pending->result().vt, VT_EMPTY);

  std::ifstream in(logger.path());
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("DEBUG] ZSMessageBox: Text Caption\n"), std::string::npos) << log.str();
}

TEST(MessageBox, WithoutAWindowAnswersAtOnce) {
  ExternalMethods methods(nullptr);
  const DispParams good{{Variant::Bstr("Caption"), Variant::Bstr("Text")}, {}};
  EXPECT_EQ(OnMessageBox(methods, 1, good, nullptr), S_OK);
  EXPECT_EQ(methods.TakeDeferred(), nullptr);
}

}  // namespace
}  // namespace launchweave::htmlui
