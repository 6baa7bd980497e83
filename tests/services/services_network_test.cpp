// The real service client against the project's installer-service test server on 127.0.0.1.
#include <glib.h>
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/framework_lifecycle.h"
#include "app/shutdown_steps.h"
#include "htmlui/external_methods.h"
#include "htmlui/pending_call.h"
#include "htmlui/test_context.h"
#include "platform/fake_machine.h"
#include "service_test_server.h"
#include "services/analytics.h"
#include "services/region_check.h"
#include "services/service_client.h"
#include "services/service_operations.h"
#include "services/url_tokenizer.h"
#include "services/user_activity.h"
#include "support/install_context.h"
#include "support/logger.h"

namespace launchweave::services {
namespace {

namespace fs = std::filesystem;

// The text between the first <name> and </name>.
std::string ElementText(const std::string& document, const std::string& name) {
  // The first opening tag and the first closing tag are found separately, so repeated or nested
  // elements of one name are not told apart. A missing tag gives "<missing>", which matches none
  // of the expected values here.
  size_t open = document.find("<" + name + ">");
  size_t close = document.find("</" + name + ">");
  if (open == std::string::npos || close == std::string::npos) return "<missing>";
  // Skips "<", the name and ">". For "status" the content starts 8 characters after the tag's
  // position.
  open += name.size() + 2;
  return document.substr(open, close - open);
}

// The logger is closed before its file is read, so the file is read only once the logger is done
// with it.
std::string ReadLog(Logger& logger) {
  logger.Close();
  std::ifstream in(logger.path());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Entries of a ZIP archive held in memory, as (name, content).
std::vector<std::pair<std::string, std::string>> ZipEntries(const std::string& archive,
                                                            const fs::path& scratch) {
  // minizip reads from a file, so the bytes are first written to received.zip in the scratch
  // folder. A later call overwrites that file.
  fs::path file = scratch / "received.zip";
  std::ofstream(file, std::ios::binary) << archive;
  std::vector<std::pair<std::string, std::string>> entries;
  unzFile zip = unzOpen64(file.c_str());
  // Bytes that are no readable archive give an empty list, which the callers' size assertions
  // report.
  if (zip == nullptr) return entries;
  // Entries come back in archive order, so the callers' pair checks depend on the order in which
  // the logs were stored.
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    char name[256];
    unz_file_info64 info{};
    // A failure to read an entry's header or to open it ends the walk, keeping the entries
    // gathered so far.
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile(zip) != UNZ_OK) {
      break;
    }
    std::string content(info.uncompressed_size, '\0');
    // An empty entry skips the read entirely.
    int got = content.empty()
                  ? 0
                  : unzReadCurrentFile(zip, content.data(), static_cast<unsigned>(content.size()));
    unzCloseCurrentFile(zip);
    // An error result leaves the content empty. A short read trims it to the bytes actually read.
    content.resize(got > 0 ? static_cast<size_t>(got) : 0);
    entries.emplace_back(name, content);
  }
  unzClose(zip);
  return entries;
}

class ServicesNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called only for its side effect: the first call in the process makes the test CA and sets
    // SSL_CERT_FILE before the client sends anything.
    ServiceTestServer::CertificateFolder();  // sets SSL_CERT_FILE before any request
    // TearDown restores the default timeouts, so the shorter or longer values a test sets do not
    // carry into the next test.
    SetServiceTimeouts({std::chrono::milliseconds(3000), std::chrono::milliseconds(3000)});
  }
  void TearDown() override { SetServiceTimeouts(ServiceTimeouts{}); }

  // Starts the server and points the client at it.
  void Serve(const std::vector<std::string>& options = {}) {
    ASSERT_TRUE(server_.Start(options));
    SetServiceBaseUrl(server_.url());
  }
  // A base URL where nothing listens.
  void ServeNothing() {
    // Starting and at once stopping a server gives a port that nothing listens on. Requests to it
    // fail, which stands for an unreachable service.
    ASSERT_TRUE(server_.Start());
    std::string url = server_.url();
    server_.Stop();
    SetServiceBaseUrl(url);
  }

  platform::FakeMachine machine_;
  InstallContext context_;
  ServiceTestServer server_;
};

