/*
 * Sends page-function calls to the page as stream events and completes each call when the page
 * acknowledges it. Begin, on any thread, converts the arguments to JSON, registers a CallState
 * under a fresh call number and appends the event to the mutex-guarded outbox. Drain moves the
 * outbox onto the UI thread, where Deliver routes each event by session: to the stream through
 * Send, into queued while the page is blocked or not yet connected, or straight to
 * RPC_E_DISCONNECTED. Finish records a result and wakes waiters; Close fails every registered
 * call. Sessions are touched only on the UI thread, without the lock.
 */
#include "htmlui/page_channel.h"

#include <utility>

namespace launchweave::htmlui {

using platform::HRESULT;

namespace {

// The handle the native side keeps for a page function.
class PageFunction : public platform::ScriptFunction {
 public:
  // The weak_ptr means a handle held by native code does not keep the channel alive. Once the
  // channel is gone, Begin answers RPC_E_DISCONNECTED.
  PageFunction(std::weak_ptr<PageChannel> channel, std::string page, int64_t number)
      : channel_(std::move(channel)), page_(std::move(page)), number_(number) {}

  HRESULT Invoke(const platform::DispParams& params) override { return Begin(params).Wait(); }

  platform::ScriptCall Begin(const platform::DispParams& params) override {
    auto channel = channel_.lock();
    if (channel == nullptr) return platform::ScriptCall(platform::RPC_E_DISCONNECTED);
    return channel->Begin(page_, number_, params);
  }

  const std::weak_ptr<PageChannel>& channel() const { return channel_; }
  const std::string& page() const { return page_; }
  int64_t number() const { return number_; }

 private:
  std::weak_ptr<PageChannel> channel_;
  std::string page_;
  int64_t number_;
};

// Frames one stream event, e.g. {"call":1} becomes "data: {"call":1}" followed by a blank line.
std::string StreamText(const std::string& event) { return "data: " + event + "\n\n"; }

}  // namespace

PageChannel::PageChannel(GMainContext* ui_context)
    : ui_context_(platform::RefContext(ui_context)) {}

PageChannel::~PageChannel() { Close(); }

std::shared_ptr<platform::ScriptFunction> PageChannel::FunctionFor(const std::string& page,
                                                                   int64_t number) {
  return std::make_shared<PageFunction>(weak_from_this(), page, number);
}

std::optional<int64_t> PageChannel::NumberOf(const platform::ScriptFunction& function,
                                             const std::string& page) {
  const auto* handle = dynamic_cast<const PageFunction*>(&function);
  // Only handles made by FunctionFor on this channel for the same page map back to a number. A
  // foreign ScriptFunction, or one from another page or channel, gives nullopt.
  if (handle == nullptr || handle->page() != page || handle->channel().lock().get() != this) {
    return std::nullopt;
  }
  return handle->number();
}

HRESULT PageChannel::Call(const std::string& page, int64_t number,
                          const platform::DispParams& params) {
  return Begin(page, number, params).Wait();
}

platform::ScriptCall PageChannel::Begin(const std::string& page, int64_t number,
                                        const platform::DispParams& params) {
  nlohmann::json args = nlohmann::json::array();
  // The arguments are converted before the lock is taken.
  for (const platform::Variant& arg : params.args) args.push_back(VariantToJson(arg, page, this));

  auto state = std::make_shared<CallState>();
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return platform::ScriptCall(platform::RPC_E_DISCONNECTED);
    // Call numbers start at 1 and increase, so the maps order events by start.
    const uint64_t call = next_call_++;
    calls_[call] = state;
    const nlohmann::json event = {{"call", call}, {"fn", number}, {"args", std::move(args)}};
    outbox_.push_back(Outgoing{page, call, ToWireText(event)});
    // Only the Begin that finds no drain pending schedules one. The others ride on it, since Drain
    // takes the whole outbox.
    schedule = !std::exchange(drain_scheduled_, true);
  }

  // On the UI thread the outbox is drained at once and S_OK is answered. The CallState stays
  // registered until the page acknowledges, but nothing waits on it.
  if (g_main_context_is_owner(ui_context_.get())) {
    // The page may be blocked in a call to us right now: deliver without waiting.
    Drain();
    return platform::ScriptCall(platform::S_OK);
  }
  if (schedule) {
    // A source of the UI context, never g_main_context_invoke: that would run the delivery on
    // this thread whenever the UI loop is not running.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // The idle source owns a heap shared_ptr, keeping the channel alive until the callback runs.
    // The destroy notify frees it whether or not the source ran.
    auto* owner = new std::shared_ptr<PageChannel>(shared_from_this());
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<PageChannel>*>(data))->Drain();
          return G_SOURCE_REMOVE;
        },
        owner, [](gpointer data) { delete static_cast<std::shared_ptr<PageChannel>*>(data); });
    g_source_attach(source, ui_context_.get());
    g_source_unref(source);
  }
  // The returned call waits on finished_ under the channel's mutex until Finish or Close marks
  // this state done, and holds the channel for the wait.
  return platform::ScriptCall([self = shared_from_this(), state]() {
    std::unique_lock lock(self->mutex_);
    self->finished_.wait(lock, [&] { return state->done; });
    return state->hr;
  });
}

void PageChannel::Drain() {
  std::deque<Outgoing> batch;
  {
    std::lock_guard lock(mutex_);
    // Swapping out the whole outbox and clearing the flag under the lock lets a Begin during
    // delivery schedule a fresh drain. Delivery runs unlocked because Finish takes the lock.
    batch.swap(outbox_);
    drain_scheduled_ = false;
  }
  for (Outgoing& item : batch) Deliver(item.page, item.call, std::move(item.event));
}

