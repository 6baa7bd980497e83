/*
 * Tests status names, the layout and order of the XML document, the status choice for start and
 * final reports, and log-file list handling. The fixture holds a fake machine, a default
 * InstallContext and an Analytics bound to it.
 */
#include "services/analytics.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/digest.h"
#include "platform/fake_machine.h"
#include "support/install_context.h"
#include "support/language_table.h"

namespace launchweave::services {
namespace {

// Names exist for 0 to 6 and for the modify, repair and remove codes 71 to 93; gaps such as 7, 23,
// 70 and -1 give "".
TEST(StatusName, EveryServiceStatusHasItsNameAndOthersAreEmpty) {
  const std::pair<int, const char*> cases[] = {
      {0, "started"},
      {1, "completed"},
      {2, "error occurred"},
      {3, "canceled"},
      {4, "environment not supported"},
      {5, "downloaded"},
      {6, "stub failed"},
      {71, "modify completed"},
      {72, "modify error occurred"},
      {73, "modify canceled"},
      {81, "repair completed"},
      {82, "repair error occurred"},
      {83, "repair canceled"},
      {91, "remove completed"},
      {92, "remove error occurred"},
      {93, "remove canceled"},
      {7, ""},
      {9, ""},
      {23, ""},
      {-1, ""},
      {70, ""},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(StatusName(code), name) << code;
}

// Members are built in declaration order, so context_ exists before analytics_ takes its address,
// and analytics_ is destroyed first.
class AnalyticsTest : public ::testing::Test {
 protected:
  platform::FakeMachine machine_;
  InstallContext context_;
  Analytics analytics_{&context_};
};

// Values are written verbatim ("a&b", "<x>"). External properties come out in name order, "a&b"
// before "propertyName1", although inserted after it. machineId carries the SHA-256 hex of the
// machine id, not the id itself.
TEST_F(AnalyticsTest, DocumentHasEveryFieldInOrderWithValuesUnescaped) {
  context_.external_properties()["propertyName1"] = "propertyValue1";
  context_.external_properties()["a&b"] = "<x>";
  context_.set_machine_id("P-001A2B3C-4D5E-001A-2B3C-4D5E001A2B3C");
  const LanguageRow* ui = LanguageAt(context_.ui_language_index());
  ASSERT_NE(ui, nullptr);
  std::string environment = "<userEnvironment><OS>" + context_.os_name() + "</OS><language>" +
                            ui->name + "</language><architecture>" + context_.architecture() +
                            "</architecture><defaultBrowser>Other</defaultBrowser>"
                            "</userEnvironment>";
  std::string expected =
      "<VexnorAnalytics><requestToken>" + context_.request_token() + "</requestToken><country>" +
      context_.country() +
      "</country><mainApp><productId>Quillmap</productId><productVersion>24.1.0</productVersion>"
      "<channelId>test</channelId><installLanguage>English</installLanguage>"
      "<status>started</status><externalProperties>"
      "<property><name>a&b</name><value><x></value></property>"
      "<property><name>propertyName1</name><value>propertyValue1</value></property>"
      "</externalProperties></mainApp><error></error>" +
      environment + "<VexnorVersion>1.0</VexnorVersion><machineId>" +
      platform::Sha256Hex("P-001A2B3C-4D5E-001A-2B3C-4D5E001A2B3C") +
      "</machineId></VexnorAnalytics>";
  EXPECT_EQ(analytics_.BuildAnalyticsXml(false), expected);
}

TEST_F(AnalyticsTest, ExternalPropertiesAppearOnlyWhenThereAreSome) {
  EXPECT_EQ(analytics_.BuildAnalyticsXml(false).find("externalProperties"), std::string::npos);
}

// Status 0 becomes "canceled" in a final report, and 23 has no name, so it yields an empty
// element. A start report says "started" whatever the status is.
TEST_F(AnalyticsTest, FinalReportCarriesTheCurrentStatusStartReportAlwaysStarted) {
  const std::pair<int, const char*> cases[] = {
      {0, "<status>canceled</status>"},
      {5, "<status>downloaded</status>"},
      {23, "<status></status>"},
      {92, "<status>remove error occurred</status>"},
      {4, "<status>environment not supported</status>"},
  };
  for (const auto& [status, element] : cases) {
    context_.SetStatus(status);
    EXPECT_NE(analytics_.BuildAnalyticsXml(true).find(element), std::string::npos) << status;
    EXPECT_NE(analytics_.BuildAnalyticsXml(false).find("<status>started</status>"),
              std::string::npos);
  }
}

// An empty path gives 201 and a missing file 202; a file added twice is listed twice.
TEST_F(AnalyticsTest, LogFilesMustExistAndKeepTheirOrderAndDuplicates) {
  std::string log = (machine_.root() / "install.log").string();
  std::ofstream(log) << "x";
  EXPECT_EQ(analytics_.AddLogFile(""), 201);
  EXPECT_EQ(analytics_.AddLogFile((machine_.root() / "missing.log").string()), 202);
  EXPECT_EQ(analytics_.AddLogFile(log), 0);
  EXPECT_EQ(analytics_.AddLogFile(log), 0);
  EXPECT_EQ(analytics_.log_files(), (std::vector<std::string>{log, log}));

  // The list is shared with the workers that offer their logs through the operation context.
  auto shared = std::make_shared<ReportLogFiles>();
  // The reporter sees entries added through the shared pointer because both hold the same list.
  Analytics reporter(&context_, shared);
  EXPECT_EQ(shared->Add(log), 0);
  EXPECT_EQ(reporter.log_files(), std::vector<std::string>{log});
}

// With no log files SendErrorReport returns false before caching anything or posting.
TEST_F(AnalyticsTest, ErrorReportWithoutLogFilesSendsNothing) {
  EXPECT_FALSE(analytics_.SendErrorReport());
}

}  // namespace
}  // namespace launchweave::services
