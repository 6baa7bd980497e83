#include "htmlui/page_channel.h"

#include <utility>

namespace launchweave::htmlui {

using platform::HRESULT;

namespace {

// The handle the native side keeps for a page function.
class PageFunction : public platform::ScriptFunction {
 public:
  PageFunction(std::weak_ptr<PageChannel> channel, std::string page, int64_t number)
      : channel_(std::move(channel)), page_(std::move(page)), number_(number) {}

  HRESULT Invoke(const platform::DispParams& params) override {
    auto channel = channel_.lock();
    if (channel == nullptr) return platform::RPC_E_DISCONNECTED;
    return channel->Call(page_, number_, params);
  }

  const std::weak_ptr<PageChannel>& channel() const { return channel_; }
  const std::string& page() const { return page_; }
  int64_t number() const { return number_; }

 private:
  std::weak_ptr<PageChannel> channel_;
  std::string page_;
  int64_t number_;
};

struct DeliverTask {
  std::shared_ptr<PageChannel> channel;
  std::string page;
  uint64_t call;
  std::string text;
};

}  // namespace

PageChannel::PageChannel(GMainContext* ui_context) : ui_context_(g_main_context_ref(ui_context)) {}

PageChannel::~PageChannel() {
  Close();
  g_main_context_unref(ui_context_);
}

std::shared_ptr<platform::ScriptFunction> PageChannel::FunctionFor(const std::string& page,
                                                                   int64_t number) {
  return std::make_shared<PageFunction>(weak_from_this(), page, number);
}

std::optional<int64_t> PageChannel::NumberOf(const platform::ScriptFunction& function,
                                             const std::string& page) {
  const auto* handle = dynamic_cast<const PageFunction*>(&function);
  if (handle == nullptr || handle->page() != page || handle->channel().lock().get() != this) {
    return std::nullopt;
  }
  return handle->number();
}

HRESULT PageChannel::Call(const std::string& page, int64_t number,
                          const platform::DispParams& params) {
  nlohmann::json args = nlohmann::json::array();
  for (const platform::Variant& arg : params.args) args.push_back(VariantToJson(arg, page, this));

  auto state = std::make_shared<CallState>();
  uint64_t call = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return platform::RPC_E_DISCONNECTED;
    call = next_call_++;
    calls_[call] = state;
  }
  const nlohmann::json event = {{"call", call}, {"fn", number}, {"args", std::move(args)}};
  std::string text = "data: " + ToWireText(event) + "\n\n";

  const bool on_ui_thread = g_main_context_is_owner(ui_context_);
  if (on_ui_thread) {
    // The page may be blocked in a call to us right now: deliver without waiting.
    Deliver(page, call, text);
    return platform::S_OK;
  }
  auto* task = new DeliverTask{shared_from_this(), page, call, std::move(text)};
  g_main_context_invoke_full(
      ui_context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<DeliverTask*>(data);
        t->channel->Deliver(t->page, t->call, t->text);
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<DeliverTask*>(data); });

  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return state->done; });
  return state->hr;
}

void PageChannel::Deliver(const std::string& page, uint64_t call, const std::string& text) {
  const auto it = sessions_.find(page);
  if (it == sessions_.end() || it->second.gone) {
    Finish(call, platform::RPC_E_DISCONNECTED);
    return;
  }
  Session& session = it->second;
  if (session.sink) {
    session.outstanding.insert(call);
    session.sink(text);
  } else {
    session.queued.emplace(call, text);
  }
}

void PageChannel::Finish(uint64_t call, HRESULT hr) {
  std::lock_guard lock(mutex_);
  const auto it = calls_.find(call);
  if (it == calls_.end()) return;
  it->second->done = true;
  it->second->hr = hr;
  calls_.erase(it);
  finished_.notify_all();
}

void PageChannel::Touch(const std::string& page) {
  if (page.empty()) return;
  sessions_.try_emplace(page);
}

void PageChannel::Connect(const std::string& page, EventSink sink) {
  Session& session = sessions_[page];
  if (session.gone) return;
  session.sink = std::move(sink);
  auto queued = std::move(session.queued);
  session.queued.clear();
  for (auto& [call, text] : queued) {
    session.outstanding.insert(call);
    session.sink(text);
  }
}

void PageChannel::Acknowledge(const std::string& page, uint64_t call) {
  const auto it = sessions_.find(page);
  if (it == sessions_.end() || it->second.outstanding.erase(call) == 0) return;
  Finish(call, platform::S_OK);
}

void PageChannel::PageGone(const std::string& page) {
  const auto it = sessions_.find(page);
  if (it == sessions_.end()) {
    sessions_[page].gone = true;
    return;
  }
  Session& session = it->second;
  session.gone = true;
  session.sink = nullptr;
  for (uint64_t call : session.outstanding) Finish(call, platform::RPC_E_DISCONNECTED);
  for (const auto& [call, text] : session.queued) Finish(call, platform::RPC_E_DISCONNECTED);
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
  closed_ = true;
  for (auto& [call, state] : calls_) {
    state->done = true;
    state->hr = platform::RPC_E_DISCONNECTED;
  }
  calls_.clear();
  finished_.notify_all();
}

bool PageChannel::IsLive(const std::string& page) const {
  const auto it = sessions_.find(page);
  return it != sessions_.end() && !it->second.gone;
}

}  // namespace launchweave::htmlui
