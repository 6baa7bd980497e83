#include "product/product_tracker.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>

#include "platform/file_read.h"
#include "platform/process.h"
#include "platform/state_root.h"
#include "product/tracker_view.h"
#include "services/service_client.h"

namespace launchweave::product {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kWakeMs = 100;
// After the exit request the queue is drained with shorter waits, still one event per wake-up.
constexpr unsigned kDrainWakeMs = 10;
constexpr auto kDrainLimit = std::chrono::milliseconds(5000);

std::vector<std::string> DefaultIniPaths() {
  const std::filesystem::path exe = platform::ExecutablePath();
  return {
      (exe.parent_path() / kIniFileName).string(),
      (platform::CommonAppDataFolder() / "Aldmere" / "ProductAnalytics" / kIniFileName).string()};
}

std::string HresultCode(platform::HRESULT hr) { return std::to_string(static_cast<uint32_t>(hr)); }

}  // namespace

// The page task: lives on the UI thread from its launch until it ends or the release ends it.
struct ProductTracker::Task {
  ProductTracker* owner = nullptr;
  std::unique_ptr<TrackerPage> page;
  bool loaded = false;
  bool exit_requested = false;
  std::optional<Clock::time_point> exit_time;
  int pending_acks = 0;
  // Calls whose answer has not come back: the page may acknowledge before its call returns, and
  // the call's outcome still belongs in the log.
  int pending_calls = 0;
  guint timer = 0;
  bool ended = false;

  ~Task() {
    if (timer != 0) g_source_remove(timer);
  }

  void Schedule(unsigned interval_ms) {
    if (timer != 0) g_source_remove(timer);
    timer = g_timeout_add(interval_ms, &Task::OnWake, this);
  }

  static gboolean OnWake(gpointer data) {
    auto* task = static_cast<Task*>(data);
    task->timer = 0;
    task->Wake();
    return G_SOURCE_REMOVE;
  }

  // One wake-up of the event loop.
  void Wake() {
    if (ended) return;
    // Until the document has completed nothing is delivered; the exit waits outside.
    if (!loaded) {
      Schedule(kWakeMs);
      return;
    }
    bool running = true;
    std::optional<std::string> text;
    {
      std::lock_guard lock(owner->queue_mutex_);
      if (exit_requested) {
        if (!exit_time) exit_time = Clock::now();
        if (Clock::now() - *exit_time > kDrainLimit ||
            (owner->queue_.empty() && pending_acks == 0 && pending_calls == 0)) {
          running = false;
        }
      }
      if (running && !owner->queue_.empty()) {
        text = std::move(owner->queue_.front());
        owner->queue_.pop_front();
      }
    }
    if (text) Deliver(*text);
    if (!running) {
      End();
      return;
    }
    Schedule(exit_requested ? kDrainWakeMs : kWakeMs);
  }

  void Deliver(const std::string& text) {
    TrackerLog& log = owner->log_;
    log.Trace("Before Calling trackEvent");
    log.Trace("vaArgs:\n%s", text.c_str());
    log.Trace("calling JS '%s' begins", "trackEvent");
    // Counted before the answer: the page may acknowledge before its call has returned.
    ++pending_acks;
    ++pending_calls;
    page->CallTrackEvent(text, [this](platform::HRESULT hr, const std::string& returned) {
      --pending_calls;
      TrackerLog& log = owner->log_;
      if (platform::Succeeded(hr)) {
        log.Trace("calling JS '%s' success", "trackEvent");
      } else {
        log.Error("calling JS '%s' failed, errorCode: %s.", "trackEvent", HresultCode(hr).c_str());
      }
      log.Trace("calling JS '%s' ends", "trackEvent");
      if (platform::Succeeded(hr)) {
        if (!returned.empty()) log.Trace("vaArgsRet:\n%s", returned.c_str());
      } else {
        log.Error("CallJScriptFunct failed, errorCode: %s.", HresultCode(hr).c_str());
        pending_acks = std::max(0, pending_acks - 1);
      }
      log.Trace("After Calling trackEvent");
    });
  }

