// A TrackerPage for tests: "loads" after a delay on the main context (or never), answers
// trackEvent calls asynchronously as a page would, and records every text it was given.
#pragma once

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

#include "product/tracker_page.h"

namespace launchweave::product {

struct FakePageBehaviour {
  int load_delay_ms = 20;  // < 0: the document never completes
  bool has_track_event = true;
  bool acknowledges = true;
  bool throws = false;        // trackEvent throws
  std::string debug_message;  // posted with every call when not empty
};

// What the fake pages of one test saw, shared with the test.
struct FakePageRecord {
  std::vector<std::string> urls;
  std::vector<std::string> delivered;  // texts given to trackEvent, in order
  int pages_created = 0;
  int pages_destroyed = 0;
};

class FakeTrackerPage : public TrackerPage {
 public:
  FakeTrackerPage(FakePageBehaviour behaviour, TrackerPageEvents events,
                  std::shared_ptr<FakePageRecord> record)
      : behaviour_(std::move(behaviour)),
        events_(std::move(events)),
        record_(std::move(record)),
        alive_(std::make_shared<bool>(true)) {
    ++record_->pages_created;
  }
  ~FakeTrackerPage() override {
    *alive_ = false;
    ++record_->pages_destroyed;
  }

  void Load(const std::string& url) override {
    record_->urls.push_back(url);
    if (behaviour_.load_delay_ms < 0) return;
    Later(behaviour_.load_delay_ms, [this] { events_.on_loaded(); });
  }

  void CallTrackEvent(const std::string& text,
                      std::function<void(platform::HRESULT, const std::string&)> done) override {
    Later(0, [this, text, done] {
      if (!behaviour_.has_track_event) return done(platform::DISP_E_UNKNOWNNAME, "");
      if (behaviour_.throws) return done(platform::DISP_E_EXCEPTION, "");
      record_->delivered.push_back(text);
      if (!behaviour_.debug_message.empty()) events_.on_message(behaviour_.debug_message);
      // Like the real page: the acknowledgement arrives before the call's answer.
      if (behaviour_.acknowledges) events_.on_message("eventTracked");
      done(platform::S_OK, "queued");
    });
  }

 private:
  // Runs work on the main context after ms, unless the page is gone by then.
  void Later(int ms, std::function<void()> work) {
    struct Job {
      std::shared_ptr<bool> alive;
      std::function<void()> work;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(ms),
        [](gpointer data) -> gboolean {
          auto* job = static_cast<Job*>(data);
          if (*job->alive) job->work();
          return G_SOURCE_REMOVE;
        },
        new Job{alive_, std::move(work)}, [](gpointer data) { delete static_cast<Job*>(data); });
  }

  FakePageBehaviour behaviour_;
  TrackerPageEvents events_;
  std::shared_ptr<FakePageRecord> record_;
  std::shared_ptr<bool> alive_;
};

// A factory of fake pages that share one record.
inline TrackerPageFactory FakePageFactory(FakePageBehaviour behaviour,
                                          std::shared_ptr<FakePageRecord> record) {
  return [behaviour, record](bool, TrackerPageEvents events) -> std::unique_ptr<TrackerPage> {
    return std::make_unique<FakeTrackerPage>(behaviour, std::move(events), record);
  };
}

}  // namespace launchweave::product