TEST_F(ServicesNetworkTest, StartAndFinishReportsArriveFieldByField) {
  ASSERT_TRUE(server_.Start());
  // Analytics takes its base URL when constructed, so the variable is removed right after, before
  // it can affect other tests.
  setenv("LAUNCHWEAVE_SERVICE_URL", server_.url().c_str(), 1);
  Analytics analytics(&context_);  // takes the base URL from the environment
  unsetenv("LAUNCHWEAVE_SERVICE_URL");
  context_.external_properties()["propertyName1"] = "propertyValue1";
  context_.set_machine_id("P-001A2B3C-4D5E-001A-2B3C-4D5E001A2B3C");
  context_.SetChannel("beta");

  EXPECT_TRUE(analytics.SendStartReport());
  context_.SetStatus(FinalStatus(1, "Modify"));
  EXPECT_EQ(analytics.SendReport(true), 0);

  auto records = server_.WaitForRecords(2);
  ASSERT_EQ(records.size(), 2u);
  // Expected status per record in order. FinalStatus(1, "Modify") is sent as "modify completed".
  const char* statuses[] = {"started", "modify completed"};
  for (size_t i = 0; i < 2; ++i) {
    const auto& record = records[i];
    std::string body = RecordedBody(record);
    EXPECT_EQ(record["method"], "POST");
    EXPECT_EQ(record["path"], "/v1/logAnalytics");
    EXPECT_EQ(RecordedHeader(record, "User-Agent"), "Norvane Message Client/1.0");
    EXPECT_EQ(RecordedHeader(record, "Content-Type"), "application/xml");
    // No Accept header may be sent, and Content-Length must equal the body's byte count.
    EXPECT_EQ(RecordedHeader(record, "Accept"), "");
    EXPECT_EQ(RecordedHeader(record, "Content-Length"), std::to_string(body.size()));
    // rfind at position 0 tests that the body starts with this root element.
    EXPECT_EQ(body.rfind("<VexnorAnalytics>", 0), 0u);
    EXPECT_EQ(ElementText(body, "requestToken"), context_.request_token());
    EXPECT_EQ(ElementText(body, "country"), context_.country());
    EXPECT_EQ(ElementText(body, "productId"), "Quillmap");
    EXPECT_EQ(ElementText(body, "productVersion"), "24.1.0");
    EXPECT_EQ(ElementText(body, "channelId"), "beta");
    EXPECT_EQ(ElementText(body, "installLanguage"), "English");
    EXPECT_EQ(ElementText(body, "status"), statuses[i]);
    EXPECT_EQ(ElementText(body, "property"),
              "<name>propertyName1</name><value>propertyValue1</value>");
    EXPECT_EQ(ElementText(body, "error"), "");
    EXPECT_EQ(ElementText(body, "OS"), context_.os_name());
    EXPECT_EQ(ElementText(body, "architecture"), context_.architecture());
    EXPECT_EQ(ElementText(body, "defaultBrowser"), "Other");
    EXPECT_EQ(ElementText(body, "VexnorVersion"), "1.0");
    EXPECT_EQ(ElementText(body, "machineId"), context_.GetMachineIdHash());
    // The body carries the 64-character hash, never the raw id set above.
    EXPECT_EQ(ElementText(body, "machineId").size(), 64u);
  }
  // The start report must be byte for byte what BuildAnalyticsXml(false) builds, so the builder
  // and the sent body cannot drift apart.
  EXPECT_EQ(RecordedBody(records[0]), analytics.BuildAnalyticsXml(false));
}

