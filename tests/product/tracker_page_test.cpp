// The product-analytics tracker with its real hidden page: a never-shown WebKit view loading the
// project's product-analytics page from the service test server, under Xvfb.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "product/product_tracker.h"
#include "service_test_server.h"
#include "support/process_runner.h"

namespace launchweave::product {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using services::ServiceTestServer;

// The path the analytics page posts each tracked event to; PostedEvents keeps only recorded
// requests at this path, so the page's own load and any other request to the server are not
// counted as events.
constexpr char kEventsPath[] = "/static/ipm/product-analytics/events";

// Each test points a tracker at a page, either from the service test server or from a local file,
// queues events, and then times ReleaseTrackEvent, which is where the hidden page is run and the
// exit wait happens.
class TrackerPage : public ::testing::Test {
 protected:
  // The shared certificate folder is made here, before any server or tracker exists, because
  // making it also sets SSL_CERT_FILE in this process; a tracker created earlier would not see it.
  void SetUp() override { ServiceTestServer::CertificateFolder(); }

  // A run that ends by itself is given a limit far beyond its time, so that a slow machine never
  // passes for one that waited for the limit; the limit cases use the real five seconds.
  static constexpr std::chrono::seconds kFarLimit{60};
  // The same limit as kFarLimit, as a double so it can be compared with ReleaseSeconds; change
  // both together.
  static constexpr double kFarLimitSeconds = 60.0;

  // Writes a fresh productanalytics.ini into the scratch folder, with logging on and the given
  // container, and builds a tracker that reads only that file and logs into the same folder.
  // ini_extra is appended verbatim, so each of its lines must end in a newline. Calling Make twice
  // in one test rewrites the same ini file.
  std::unique_ptr<ProductTracker> Make(const std::string& container,
                                       const std::string& ini_extra = "",
                                       std::chrono::milliseconds exit_limit = kFarLimit) {
    // The temporary stream is flushed and closed at the end of this statement, so the ini file is
    // complete before the tracker is built.
    std::ofstream(scratch_ / "productanalytics.ini") << "LOGGING_ENABLED=true\n"
                                                     << "ONLINE_CONTAINER=" << container << "\n"
                                                     << ini_extra;
    TrackerOptions options;
    options.log_folder = scratch_.path();
    options.ini_paths = {scratch_ / "productanalytics.ini"};
    options.profile_facts = [] { return ProfileFacts{}; };
    options.exit_limit = exit_limit;
    auto tracker = std::make_unique<ProductTracker>(options);
    TrackerConfiguration config;
    config.product_name = "Quillmap";
    tracker->Initialize(&config);
    return tracker;
  }

