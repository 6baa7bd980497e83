/*
 * Exercises ProductTracker end to end against a fake page: each fixture test calls Make with a
 * FakePageBehaviour (load delay, acknowledgement, missing trackEvent, debug message), initialises
 * with Config, queues events with TrackProductEvent and ends with ReleaseTrackEvent. It then
 * checks what the fake recorded in the shared FakePageRecord, how long the release blocked and
 * what reached the log file. ScratchDir gives each test its own temporary folder, which holds the
 * ini the tracker reads and the log it writes and is removed with the fixture. The TrackerLog
 * tests check the file name, the line layout and that a link at the log path is not written
 * through.
 */
#include "product/product_tracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "product/tracker_page_fake.h"

namespace launchweave::product {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Owns a fresh temporary folder for one test; everything the tracker reads or writes here lives
// inside it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "lw-tracker-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so the pattern must be a writable buffer; the result
    // is the folder it created.
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class Tracker : public ::testing::Test {
 protected:
  // Builds a tracker whose page comes from the fake factory writing into record_. The ini is
  // written only when text is given, so the default leaves its listed path absent and the tracker
  // runs with no ini. Profile facts are empty defaults, so nothing is read from the machine, and
  // exit_limit bounds each wait of the release.
  std::unique_ptr<ProductTracker> Make(
      FakePageBehaviour behaviour, const std::string& ini = "",
      std::chrono::milliseconds exit_limit = std::chrono::milliseconds(5000)) {
    TrackerOptions options;
    options.page_factory = FakePageFactory(behaviour, record_);
    options.log_folder = dir_.path().string();
    const fs::path ini_path = dir_.path() / "productanalytics.ini";
    if (!ini.empty()) std::ofstream(ini_path) << ini;
    options.ini_paths = {ini_path.string()};
    options.profile_facts = [] { return ProfileFacts{}; };
    options.default_container = "https://analytics.example/static/ipm/product-analytics/index.html";
    options.exit_limit = exit_limit;
    return std::make_unique<ProductTracker>(options);
  }

  static TrackerConfiguration Config() {
    TrackerConfiguration c;
    c.product_name = "Quillmap";
    c.app_name = "Quillmap Windows";
    return c;
  }

  std::string Log(ProductTracker& tracker) {
    // Reads the whole current log file; a missing file gives an empty string.
    std::ifstream in(tracker.log().CurrentPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Releases the tracker and returns how long that took.
  static double ReleaseSeconds(ProductTracker& tracker) {
    const auto start = Clock::now();
    tracker.ReleaseTrackEvent();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  ScratchDir dir_;
  // Shared with the fake factory, so the test still sees what was delivered and how many pages
  // were made and destroyed after the release.
  std::shared_ptr<FakePageRecord> record_ = std::make_shared<FakePageRecord>();
};

TEST_F(Tracker, ResultCodes) {
  // Order matters: tracking before Initialize reports not initialised, a null configuration is bad
  // input, and a second Initialize is refused.
  auto tracker = Make({}, "LOGGING_ENABLED=true");
  EXPECT_EQ(tracker->TrackProductEvent("install.start", ""), kTrackNotInitialised);
  EXPECT_EQ(tracker->Initialize(nullptr), kTrackBadInput);
  TrackerConfiguration config = Config();
  EXPECT_EQ(tracker->Initialize(&config), kTrackOk);
  EXPECT_EQ(tracker->Initialize(&config), kTrackAlreadyInitialised);
  EXPECT_EQ(tracker->TrackProductEvent("", "a=1"), kTrackBadInput);
  // Each of these breaks the rule of one "=" with two non-empty parts in some piece; each must be
  // refused and logged with its exact text on its own ERROR line.
  for (const char* bad : {"a=", "=1", "a", "a=1|b", "|=|", "a==1"}) {
    EXPECT_EQ(tracker->TrackProductEvent("e", bad), kTrackBadInput) << bad;
    EXPECT_NE(Log(*tracker).find(std::string("ERROR] Invalid eventData pattern: ") + bad + "\n"),
              std::string::npos)
        << bad;
  }
  EXPECT_EQ(tracker->queued(), 0u);  // nothing bad was queued
  // Empty pieces between "|" are dropped, so "a=1||b=2" is two valid pairs and gets queued.
  EXPECT_EQ(tracker->TrackProductEvent("e", "a=1||b=2"), kTrackOk);
  EXPECT_EQ(tracker->queued(), 1u);
  tracker->ReleaseTrackEvent();
  // After the release the tracker is back to uninitialised.
  EXPECT_EQ(tracker->TrackProductEvent("e", ""), kTrackNotInitialised);
}

TEST_F(Tracker, EventsQueuedBeforeTheLoadArriveInOrder) {
  // The page finishes loading 300 ms after creation, so all five events wait in the queue and must
  // go out in the order queued once it loads.
  auto tracker = Make({.load_delay_ms = 300});
  TrackerConfiguration config = Config();
  tracker->Initialize(&config);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(tracker->TrackProductEvent("event." + std::to_string(i), "n=" + std::to_string(i)),
              kTrackOk);
  }
  EXPECT_LT(ReleaseSeconds(*tracker), 4.0);  // the queue empties well within the limit
  ASSERT_EQ(record_->delivered.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(record_->delivered[i].find("\"eventName\":\"event." + std::to_string(i) + "\""),
              std::string::npos);
  }
  // Exactly one page is created, at the default container, and the release destroys it.
  EXPECT_EQ(record_->urls,
            std::vector<std::string>{
                "https://analytics.example/static/ipm/product-analytics/index.html"});
  EXPECT_EQ(record_->pages_created, 1);
  EXPECT_EQ(record_->pages_destroyed, 1);
}

TEST_F(Tracker, APageThatNeverAcknowledgesHoldsTheExitForFiveSeconds) {
  // Each event is handed to the page but never acknowledged, so the release waits out the full
  // 5000 ms limit; the upper bound leaves 2 s of slack for a slow machine.
  auto tracker = Make({.acknowledges = false});
  TrackerConfiguration config = Config();
  tracker->Initialize(&config);
  tracker->TrackProductEvent("e", "");
  const double seconds = ReleaseSeconds(*tracker);
  EXPECT_GE(seconds, 4.9);
  EXPECT_LT(seconds, 5.0 + 2.0);
  EXPECT_EQ(record_->delivered.size(), 1u);
  EXPECT_EQ(record_->pages_destroyed, 1);
}

TEST_F(Tracker, APageThatNeverLoadsIsGivenUpAfterBothWaits) {
  // A load that never completes under a 1500 ms limit: the release waits twice, so it takes about
  // 3 s, delivers nothing and still destroys the page.
  auto tracker = Make({.load_delay_ms = -1}, "", std::chrono::milliseconds(1500));
  TrackerConfiguration config = Config();
  tracker->Initialize(&config);
  tracker->TrackProductEvent("e", "");
  const double seconds = ReleaseSeconds(*tracker);
  EXPECT_GE(seconds, 2.9);
  EXPECT_LT(seconds, 3.0 + 2.0);
  EXPECT_TRUE(record_->delivered.empty());
  EXPECT_EQ(record_->pages_destroyed, 1);
}

// A busy machine: the page starts loading only for the last event, queued just before the exit,
// and completes after the first wait has ended. The second wait still delivers it.
TEST_F(Tracker, APageThatCompletesDuringTheSecondWaitTakesTheLastEvent) {
  // Load at 1500 ms against a 1000 ms limit: the first wait ends at 1 s with the page unloaded,
  // and the load lands at 1.5 s inside the second wait, which lasts until 2 s.
  auto tracker = Make({.load_delay_ms = 1500}, "", std::chrono::milliseconds(1000));
  TrackerConfiguration config = Config();
  tracker->Initialize(&config);
  tracker->TrackProductEvent("install.completed", "install.completed=CNX");
  tracker->ReleaseTrackEvent();
  ASSERT_EQ(record_->delivered.size(), 1u);
  EXPECT_NE(record_->delivered[0].find("\"eventName\":\"install.completed\""), std::string::npos);
}

TEST_F(Tracker, APageWithoutTrackEventDropsTheEvents) {
  // The page lacks trackEvent, so each call into it fails and is logged once; the release must
  // still finish rather than wait for acknowledgements that cannot come.
  auto tracker = Make({.has_track_event = false}, "LOGGING_ENABLED=true");
  TrackerConfiguration config = Config();
  tracker->Initialize(&config);
  tracker->TrackProductEvent("a", "");
  tracker->TrackProductEvent("b", "");
  EXPECT_LT(ReleaseSeconds(*tracker), 4.0);
  const std::string log = Log(*tracker);
  size_t failures = 0;
  // Counts occurrences by restarting each search one past the last hit: two events, two failed
  // calls.
  for (size_t at = 0;
       (at = log.find("CallJScriptFunct failed, errorCode: 2147614726.", at)) != std::string::npos;
       ++at) {
    ++failures;
  }
  EXPECT_EQ(failures, 2u) << log;
  EXPECT_NE(log.find("LaunchTrackTask end"), std::string::npos);
}

TEST_F(Tracker, NoPageAtAll) {
  TrackerOptions options;
  // A factory that returns no page: the event is still accepted, the failure is logged, and the
  // release returns at once since there is no page to wait for.
  options.page_factory = [](bool, TrackerPageEvents) { return std::unique_ptr<TrackerPage>(); };
  options.log_folder = dir_.path().string();
  std::ofstream(dir_.path() / "productanalytics.ini") << "LOGGING_ENABLED=true";
  options.ini_paths = {(dir_.path() / "productanalytics.ini").string()};
  options.profile_facts = [] { return ProfileFacts{}; };
  ProductTracker tracker(options);
  TrackerConfiguration config = Config();
  tracker.Initialize(&config);
  EXPECT_EQ(tracker.TrackProductEvent("e", ""), kTrackOk);
  EXPECT_LT(ReleaseSeconds(tracker), 1.0);
  EXPECT_NE(Log(tracker).find("ERROR] New TrackerHTMLDialog failed"), std::string::npos);
}

// 8 threads of 4 events each, 32 in all, race on the first use of the tracker; only one page may
// be created, and each thread's events must arrive in the order that thread queued them.
TEST_F(Tracker, FirstUseFromManyThreadsAtOnce) {
  auto tracker = Make({});
  TrackerConfiguration config = Config();
  tracker->Initialize(&config);
  constexpr int kThreads = 8;
  constexpr int kEach = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        tracker->TrackProductEvent("t" + std::to_string(t), "i=" + std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Draining 200 events takes more than the 5 seconds of the exit; let the page work first.
  PumpMainContextUntil([&] { return record_->delivered.size() == kThreads * kEach; },
                       std::chrono::seconds(60));
  // The release runs only after all 32 events have been delivered while the context was pumped, so
  // the exit limit plays no part here.
  tracker->ReleaseTrackEvent();
  EXPECT_EQ(record_->pages_created, 1);
  ASSERT_EQ(record_->delivered.size(), static_cast<size_t>(kThreads * kEach));
  // Each thread's events keep their order.
  for (int t = 0; t < kThreads; ++t) {
    // next counts thread t's events seen so far, and each one found must carry i equal to that
    // count: 0, then 1, 2, 3.
    int next = 0;
    for (const std::string& text : record_->delivered) {
      if (text.find("\"eventName\":\"t" + std::to_string(t) + "\"") == std::string::npos) continue;
      EXPECT_NE(text.find("\"i\":\"" + std::to_string(next) + "\""), std::string::npos);
      ++next;
    }
    EXPECT_EQ(next, kEach);
  }
}

TEST_F(Tracker, PageDebugMessagesGoToTheLog) {
  // Only text starting with the upper-case "JS DEBUG:" is logged, and its "%s %n" must come out as
  // it stands rather than be taken as a format.
  for (const char* message : {"JS DEBUG: hello | %s %n", "js debug: quiet"}) {
    // Make hands the current record_ to the factory, so a fresh record per message keeps the two
    // runs apart.
    record_ = std::make_shared<FakePageRecord>();
    auto tracker = Make({.debug_message = message}, "LOGGING_ENABLED=TRUE");
    TrackerConfiguration config = Config();
    tracker->Initialize(&config);
    tracker->TrackProductEvent("e", "");
    tracker->ReleaseTrackEvent();
    const bool logged =
        Log(*tracker).find(std::string("TRACE] ") + message + "\n") != std::string::npos;
    // Logged exactly when the message starts with 'J', the upper-case one.
    EXPECT_EQ(logged, message[0] == 'J') << message;
  }
}

TEST_F(Tracker, LogFollowsTheIniAndTheThreshold) {
  {
    // With no ini at all, logging stays off and no log file is created.
    auto quiet = Make({});
    TrackerConfiguration config = Config();
    quiet->Initialize(&config);
    quiet->ReleaseTrackEvent();
    EXPECT_FALSE(fs::exists(quiet->log().CurrentPath()));
  }
  auto tracker = Make({}, "LOGGING_ENABLED=true\nTRACKING_ENVIRONMENT=Staging\n");
  // Written before Initialize has read the ini, so it must not appear even though the ini enables
  // logging.
  tracker->log().Trace("before initialise");  // threshold 0: nothing yet
  TrackerConfiguration config = Config();
  tracker->Initialize(&config);
  // The environment from the ini is stored lower-cased: "Staging" becomes "staging".
  EXPECT_EQ(tracker->settings().environment, "staging");
  tracker->TrackProductEvent("install.start", "k=v");
  tracker->ReleaseTrackEvent();
  const std::string log = Log(*tracker);
  EXPECT_EQ(log.find("before initialise"), std::string::npos);
  EXPECT_NE(log.find("TRACE] Call initialize\n"), std::string::npos);
  EXPECT_NE(log.find("TRACE] trackData:\n install.start:productId=Quillmap|"), std::string::npos);
  EXPECT_NE(log.find("|trackingEnvironment=staging|k=v\n"), std::string::npos);
  // Milestones of the initialise, track and release steps; every one must appear in the log.
  for (const char* line : {"Call trackEventData", "Call LaunchTrackTask", "OnDocumentComplete",
                           "Before Calling trackEvent", "calling JS 'trackEvent' begins",
                           "calling JS 'trackEvent' success", "vaArgsRet:\nqueued",
                           "After Calling trackEvent", "release start", "Call releaseTrackEvent",
                           "LaunchTrackTask end", "releaseTrackEvent end", "release end"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_NE(log.find("\"trackingEnvironment\":\"staging\""), std::string::npos);
}

TEST(TrackerLog, NameAndLineFormat) {
  // std::tm months count from 0, so tm_mon 2 is March, and the file name is day, month, year:
  // 07032024.
  std::tm utc{};
  utc.tm_year = 2024 - 1900;
  utc.tm_mon = 2;
  utc.tm_mday = 7;
  utc.tm_hour = 9;
  utc.tm_min = 5;
  utc.tm_sec = 3;
  EXPECT_EQ(TrackerLog::FileNameFor(utc), "productanalytics_07032024.log");
  // The number before the level is right-aligned in three columns: 7 becomes "  7", while 123
  // fills them.
  EXPECT_EQ(TrackerLog::LineFor(utc, 7, kLogTrace, "hello"),
            "[20240307 09:05:03   7 TRACE] hello\n");
  EXPECT_EQ(TrackerLog::LineFor(utc, 123, kLogError, "x"), "[20240307 09:05:03 123 ERROR] x\n");
}

TEST_F(Tracker, TheLogIsNeverWrittenThroughALink) {
  // A link at the log path points at another, empty file; after a write attempt that file must
  // still be empty.
  TrackerLog log(dir_.path().string());
  log.set_enabled(true);
  log.set_threshold(kLogError);
  const fs::path target = dir_.path() / "elsewhere";
  std::ofstream(target) << "";
  fs::create_symlink(target, log.CurrentPath());
  log.Trace("through the link");
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(Tracker, TheFirstReadableIniWins) {
  TrackerOptions options;
  options.page_factory = FakePageFactory({}, record_);
  options.log_folder = dir_.path().string();
  std::ofstream(dir_.path() / "second.ini") << "TRACKING_ENVIRONMENT=second";
  // The first listed ini does not exist, so the second one supplies the settings.
  options.ini_paths = {(dir_.path() / "missing.ini").string(),
                       (dir_.path() / "second.ini").string()};
  options.profile_facts = [] { return ProfileFacts{}; };
  ProductTracker tracker(options);
  TrackerConfiguration config = Config();
  tracker.Initialize(&config);
  EXPECT_EQ(tracker.settings().environment, "second");
}

}  // namespace
}  // namespace launchweave::product