TEST_F(ServicesNetworkTest, ErrorRunUploadsTheZippedLogsOthersDoNot) {
  Serve();
  Analytics analytics(&context_);
  SetServiceBaseUrl(server_.url());
  fs::create_directories(machine_.root() / "a");
  fs::create_directories(machine_.root() / "b");
  std::ofstream(machine_.root() / "a" / "install.log") << "installer log\n";
  std::ofstream(machine_.root() / "b" / "install.log") << "package log\n";
  ASSERT_EQ(analytics.AddLogFile((machine_.root() / "a" / "install.log").string()), 0);
  ASSERT_EQ(analytics.AddLogFile((machine_.root() / "b" / "install.log").string()), 0);

  // Status 1 gives a "completed" report with no upload. Status 2 gives "error occurred" plus a PUT
  // of the zipped logs, so three records in all.
  context_.SetStatus(1);
  EXPECT_EQ(analytics.SendReport(true), 0);
  context_.SetStatus(2);
  EXPECT_EQ(analytics.SendReport(true), 0);

  auto records = server_.WaitForRecords(3);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(ElementText(RecordedBody(records[0]), "status"), "completed");
  EXPECT_EQ(ElementText(RecordedBody(records[1]), "status"), "error occurred");
  const auto& upload = records[2];
  EXPECT_EQ(upload["method"], "PUT");
  EXPECT_EQ(upload["path"], "/v1/reportError");
  // The upload names its run in the query: token first, then the machine-id hash.
  EXPECT_EQ(upload["query"],
            "token=" + context_.request_token() + "&machineId=" + context_.GetMachineIdHash());
  EXPECT_EQ(RecordedHeader(upload, "Content-Type"), "application/xml");
  auto entries = ZipEntries(RecordedBody(upload), machine_.root());
  ASSERT_EQ(entries.size(), 2u);
  // Both logs keep the bare name install.log inside the archive, so they are told apart only by
  // order and content.
  EXPECT_EQ(entries[0], std::make_pair(std::string("install.log"), std::string("installer log\n")));
  EXPECT_EQ(entries[1], std::make_pair(std::string("install.log"), std::string("package log\n")));
}

// The end of an error run in which a package wrote its log: one upload, holding the package log
// and the installer log with its property dump.
TEST_F(ServicesNetworkTest, ErrorRunUploadsItsLogsOnceWithTheInstallerLog) {
  Serve();
  const fs::path tmp = machine_.root() / "tmp";
  fs::create_directories(tmp);
  // TMPDIR is saved and pointed inside the fake machine's root, so what the framework places there
  // stays in the test's folder. It is restored after the framework is gone.
  const char* saved_tmp = std::getenv("TMPDIR");
  const std::string saved_tmp_value = saved_tmp != nullptr ? saved_tmp : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  setenv("LAUNCHWEAVE_SERVICE_URL", server_.url().c_str(), 1);
  {
    auto framework = CreateHeadlessFramework();
    const fs::path package_log = machine_.root() / "package.log";
    std::ofstream(package_log) << "package log\n";
    framework->report_logs->Add(package_log.string());
    framework->context->properties().SetProperty("probe", "value");
    framework->context->SetStatus(2);
    // Exactly one PUT is expected afterwards, so ending and destroying the framework together may
    // upload only once.
    EndRun(*framework);
    DestroyFramework(std::move(framework));
  }
  unsetenv("LAUNCHWEAVE_SERVICE_URL");
  if (saved_tmp != nullptr) {
    setenv("TMPDIR", saved_tmp_value.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }

  // Up to four records within 2 s. A shorter list is fine, since only the PUT records are counted.
  auto records = server_.WaitForRecords(4, std::chrono::seconds(2));
  std::vector<nlohmann::json> uploads;
  for (const auto& record : records) {
    if (record["method"] == "PUT") uploads.push_back(record);
  }
  ASSERT_EQ(uploads.size(), 1u);
  auto entries = ZipEntries(RecordedBody(uploads[0]), machine_.root());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], std::make_pair(std::string("package.log"), std::string("package log\n")));
  // The second entry is the installer log, which must hold the dump line for the "probe" property
  // set above.
  EXPECT_NE(entries[1].second.find("Property probe: value"), std::string::npos);
}

TEST_F(ServicesNetworkTest, ActivitiesAreSentFromTheirOwnThreadUnescaped) {
  Serve();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> results;
  // The callback runs on the sending threads, so results is guarded by the mutex and the waiter is
  // woken on each call.
  auto done = [&](bool sent) {
    std::lock_guard lock(mutex);
    results.push_back(sent);
    changed.notify_all();
  };
  Logger logger;
  TrackUserActivity(context_, &logger, "Welcome_Next", done);
  // The text holds "&" and "<", and the expected body below shows them sent as they are, without
  // XML escaping.
  TrackUserActivity(context_, &logger, "Download_Download/Install & <more>", done);
  {
    std::unique_lock lock(mutex);
    // The predicate form also covers callbacks that ran before the wait began, and spurious
    // wakeups.
    ASSERT_TRUE(
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return results.size() == 2; }));
  }
  EXPECT_EQ(results, (std::vector<bool>{true, true}));
  auto records = server_.WaitForRecords(2);
  ASSERT_EQ(records.size(), 2u);
  std::set<std::string> bodies;
  for (const auto& record : records) {
    EXPECT_EQ(record["method"], "POST");
    EXPECT_EQ(record["path"], "/v1/logUserActivity");
    EXPECT_EQ(RecordedHeader(record, "User-Agent"), "Norvane Message Client/1.0");
    bodies.insert(RecordedBody(record));
  }
  std::string prefix = "<UserActivity><token>" + context_.request_token() +
                       "</token><productId>Quillmap</productId><productVersion>24.1.0"
                       "</productVersion><activity>";
  // Threads may finish in any order.
  EXPECT_EQ(bodies, (std::set<std::string>{
                        prefix + "Welcome_Next</activity></UserActivity>",
                        prefix + "Download_Download/Install & <more></activity></UserActivity>"}));
  // No "failed" in the log means neither thread logged a send failure.
  EXPECT_EQ(ReadLog(logger).find("failed"), std::string::npos);
}

