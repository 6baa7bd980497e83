/*
 * Tests the region check's pure pieces and its logging: the answer parser over a table of tag
 * layouts, the interface filter over hand-built states, the log line IsInternetConnected writes,
 * and the exact request document BuildRegionXml produces.
 */
#include "services/region_check.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fake_machine.h"
#include "support/install_context.h"
#include "support/logger.h"

namespace launchweave::services {
namespace {

TEST(ParseRegionAnswer, FirstTagsEncloseCountryAndVerdict) {
  struct Case {
    const char* answer;
    const char* country;
    const char* verdict;
    bool embargoed;
  };
  // Each row pins one parsing rule: tag order does not matter, the verdict is compared
  // case-sensitively and untrimmed, a missing or unclosed tag gives an empty field, and only the
  // first pair of a tag counts.
  const Case cases[] = {
      {"<r><country>DE</country><isEmbargo>false</isEmbargo></r>", "DE", "false", false},
      {"<country>CU</country><isEmbargo>true</isEmbargo>", "CU", "true", true},
      {"<isEmbargo>TRUE</isEmbargo><country>IR</country>", "IR", "TRUE", false},
      {"<isEmbargo>true</isEmbargo>", "", "true", true},
      {"<isEmbargo> true</isEmbargo>", "", " true", false},
      {"", "", "", false},
      {"<country>DE", "", "", false},
      {"</country><country>DE</country>", "", "", false},  // closing tag first: nothing
      {"<country>A</country><country>B</country>", "A", "", false},
  };
  for (const Case& c : cases) {
    RegionAnswer answer = ParseRegionAnswer(c.answer);
    EXPECT_EQ(answer.country, c.country) << c.answer;
    EXPECT_EQ(answer.verdict, c.verdict) << c.answer;
    EXPECT_EQ(answer.embargoed(), c.embargoed) << c.answer;
  }
}

TEST(AnyConnectedInterface, NeedsAnInterfaceOtherThanLoopbackUpRunningWithAnAddress) {
  // Fields in order are name, up, running, loopback, has_address; lo has every flag set and fails
  // on the loopback flag alone, while each ethN lacks one condition.
  InterfaceState lo{"lo", true, true, true, true};
  InterfaceState eth{"eth0", true, true, false, true};
  InterfaceState down{"eth1", false, false, false, true};
  InterfaceState no_carrier{"eth2", true, false, false, true};
  InterfaceState no_address{"eth3", true, true, false, false};
  EXPECT_FALSE(AnyConnectedInterface({}));
  EXPECT_FALSE(AnyConnectedInterface({lo, down, no_carrier, no_address}));
  EXPECT_TRUE(AnyConnectedInterface({lo, down, eth}));
}

TEST(IsInternetConnected, LogsTheStateOnlyWithAResultSlot) {
  Logger logger;
  // Without a result slot nothing is logged, so the single occurrence checked at the end must come
  // from the second call.
  IsInternetConnected(&logger, nullptr);
  bool connected = false;
  IsInternetConnected(&logger, &connected);
  // Compared with the live interface list rather than a fixed value, so the test holds on
  // connected and offline machines alike.
  EXPECT_EQ(connected, AnyConnectedInterface(ListInterfaces()));
  logger.Close();
  std::ifstream in(logger.path());
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string line =
      std::string("EMIsInternetConnected: ") + (connected ? "connected" : "disconnected") + "\n";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find("EMIsInternetConnected"), log.rfind("EMIsInternetConnected"));
}

TEST(RegionRequest, DocumentFieldsInOrder) {
  platform::FakeMachine machine;
  InstallContext context;
  context.SetChannel("beta&<");
  // The channel appears unescaped in the expected text, so "&" and "<" reach the document as
  // given.
  EXPECT_EQ(BuildRegionXml(context),
            "<RegionRestrictions><token>" + context.request_token() +
                "</token><productId>Quillmap</productId><productVersion>24.1.0</productVersion>"
                "<channel>beta&<</channel><os>" +
                context.os_name() + "</os><machineId>" + context.GetMachineIdHash() +
                "</machineId></RegionRestrictions>");
}

}  // namespace
}  // namespace launchweave::services