  void OnLoaded() {
    owner->log_.Trace("OnDocumentComplete");
    loaded = true;
  }

  void OnMessage(const std::string& message) {
    if (message == kEventTrackedMessage) {
      // A page that acknowledges twice must not make the exit wait for ever.
      pending_acks = std::max(0, pending_acks - 1);
    } else if (message.compare(0, sizeof(kJsDebugPrefix) - 1, kJsDebugPrefix) == 0) {
      owner->log_.Verbatim(kLogTrace, message);
    }
  }

  void RequestExit() {
    exit_requested = true;
    if (loaded) Schedule(0);
  }

  void End() {
    if (ended) return;
    ended = true;
    if (timer != 0) {
      g_source_remove(timer);
      timer = 0;
    }
    page.reset();
    owner->log_.Trace("LaunchTrackTask end");
  }
};

ProductTracker::ProductTracker(TrackerOptions options)
    : options_(std::move(options)), log_(options_.log_folder) {
  if (!options_.page_factory) options_.page_factory = CreateHiddenTrackerView;
  if (options_.ini_paths.empty()) options_.ini_paths = DefaultIniPaths();
  if (!options_.profile_facts) options_.profile_facts = ReadProfileFacts;
}

ProductTracker::~ProductTracker() {
  unsigned idle = 0;
  {
    std::lock_guard lock(queue_mutex_);
    released_ = true;
    idle = std::exchange(idle_source_, 0);
  }
  if (idle != 0) g_source_remove(idle);
  task_.reset();
}

int ProductTracker::Initialize(const TrackerConfiguration* configuration) {
  {
    std::lock_guard lock(state_mutex_);
    if (!product_name_.empty()) return kTrackAlreadyInitialised;
  }
  if (configuration == nullptr) return kTrackBadInput;
  SystemProfile profile = BuildSystemProfile(*configuration, options_.profile_facts());
  TrackerSettings settings;
  settings.online_container = options_.default_container.empty()
                                  ? services::ServiceBaseUrl() + kContainerPath
                                  : options_.default_container;
  for (const std::string& path : options_.ini_paths) {
    std::string bytes;
    if (!platform::ReadWholeFile(path, &bytes)) continue;
    ApplyIniSettings(bytes, &settings);
    break;
  }
  {
    std::lock_guard lock(state_mutex_);
    product_name_ = "Quillmap";
    profile_ = std::move(profile);
    settings_ = settings;
  }
  log_.set_enabled(settings.logging_enabled);
  log_.set_threshold(kLogError);
  log_.Trace("Call initialize");
  return kTrackOk;
}

TrackerSettings ProductTracker::settings() const {
  std::lock_guard lock(state_mutex_);
  return settings_;
}

bool ProductTracker::initialized() const {
  std::lock_guard lock(state_mutex_);
  return !product_name_.empty();
}

size_t ProductTracker::queued() const {
  std::lock_guard lock(queue_mutex_);
  return queue_.size();
}

int ProductTracker::TrackProductEvent(const std::string& event, const std::string& event_data) {
  std::string product_name;
  std::string track_data;
  std::string summary;
  TrackerSettings settings;
  {
    std::lock_guard lock(state_mutex_);
    if (product_name_.empty() || !profile_) return kTrackNotInitialised;
    if (event.empty()) return kTrackBadInput;
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!SplitEventData(event_data, &pairs)) {
      log_.Error("Invalid eventData pattern: %s", event_data.c_str());
      return kTrackBadInput;
    }
    product_name = product_name_;
    settings = settings_;
    track_data = BuildTrackData(*profile_, settings, product_name, event, event_data);
    if (log_.enabled()) summary = SummariseCoreData(*profile_, settings, product_name);
  }
  const int result = TrackEventData(settings.online_container, track_data);
  if (result == kTrackOk && log_.enabled()) {
    std::string line = event + ":" + summary;
    if (!event_data.empty()) line += "|" + event_data;
    log_.Trace("trackData:\n %s", line.c_str());
  }
  return result;
}