TEST_F(ServicesNetworkTest, ActivityThatCannotBeSentIsLoggedAndDropped) {
  ServeNothing();
  std::mutex mutex;
  std::condition_variable changed;
  // The optional tells "no callback yet" apart from a false result.
  std::optional<bool> result;
  Logger logger;
  TrackUserActivity(context_, &logger, "Welcome_Next", [&](bool sent) {
    std::lock_guard lock(mutex);
    result = sent;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return result.has_value(); }));
  }
  EXPECT_FALSE(*result);
  std::string log = ReadLog(logger);
  // The expected text must match the logged line exactly, tag and function name included.
  EXPECT_NE(log.find("ERROR] TrackUserActivityTreadFunc track activity:Welcome_Next failed!"),
            std::string::npos)
      << log;
}

TEST_F(ServicesNetworkTest, RegionCheckSendsTheRequestAndReadsCountryAndVerdict) {
  struct Case {
    const char* country;
    const char* embargoed;
    bool expected;
  };
  // DE is not in the embargoed list and gives false. CU is in it and gives true.
  for (const Case& c : {Case{"DE", "CU,KP", false}, Case{"CU", "CU,KP", true}}) {
    Serve({"--country", c.country, "--embargoed", c.embargoed});
    Logger logger;
    // The result starts opposite to the expectation, so the check proves the call wrote it.
    bool result = !c.expected;
    IsInEmbargoedCountry(context_, &logger, &result);
    EXPECT_EQ(result, c.expected) << c.country;
    EXPECT_EQ(context_.properties().GetProperty("Country"), c.country);
    EXPECT_NE(ReadLog(logger).find(std::string("EMIsInEmbargoedCountry:Result: ") +
                                   (c.expected ? "true" : "false") + " Country: " + c.country),
              std::string::npos);
    auto records = server_.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["path"], "/v1/isInEmbargoedCountry");
    EXPECT_EQ(records[0]["method"], "POST");
    EXPECT_EQ(RecordedHeader(records[0], "Content-Type"), "application/xml");
    std::string body = RecordedBody(records[0]);
    EXPECT_EQ(body, BuildRegionXml(context_));
    EXPECT_EQ(ElementText(body, "token"), context_.request_token());
    // This test sets no channel, and the request then carries "test".
    EXPECT_EQ(ElementText(body, "channel"), "test");
    EXPECT_EQ(ElementText(body, "os"), context_.os_name());
    EXPECT_EQ(ElementText(body, "machineId"), context_.GetMachineIdHash());
  }
}

TEST_F(ServicesNetworkTest, RegionCheckWithoutResultSlotStillAsksAndSetsCountryButLogsNothing) {
  Serve({"--country", "FR"});
  Logger logger;
  // With no result slot, the region request is still made and Country is still set, but neither
  // call writes to the log.
  IsInEmbargoedCountry(context_, &logger, nullptr);
  IsInternetConnected(&logger, nullptr);
  EXPECT_EQ(context_.properties().GetProperty("Country"), "FR");
  EXPECT_EQ(server_.WaitForRecords(1).size(), 1u);
  EXPECT_EQ(ReadLog(logger), "");
}