void PageChannel::Deliver(const std::string& page, uint64_t call, std::string event) {
  const auto it = sessions_.find(page);
  // A page never touched, or one marked gone, fails the call at once.
  if (it == sessions_.end() || it->second.gone) {
    Finish(call, platform::RPC_E_DISCONNECTED);
    return;
  }
  Session& session = it->second;
  if (session.blocked > 0) {
    session.queued.emplace(call, std::move(event));
    // A copy: answering the page may end the block and with it the stored function.
    if (auto ready = session.ready) ready();
  } else if (session.sink) {
    Send(session, call, event);
  } else {
    session.queued.emplace(call, std::move(event));
  }
}

void PageChannel::Send(Session& session, uint64_t call, const std::string& event) {
  // The event stays in outstanding until acknowledged, so Block can hand it over again.
  session.outstanding[call] = event;
  session.sink(StreamText(event));
}

void PageChannel::Finish(uint64_t call, HRESULT hr) {
  std::lock_guard lock(mutex_);
  const auto it = calls_.find(call);
  // An unknown call number, such as one already finished or cleared by Close, is ignored.
  if (it == calls_.end()) return;
  it->second->done = true;
  it->second->hr = hr;
  calls_.erase(it);
  finished_.notify_all();
}

void PageChannel::Touch(const std::string& page) {
  if (page.empty()) return;
  // try_emplace leaves an existing session unchanged, including a gone one.
  sessions_.try_emplace(page);
}

void PageChannel::Connect(const std::string& page, EventSink sink) {
  Session& session = sessions_[page];
  // A gone session is never reconnected.
  if (session.gone) return;
  session.sink = std::move(sink);
  if (session.blocked > 0) return;  // the page takes its events through its waits for now
  auto queued = std::exchange(session.queued, {});
  for (const auto& [call, event] : queued) Send(session, call, event);
}

void PageChannel::Acknowledge(const std::string& page, uint64_t call) {
  const auto it = sessions_.find(page);
  if (it == sessions_.end()) return;
  // A call handed over again to a blocked page may be acknowledged from its first delivery.
  if (it->second.outstanding.erase(call) == 0 && it->second.queued.erase(call) == 0) return;
  Finish(call, platform::S_OK);
}

void PageChannel::PageGone(const std::string& page) {
  const auto it = sessions_.find(page);
  // A page reported gone before it was seen gets a gone session, so a later Touch or Connect
  // cannot revive it.
  if (it == sessions_.end()) {
    sessions_[page].gone = true;
    return;
  }
  Session& session = it->second;
  session.gone = true;
  session.sink = nullptr;
  session.ready = nullptr;
  // Every call the page held, sent or still queued, fails with RPC_E_DISCONNECTED.
  for (const auto& [call, event] : session.outstanding) Finish(call, platform::RPC_E_DISCONNECTED);
  for (const auto& [call, event] : session.queued) Finish(call, platform::RPC_E_DISCONNECTED);
  session.outstanding.clear();
  session.queued.clear();
}

std::vector<std::string> PageChannel::LivePages() const {
  std::vector<std::string> pages;
  for (const auto& [page, session] : sessions_) {
    if (!session.gone) pages.push_back(page);
  }
  return pages;
}

void PageChannel::Close() {
  std::lock_guard lock(mutex_);
  // Outbox entries are dropped undelivered; their states are already failed through calls_.
  // Sessions are left as they are.
  closed_ = true;
  for (auto& [call, state] : calls_) {
    state->done = true;
    state->hr = platform::RPC_E_DISCONNECTED;
  }
  calls_.clear();
  outbox_.clear();
  finished_.notify_all();
}

bool PageChannel::IsLive(const std::string& page) const {
  const auto it = sessions_.find(page);
  return it != sessions_.end() && !it->second.gone;
}

void PageChannel::Block(const std::string& page, std::function<void()> ready) {
  const auto it = sessions_.find(page);
  if (it == sessions_.end() || it->second.gone) return;
  Session& session = it->second;
  // Only the outermost Block moves unacknowledged events back to queued; nested blocks just
  // replace ready.
  if (session.blocked++ == 0) {
    // What the stream carried may not have run: the page is about to stop reading it.
    session.queued.merge(session.outstanding);
    session.outstanding.clear();
  }
  session.ready = std::move(ready);
}

void PageChannel::Unblock(const std::string& page) {
  const auto it = sessions_.find(page);
  if (it == sessions_.end() || it->second.blocked == 0) return;
  Session& session = it->second;
  // Only the outermost Unblock resumes streaming.
  if (--session.blocked > 0) return;
  session.ready = nullptr;
  // Without a sink the events stay queued until Connect sends them.
  if (session.gone || !session.sink) return;
  auto queued = std::exchange(session.queued, {});
  for (const auto& [call, event] : queued) Send(session, call, event);
}

std::vector<std::string> PageChannel::TakeEvents(const std::string& page) {
  std::vector<std::string> events;
  const auto it = sessions_.find(page);
  if (it == sessions_.end() || it->second.gone || it->second.blocked == 0) return events;
  Session& session = it->second;
  // Each event is copied out and also kept in outstanding, so it still waits for the page's
  // Acknowledge. Since queued is a map, events come out in call-number order.
  for (auto& [call, event] : session.queued) {
    events.push_back(event);
    session.outstanding[call] = std::move(event);
  }
  session.queued.clear();
  return events;
}

bool PageChannel::HasEvents(const std::string& page) const {
  const auto it = sessions_.find(page);
  // Events are reported only for a live, blocked page, matching what TakeEvents would return.
  return it != sessions_.end() && !it->second.gone && it->second.blocked > 0 &&
         !it->second.queued.empty();
}

}  // namespace launchweave::htmlui
