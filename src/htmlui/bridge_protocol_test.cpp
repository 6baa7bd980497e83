/*
 * Tests the JSON form of Variants in both directions, and one invoke path of the protocol.
 * Numbered handles stand in for page functions, so the fn round trip and the page check can be
 * seen. A registered handler returns E_PENDING without deferring anything, to show how Invoke
 * answers.
 */
#include "htmlui/bridge_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "htmlui/external_methods.h"
#include "htmlui/html_external.h"
#include "htmlui/test_context.h"
#include "platform/fake_machine.h"

namespace launchweave::htmlui {
namespace {

using namespace platform;
using nlohmann::json;

// Page functions as plain numbered handles, enough to check the round trip.
class NumberedFunctions : public PageFunctions {
  // Remembers the page and number it was made for, which NumberOf reads back.
  class Handle : public ScriptFunction {
   public:
    Handle(std::string page, int64_t number) : page(std::move(page)), number(number) {}
    HRESULT Invoke(const DispParams&) override { return S_OK; }
    std::string page;
    int64_t number;
  };

 public:
  std::shared_ptr<ScriptFunction> FunctionFor(const std::string& page, int64_t number) override {
    return std::make_shared<Handle>(page, number);
  }
  std::optional<int64_t> NumberOf(const ScriptFunction& function,
                                  const std::string& page) override {
    // A handle of another class or another page gives nullopt, which VariantToJson turns into
    // null.
    const auto* handle = dynamic_cast<const Handle*>(&function);
    if (handle == nullptr || handle->page != page) return std::nullopt;
    return handle->number;
  }
};

TEST(BridgeVariants, EveryKnownTypeRoundTripsAndBadOnesAreRefused) {
  NumberedFunctions functions;
  const json good[] = {
      {{"vt", 0}},
      {{"vt", 1}},
      {{"vt", 3}, {"v", -2147483648LL}},
      {{"vt", 5}, {"v", 0.25}},
      {{"vt", 5}, {"v", "-Infinity"}},
      {{"vt", 8}, {"v", "a\"b"}},
      {{"vt", 9}, {"fn", 7}},
      {{"vt", 11}, {"v", -1}},
      {{"vt", 11}, {"v", 0}},
      {{"vt", 19}, {"v", 4294967295LL}},
  };
  // Each value must convert and come back equal, which covers the int32 minimum, -1 for true and
  // fn 7 on the same page.
  for (const json& value : good) {
    Variant variant;
    ASSERT_EQ(VariantFromJson(value, "page", &functions, &variant), S_OK) << value;
    EXPECT_EQ(VariantToJson(variant, "page", &functions), value);
  }
  Variant nan;
  // NaN is checked on the parsed double, since the round trip alone would only compare the "NaN"
  // strings.
  ASSERT_EQ(VariantFromJson({{"vt", 5}, {"v", "NaN"}}, "p", &functions, &nan), S_OK);
  EXPECT_TRUE(std::isnan(nan.r8));

  struct Bad {
    json value;
    HRESULT hr;
  } bad[] = {
      {{{"vt", 2}}, DISP_E_BADVARTYPE},  // VT_I2 is not used by the bridge
      {{{"vt", 65536 + 3}}, DISP_E_BADVARTYPE},
      {{{"vt", "3"}}, DISP_E_BADVARTYPE},
      {json::array(), DISP_E_TYPEMISMATCH},
      {{{"vt", 3}, {"v", 1.5}}, DISP_E_TYPEMISMATCH},
      {{{"vt", 3}, {"v", 2147483648LL}}, DISP_E_TYPEMISMATCH},
      {{{"vt", 19}, {"v", -1}}, DISP_E_TYPEMISMATCH},
      {{{"vt", 11}, {"v", 1}}, DISP_E_TYPEMISMATCH},
      {{{"vt", 8}, {"v", 5}}, DISP_E_TYPEMISMATCH},
      {{{"vt", 5}, {"v", "1e3"}}, DISP_E_TYPEMISMATCH},
      {{{"vt", 9}, {"fn", 0}}, DISP_E_TYPEMISMATCH},
      {{{"vt", 9}}, DISP_E_TYPEMISMATCH},
  };
  // vt as text or above 0xFFFF is a bad type; a non-object, 1.5 or 2^31 for I4, -1 for UI4, 1 for
  // BOOL, a number for BSTR, "1e3" for R8, and fn 0 or missing are mismatches.
  for (const Bad& b : bad) {
    Variant variant;
    EXPECT_EQ(VariantFromJson(b.value, "p", &functions, &variant), b.hr) << b.value;
  }

  // A function of another page is not that page's to call.
  Variant foreign;
  // The handle is made for page "other"; asked back for "page", NumberOf refuses it and the value
  // goes out as {"vt":1}.
  ASSERT_EQ(VariantFromJson({{"vt", 9}, {"fn", 3}}, "other", &functions, &foreign), S_OK);
  EXPECT_EQ(VariantToJson(foreign, "page", &functions), (json{{"vt", 1}}));
}

TEST(BridgeVariants, TextThatIsNotUtf8StillReachesThePage) {
  const json value = VariantToJson(Variant::Bstr("caf\xE9"), "p", nullptr);
  // 0xE9 alone is not valid UTF-8 and becomes the three bytes of U+FFFD; keys come out sorted, v
  // before vt.
  EXPECT_EQ(ToWireText(value), "{\"v\":\"caf\xEF\xBF\xBD\",\"vt\":8}");
}

TEST(BridgeProtocol, APendingHandlerWithoutADeferredCallIsAFailure) {
  FakeMachine machine;
  TestContext shared;
  shared.Make();
  ExternalMethods methods(shared.operations);
  ASSERT_TRUE(methods.Register(
      {"confused", kMethod, {}, nullptr, [](OperationContext&, const ScriptArgs&, Variant*) {
         return E_PENDING;
       }}));
  HtmlExternal external;
  external.SetMethods(&methods);
  BridgeProtocol protocol(external, nullptr);
  const BridgeProtocol::Reply reply =
      protocol.HandleText(R"({"op":"invoke","id":1,"flags":1,"args":[]})");
  EXPECT_EQ(reply.status, 200);
  // value gives 0 when hr is absent, so a success body would fail this check.
  EXPECT_EQ(reply.body.value("hr", 0), E_UNEXPECTED);
  EXPECT_EQ(reply.pending, nullptr);
}

}  // namespace
}  // namespace launchweave::htmlui