TEST_F(ServicesNetworkTest, FaultyServiceMeansNotEmbargoedAndNoCountry) {
  // 1.5 s timeouts make the "slow" fault, which waits 5 s, give up well before the server answers.
  SetServiceTimeouts({std::chrono::milliseconds(1500), std::chrono::milliseconds(1500)});
  const std::vector<std::vector<std::string>> faults = {
      {},  // nothing listening
      {"--fault", "down"},
      {"--fault", "slow", "--delay", "5"},
      {"--fault", "garbage"},
      {"--fault", "empty"},
      {"--fault", "non-utf8"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.empty() ? "no server" : fault[1]);
    if (fault.empty()) {
      ServeNothing();
    } else {
      Serve(fault);
    }
    // A stale Country proves that each failure clears the property rather than keeping an old
    // value.
    context_.properties().SetProperty("Country", "stale");
    Logger logger;
    bool result = true;
    IsInEmbargoedCountry(context_, &logger, &result);
    EXPECT_FALSE(result);
    std::string country = context_.properties().GetProperty("Country");
    // Every case but non-utf8 leaves Country empty and logs the empty result. In the non-utf8 case
    // an answer gets through and is stored widened.
    if (fault.empty() || fault[1] != "non-utf8") {
      EXPECT_EQ(country, "");
      EXPECT_NE(ReadLog(logger).find("EMIsInEmbargoedCountry:Result:  Country: \n"),
                std::string::npos);
    } else {
      // Each answer byte widened on its own: 0xE9 0xFF become U+FFE9 U+FFFF.
      EXPECT_EQ(country, "\xEF\xBF\xA9\xEF\xBF\xBF");
    }
    // Stopped after each case so the next Serve starts a fresh server.
    server_.Stop();
  }
}

// A service (or whoever answers in its name) that never ends its answer: each exchange stops at
// what a service answer can be, uses nothing of it, and says so in the log.
TEST_F(ServicesNetworkTest, AnEndlessAnswerStopsAtItsBound) {
  SetServiceTimeouts({std::chrono::milliseconds(3000), std::chrono::milliseconds(5000)});
  Serve({"--fault", "endless"});
  std::string response = "untouched";
  // The raw exchange fails and leaves response untouched. The region check and the tokenizer below
  // must refuse in the same way.
  EXPECT_FALSE(ExchangeServiceXml("<RegionRestrictions/>", kRegionPath, &response));
  EXPECT_EQ(response, "untouched");

  context_.properties().SetProperty("Country", "stale");
  Logger logger;
  bool result = true;
  IsInEmbargoedCountry(context_, &logger, &result);
  EXPECT_FALSE(result);
  EXPECT_EQ(context_.properties().GetProperty("Country"), "");
  Logger token_logger;
  std::string url = "https://127.0.0.1/Quillmap/setup.msi";
  EXPECT_FALSE(TokenizeUrl(&url, &token_logger));
  EXPECT_EQ(url, "https://127.0.0.1/Quillmap/setup.msi");
  // The log names the path and the 65536-byte bound the answer went past.
  EXPECT_NE(ReadLog(logger).find("Service answer to /v1/isInEmbargoedCountry refused: longer "
                                 "than the 65536 bytes an answer can be"),
            std::string::npos);
  EXPECT_NE(ReadLog(token_logger).find("refused: longer than the 65536 bytes an answer can be"),
            std::string::npos);
}

