// The product-analytics tracker: events are not sent by the installer's own HTTP code but handed
// to a hidden web page, the product-analytics page, whose trackEvent(text) sends them and
// acknowledges each with window.external.PostJSMessage("eventTracked").
//
//   Initialize         once, at start: the system profile and productanalytics.ini
//   TrackProductEvent  per event (any thread): checks the data, builds the trackData, queues it
//   TrackEventData     queues a finished text; the first call starts the page task
//   ReleaseTrackEvent  at exit (UI thread): lets the task load and drain, 10 seconds at most
//
// The page task runs on the UI thread's GLib main context, as GTK wants: it loads the page, and
// once the document has completed it wakes at least every 100 ms and hands the page at most one
// queued event per wake-up. Producers never block: queuing is a list append under a lock, and the
// first start is made once however many event threads arrive together. At exit the task keeps
// delivering until the queue is empty and every delivered event is acknowledged, or until 5
// seconds have passed since it saw the exit request. The exit waits for the task twice, up to 5
// seconds each time: a page still loading (seconds on a busy machine) has up to 10 seconds to
// complete and take the events queued just before the exit; one that never completes is given
// up after 10.
//
// Thread safety: Initialize, ReleaseTrackEvent and destruction on the UI thread (the thread that
// runs the default main context); TrackProductEvent and TrackEventData from any thread.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "product/system_profile.h"
#include "product/tracker_log.h"
#include "product/tracker_page.h"
#include "product/tracker_settings.h"

namespace launchweave::product {

// Results of the tracker's entry points.
inline constexpr int kTrackOk = 0;
inline constexpr int kTrackAlreadyInitialised = 1;
inline constexpr int kTrackNotInitialised = 200;
inline constexpr int kTrackBadInput = 201;

inline constexpr char kEventTrackedMessage[] = "eventTracked";
inline constexpr char kJsDebugPrefix[] = "JS DEBUG: ";
inline constexpr char kContainerPath[] = "/static/ipm/product-analytics/index.html";

struct TrackerOptions {
  // The hidden page; default: the never-shown WebKit view.
  TrackerPageFactory page_factory;
  // Where productanalytics.ini is looked for, the first readable one wins; default: beside the
  // running program, then <common application data>/Aldmere/ProductAnalytics.
  std::vector<std::string> ini_paths;
  // Folder of the tracker log; default: the temporary folder.
  std::string log_folder;
  // Machine facts of the profile; default: ReadProfileFacts().
  std::function<ProfileFacts()> profile_facts;
  // The page when the ini names none; default: the service base URL + kContainerPath.
  std::string default_container;
  // Each of the exit's two waits for the task; 5 seconds as designed, shorter in tests.
  std::chrono::milliseconds exit_limit{5000};
};

class ProductTracker {
 public:
  explicit ProductTracker(TrackerOptions options = {});
  ~ProductTracker();
  ProductTracker(const ProductTracker&) = delete;
  ProductTracker& operator=(const ProductTracker&) = delete;

  // 0 success, 1 already initialised, 201 no configuration.
  int Initialize(const TrackerConfiguration* configuration);
  // 0, 200 not initialised, 201 empty event name or bad event data.
  int TrackProductEvent(const std::string& event, const std::string& event_data);
  // Queues the text; the first call also hands the page task to the UI thread's main context
  // (which cannot refuse it, so this always answers 0).
  int TrackEventData(const std::string& page_url, const std::string& track_data);
  void ReleaseTrackEvent();

  TrackerLog& log() { return log_; }
  TrackerSettings settings() const;
  bool initialized() const;
  size_t queued() const;

 private:
  struct Task;

  void StartTask();
  void WakeTask();

  TrackerOptions options_;
  TrackerLog log_;

  mutable std::mutex state_mutex_;  // product name, profile, settings
  std::string product_name_;
  std::optional<SystemProfile> profile_;
  TrackerSettings settings_;

  std::once_flag start_once_;
  mutable std::mutex queue_mutex_;  // the queue and the task's start data
  std::deque<std::string> queue_;
  std::string page_url_;
  bool alerting_ = false;
  bool started_ = false;
  bool released_ = false;
  unsigned idle_source_ = 0;

  std::unique_ptr<Task> task_;  // UI thread only
};

// Runs the UI thread's default main context for the given time, so the hidden page keeps
// working while the caller waits (the closing event's pause).
void PumpMainContext(std::chrono::milliseconds duration);
// Runs it until done() or the limit; true when done() became true.
bool PumpMainContextUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace launchweave::product