int ProductTracker::TrackEventData(const std::string& page_url, const std::string& track_data) {
  log_.Trace("Call trackEventData");
  std::call_once(start_once_, [&] {
    const bool alerting = settings().alerting_enabled;
    std::lock_guard lock(queue_mutex_);
    if (released_) return;
    page_url_ = page_url;
    alerting_ = alerting;
    started_ = true;
    // The task belongs to the UI thread: it starts when that thread's main context runs next.
    idle_source_ = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<ProductTracker*>(data)->StartTask();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  });
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(track_data);
  return kTrackOk;
}

void ProductTracker::StartTask() {
  std::string url;
  bool alerting = false;
  {
    std::lock_guard lock(queue_mutex_);
    idle_source_ = 0;
    url = page_url_;
    alerting = alerting_;
  }
  log_.Trace("Call LaunchTrackTask");
  task_ = std::make_unique<Task>();
  task_->owner = this;
  Task* task = task_.get();
  TrackerPageEvents events;
  events.on_loaded = [task] { task->OnLoaded(); };
  events.on_message = [task](const std::string& message) { task->OnMessage(message); };
  events.on_alert = [this](const std::string& text) { log_.Error("Page alert: %s", text.c_str()); };
  task->page = options_.page_factory(alerting, std::move(events));
  if (!task->page) {
    log_.Error("New TrackerHTMLDialog failed, errorCode: %u.", 0u);
    task->ended = true;
    return;
  }
  task->page->Load(url);
  task->Schedule(kWakeMs);
}

void ProductTracker::ReleaseTrackEvent() {
  log_.Trace("release start");
  bool was_initialised = false;
  {
    std::lock_guard lock(state_mutex_);
    was_initialised = !product_name_.empty();
    if (was_initialised) {
      product_name_.clear();
      profile_.reset();
    }
  }
  if (was_initialised) {
    log_.Trace("Call releaseTrackEvent");
    bool started = false;
    {
      std::lock_guard lock(queue_mutex_);
      started = started_;
    }
    if (started) {
      // The task may not have been launched yet: the wait below runs the main context, which
      // launches it, and the exit request reaches it as soon as it exists.
      auto done = [this] {
        if (task_ && !task_->exit_requested) task_->RequestExit();
        return task_ && task_->ended;
      };
      // Two waits of the limit, as for a thread (its exit acknowledgement, then the thread
      // itself), so one of twice the limit: a page still loading has the rest to load and deliver.
      PumpMainContextUntil(done, 2 * options_.exit_limit);
      // Past it the task is ended here: its page goes, undelivered events are lost.
      unsigned idle = 0;
      {
        std::lock_guard lock(queue_mutex_);
        released_ = true;
        idle = std::exchange(idle_source_, 0);
      }
      if (idle != 0) g_source_remove(idle);
      if (task_) task_->End();
    }
    log_.Trace("releaseTrackEvent end");
  }
  {
    std::lock_guard lock(queue_mutex_);
    released_ = true;
  }
  log_.Trace("release end");
}

void PumpMainContext(std::chrono::milliseconds duration) {
  PumpMainContextUntil([] { return false; }, duration);
}

bool PumpMainContextUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  GMainContext* context = g_main_context_default();
  const auto deadline = Clock::now() + limit;
  // A steady tick, so the wait notices the deadline even when nothing else happens.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool finished = done();
  while (!finished && Clock::now() < deadline) {
    g_main_context_iteration(context, TRUE);
    finished = done();
  }
  g_source_remove(tick);
  return finished;
}

}  // namespace launchweave::product