// The page's "isInEmbargoedCountry" waits for the service however long it takes (longer than
// the page's engine waits for one request), without holding up the UI thread: the operation
// answers later through a pending call, and a failed exchange still means not embargoed.
TEST_F(ServicesNetworkTest, RegionOperationAnswersLaterWhileTheUiThreadGoesOn) {
  // The server holds its answer until this file exists, so the test decides when the service
  // answers.
  const fs::path release = machine_.root() / "release";
  struct Case {
    const char* what;
    std::vector<std::string> options;  // empty: nothing listens
    bool embargoed;
    const char* country;
  } cases[] = {
      {"an answer after the UI thread has turned",
       {"--country", "CU", "--embargoed", "CU", "--fault", "slow", "--delay", "20", "--release",
        release.string()},
       true,
       "CU"},
      {"no service", {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removed before each case, so a "go" left by an earlier case cannot release the next server
    // early.
    fs::remove(release);
    if (c.options.empty()) {
      ServeNothing();
    } else {
      Serve(c.options);
    }
    htmlui::TestContext test;
    test.Make();
    test.context->properties().SetProperty("Country", "stale");
    htmlui::ExternalMethods methods(test.operations);
    // Registering the service operations puts "isInEmbargoedCountry" into the method table used
    // below.
    ASSERT_TRUE(methods.Register(ServiceOperations()));
    // A fresh GMainContext, made the thread default, stands in for the UI thread's loop. The test
    // drives it with non-blocking iterations.
    GMainContext* ui = g_main_context_new();
    g_main_context_push_thread_default(ui);

    platform::Variant result;
    // E_PENDING means the handler returned at once and left its answer to a deferred call.
    EXPECT_EQ(methods.methods()
                  .at("isInEmbargoedCountry")
                  .handler(platform::DISPATCH_METHOD, {}, &result),
              platform::E_PENDING);
    std::shared_ptr<htmlui::PendingCall> pending = methods.TakeDeferred();
    ASSERT_NE(pending, nullptr);
    bool turned = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Turns the UI context without blocking, every 5 ms, until the deferred call is done or 30 s
    // pass. After the first turn with no answer yet, it writes the release file.
    while (!pending->done() && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(ui, FALSE);
      if (!pending->done() && !turned) {
        turned = true;  // the UI thread runs while the service has not answered
        // Only after this file appears can the slow server answer, so the "CU" case cannot finish
        // before the UI thread has turned.
        std::ofstream(release) << "go";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(pending->done());
    // With no service, the call can be done before the first turn, so a turn is not required
    // there.
    EXPECT_TRUE(turned || c.options.empty());
    EXPECT_EQ(pending->hr(), platform::S_OK);
    EXPECT_EQ(pending->result().vt, platform::VT_BOOL);
    EXPECT_EQ(pending->result().boolean != 0, c.embargoed);
    EXPECT_EQ(test.context->properties().GetProperty("Country"), c.country);
    // Threads started by the operation must finish before the context is popped and freed.
    EXPECT_TRUE(test.WaitForThreads());
    g_main_context_pop_thread_default(ui);
    g_main_context_unref(ui);
    server_.Stop();
  }
}

TEST_F(ServicesNetworkTest, TokenAnswersDecideWhetherTheUrlChanges) {
  // This URL serves only as text sent to the token service.
  const std::string url = "https://127.0.0.1:9/packages/Quillmap.msi";
  struct Case {
    std::vector<std::string> options;
    std::string expected;
  };
  // A non-empty tokenizedUrl replaces the URL as written, backslash escapes kept. An empty value,
  // a space before the colon, a missing key and each fault leave the URL unchanged.
  const Case cases[] = {
      {{"--token-answer", R"({"tokenizedUrl":"abc"})"}, "abc"},
      {{"--token-answer", R"({"tokenizedUrl":""})"}, url},
      {{"--token-answer", R"({"tokenizedUrl":"https:\/\/cdn\/f.msi?t=1"})"},
       R"(https:\/\/cdn\/f.msi?t=1)"},
      {{"--token-answer", R"({"tokenizedUrl" : "abc"})"}, url},
      {{"--fault", "token-nokey"}, url},
      {{"--fault", "token-empty"}, url},
      {{"--fault", "non-utf8"}, url},
      {{"--fault", "empty"}, url},
      {{"--fault", "garbage"}, url},
      {{"--fault", "down"}, url},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back());
    Serve(c.options);
    std::string tokenized = url;
    bool replaced = TokenizeUrl(&tokenized);
    // The return value must be true exactly when the URL was replaced.
    EXPECT_EQ(replaced, c.expected != url);
    EXPECT_EQ(tokenized, c.expected);
    server_.Stop();
  }
}

TEST_F(ServicesNetworkTest, TokenRequestPostsTheBareUrlAndTakesTheTokenizedOne) {
  Serve();
  std::string url = "https://127.0.0.1:9/packages/Quillmap.msi.meta";
  ASSERT_TRUE(TokenizeUrl(&url));
  // With no options, the server answers with the posted URL plus "?token=".
  EXPECT_EQ(url.rfind("https://127.0.0.1:9/packages/Quillmap.msi.meta?token=", 0), 0u) << url;
  auto records = server_.WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["method"], "POST");
  EXPECT_EQ(records[0]["path"], "/v1/token");
  EXPECT_EQ(RecordedBody(records[0]), "https://127.0.0.1:9/packages/Quillmap.msi.meta");
  // The token request sends no Content-Type and a User-Agent different from the one on the XML
  // service posts.
  EXPECT_EQ(RecordedHeader(records[0], "Content-Type"), "");
  EXPECT_NE(RecordedHeader(records[0], "User-Agent"), "Norvane Message Client/1.0");

  // A non-https URL is refused without any request, as the record count below confirms.
  std::string ftp = "ftp://127.0.0.1/Quillmap.msi";
  EXPECT_FALSE(TokenizeUrl(&ftp));
  EXPECT_EQ(ftp, "ftp://127.0.0.1/Quillmap.msi");
  EXPECT_EQ(server_.Records().size(), 1u) << "the ftp URL must never be posted";
}

TEST_F(ServicesNetworkTest, SendOnlyPostReturnsBeforeTheAnswerExchangeWaitsForIt) {
  // The server holds every answer until the release file exists (at most 30 s), and records an
  // "answered" event just before answering: a send-only post must be back before that event.
  SetServiceTimeouts({std::chrono::milliseconds(3000), std::chrono::milliseconds(60000)});
  fs::path release = machine_.root() / "release";
  Serve({"--fault", "slow", "--delay", "30", "--release", release.string()});
  EXPECT_TRUE(PostServiceXml("<UserActivity/>", kUserActivityPath, "POST"));
  auto records = server_.WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(RecordedBody(records[0]), "<UserActivity/>");
  // The first record is the request itself. An "event" field would mean the server had already
  // answered before the post returned.
  EXPECT_FALSE(records[0].contains("event")) << "the post waited for the answer";
  // Releasing lets the held answer go out, and the server records "answered" as the second record.
  std::ofstream(release) << "go";
  auto answered = server_.WaitForRecords(2);
  ASSERT_EQ(answered.size(), 2u);
  EXPECT_EQ(answered[1]["event"], "answered");

  // The exchange does wait, and reads the whole answer.
  std::string response;
  EXPECT_TRUE(ExchangeServiceXml("<RegionRestrictions/>", kRegionPath, &response));
  // "US" is what the server answers when no country option is given.
  EXPECT_EQ(ParseRegionAnswer(response).country, "US");
}

TEST_F(ServicesNetworkTest, ExchangeGivesUpAfterTheTimeOut) {
  SetServiceTimeouts({std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)});
  // A 1 s timeout against a 10 s delay makes the exchange give up first.
  Serve({"--fault", "slow", "--delay", "10"});
  std::string response = "untouched";
  EXPECT_FALSE(ExchangeServiceXml("<RegionRestrictions/>", kRegionPath, &response));
  EXPECT_EQ(response, "untouched");
}

TEST_F(ServicesNetworkTest, ManualProxyIsUsedUnlessTheHostIsBypassed) {
  Serve();
  ServiceTestServer closed;
  ASSERT_TRUE(closed.Start());
  // The port of a stopped server serves as a proxy address where nothing listens.
  std::string dead_proxy = "http://127.0.0.1:" + std::to_string(closed.port());
  closed.Stop();
  setenv("https_proxy", dead_proxy.c_str(), 1);
  // Both spellings of no_proxy are cleared, so nothing inherited bypasses the proxy for the first
  // post.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  EXPECT_FALSE(PostServiceXml("<a/>", kAnalyticsPath, "POST"));
  setenv("no_proxy", "127.0.0.1", 1);
  EXPECT_TRUE(PostServiceXml("<b/>", kAnalyticsPath, "POST"));
  unsetenv("https_proxy");
  unsetenv("no_proxy");
  auto records = server_.WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  // Only the bypassed post reaches the server.
  EXPECT_EQ(RecordedBody(records[0]), "<b/>");
}

TEST_F(ServicesNetworkTest, UntrustedCertificateIsRefused) {
  Serve();
  const char* trusted = getenv("SSL_CERT_FILE");
  std::string saved = trusted != nullptr ? trusted : "";
  // Pointing SSL_CERT_FILE away from the test CA leaves the server's certificate unverifiable, so
  // the post must fail.
  setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", 1);
  EXPECT_FALSE(PostServiceXml("<a/>", kAnalyticsPath, "POST"));
  setenv("SSL_CERT_FILE", saved.c_str(), 1);
  // The handshake fails before any request is recorded.
  EXPECT_TRUE(server_.Records().empty());
}

}  // namespace
}  // namespace launchweave::services