  // Reads the current log file as it stands at the call; lines written later are not in the
  // string. It serves both as the text under test and as the message printed on a failed
  // assertion.
  std::string Log(ProductTracker& tracker) {
    std::ifstream in(tracker.log().CurrentPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Uses the steady clock, so a change to the system clock cannot make a wait look shorter or
  // longer; the tests bound this from below for the exit-limit cases and from above by
  // kFarLimitSeconds.
  static double ReleaseSeconds(ProductTracker& tracker) {
    const auto start = Clock::now();
    tracker.ReleaseTrackEvent();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  // Returns the body of each request at kEventsPath, in the order the server recorded them;
  // value() gives an empty string when a record lacks the field, so odd records do not throw.
  static std::vector<std::string> PostedEvents(const ServiceTestServer& server) {
    std::vector<std::string> events;
    for (const auto& record : server.Records()) {
      if (record.value("path", "") == kEventsPath) events.push_back(record.value("body", ""));
    }
    return events;
  }

  launchweave::testing::ScratchFolder scratch_;
};

// Four events are queued while no page exists yet; all four must reach the server, in call order,
// once the tracker is released.
TEST_F(TrackerPage, EventsQueuedBeforeThePageLoadsArriveInOrder) {
  ServiceTestServer server;
  ASSERT_TRUE(server.Start());
  auto tracker = Make(server.url() + kContainerPath);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(tracker->TrackProductEvent("event." + std::to_string(i),
                                         "n=" + std::to_string(i) + "|l=[]a,b"),
              kTrackOk);
  }
  // The page has not even started loading: nothing runs the main context yet.
  EXPECT_TRUE(PostedEvents(server).empty());
  // Loading the page and posting the queued events both happen inside this call, since nothing had
  // been posted before it.
  EXPECT_LT(ReleaseSeconds(*tracker), kFarLimitSeconds);
  const auto events = PostedEvents(server);
  // Asserted rather than expected, so the loop below never indexes past the end of events.
  ASSERT_EQ(events.size(), 4u) << Log(*tracker);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(events[i].find("\"eventName\":\"event." + std::to_string(i) + "\""),
              std::string::npos);
    // The data "l=[]a,b" given for each event must reach the server as the value "[a,b]" under the
    // key l.
    EXPECT_NE(events[i].find("\"l\":\"[a,b]\"}\n}\n"), std::string::npos) << events[i];
  }
  const std::string log = Log(*tracker);
  EXPECT_NE(log.find("TRACE] JS DEBUG: queued 1\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("CallJScriptFunct failed"), std::string::npos) << log;
}

// The URL keeps the port of a server that has already stopped, so the page cannot load; the
// document-complete callback must still be logged, the call into the page must fail, and the
// release must still end.
TEST_F(TrackerPage, UnreachablePageLosesTheEventsButNotTheExit) {
  ServiceTestServer closed;
  ASSERT_TRUE(closed.Start());
  const std::string url = closed.url() + kContainerPath;
  closed.Stop();
  auto tracker = Make(url);
  tracker->TrackProductEvent("e", "");
  tracker->TrackProductEvent("f", "");
  EXPECT_LT(ReleaseSeconds(*tracker), kFarLimitSeconds);
  const std::string log = Log(*tracker);
  EXPECT_NE(log.find("OnDocumentComplete"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR] CallJScriptFunct failed, errorCode: 2147614726."), std::string::npos)
      << log;
}

// The server serves a page with no trackEvent function: nothing is posted, and the failed call
// into the page is logged.
TEST_F(TrackerPage, PageWithoutTrackEvent) {
  ServiceTestServer server;
  ASSERT_TRUE(server.Start({"--analytics-page", "no-trackevent"}));
  auto tracker = Make(server.url() + kContainerPath);
  tracker->TrackProductEvent("e", "");
  EXPECT_LT(ReleaseSeconds(*tracker), kFarLimitSeconds);
  EXPECT_TRUE(PostedEvents(server).empty());
  EXPECT_NE(Log(*tracker).find("CallJScriptFunct failed"), std::string::npos);
}

// The event is posted, but the page never acknowledges it, so the release waits out the whole
// five-second exit limit; 4.9 leaves a tenth of a second for timer rounding.
TEST_F(TrackerPage, PageThatNeverAcknowledgesDelaysTheExitByFiveSeconds) {
  ServiceTestServer server;
  ASSERT_TRUE(server.Start({"--analytics-page", "no-ack"}));
  auto tracker = Make(server.url() + kContainerPath, "", std::chrono::seconds(5));
  tracker->TrackProductEvent("e", "");
  const double seconds = ReleaseSeconds(*tracker);
  EXPECT_GE(seconds, 4.9);
  EXPECT_LT(seconds, kFarLimitSeconds);
  EXPECT_EQ(PostedEvents(server).size(), 1u);
}

// The page is held back for 30 seconds, longer than both five-second waits together, so the
// release ends after about 5 + 5 = 10 seconds (9.9 with margin) with no event posted.
TEST_F(TrackerPage, PageThatNeverLoadsEndsAfterBothWaits) {
  ServiceTestServer server;
  ASSERT_TRUE(server.Start({"--analytics-page", "hang", "--delay", "30"}));
  auto tracker = Make(server.url() + kContainerPath, "", std::chrono::seconds(5));
  tracker->TrackProductEvent("e", "");
  const double seconds = ReleaseSeconds(*tracker);
  EXPECT_GE(seconds, 9.9);
  EXPECT_LT(seconds, kFarLimitSeconds);
  EXPECT_TRUE(PostedEvents(server).empty());
}

// A local probe page reports which members window.external has and acknowledges at once; only
// PostJSMessage may be visible, with no getProperty and no __lwBridge global.
TEST_F(TrackerPage, ThePageSeesOnlyPostJsMessage) {
  const std::string page = scratch_ / "probe.html";
  std::ofstream(page) << R"(<!DOCTYPE html><html><head><script>
    function trackEvent(text) {
      var e = window.external;
      window.external.PostJSMessage('JS DEBUG: members=' + Object.keys(e).join(',') +
          ' getProperty=' + typeof e.getProperty + ' bridge=' + typeof window.__lwBridge);
      window.external.PostJSMessage('eventTracked');
      return 'probed';
    }
  </script></head><body></body></html>)";
  // A file URL loads the probe from disk, so no test server is started for this case.
  auto tracker = Make("file://" + page);
  // Acknowledged before the call returns: the call's answer is still logged before the exit.
  tracker->TrackProductEvent("e", "");
  EXPECT_LT(ReleaseSeconds(*tracker), kFarLimitSeconds);
  const std::string log = Log(*tracker);
  EXPECT_NE(log.find("JS DEBUG: members=PostJSMessage getProperty=undefined bridge=undefined"),
            std::string::npos)
      << log;
  // The string the page's trackEvent returns is logged on the line after "vaArgsRet:".
  EXPECT_NE(log.find("vaArgsRet:\nprobed"), std::string::npos) << log;
}

}  // namespace
}  // namespace launchweave::product
