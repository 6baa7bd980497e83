// PageChannel: carries calls of page functions from any thread to the page and waits for the
// page's acknowledgement. Each page instance (one load of a document) has a session with an
// event stream; the bridge script runs the function named in an event and acknowledges it.
// A call to a page that is gone (navigated away, stream closed, window closed) fails at once
// with RPC_E_DISCONNECTED, and so do calls that were waiting when it went.
//
// A page whose script waits in a call that waits on the user (a message box) cannot read its
// stream. While it is blocked, its events are handed to the server instead (TakeEvents), which
// answers the page's next wait request with them; events the stream carried but the page had not
// run yet are handed over again, and the bridge script skips any it has already run.
//
// Calls reach the UI thread in the order they were started (one outbox, drained in order).
//
// Thread safety: Call and Begin (through the ScriptFunction handles) from any thread; everything
// else on the UI thread, which owns ui_context.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "htmlui/bridge_protocol.h"
#include "platform/glib_ptr.h"

namespace launchweave::htmlui {

class PageChannel : public PageFunctions, public std::enable_shared_from_this<PageChannel> {
 public:
  // Receives "data: ...\n\n" event text for the page's stream.
  using EventSink = std::function<void(const std::string& event)>;

  explicit PageChannel(GMainContext* ui_context);
  ~PageChannel() override;

  // PageFunctions.
  std::shared_ptr<platform::ScriptFunction> FunctionFor(const std::string& page,
                                                        int64_t number) override;
  std::optional<int64_t> NumberOf(const platform::ScriptFunction& function,
                                  const std::string& page) override;

  // Worker side: delivers the call and waits for the acknowledgement. On the UI thread the call
  // is queued for the page and S_OK is answered at once.
  platform::HRESULT Call(const std::string& page, int64_t number,
                         const platform::DispParams& params);
  // The same in two steps: the call is queued now, the returned call waits.
  platform::ScriptCall Begin(const std::string& page, int64_t number,
                             const platform::DispParams& params);

  // UI thread: the page showed itself (any request); events queue until its stream connects.
  void Touch(const std::string& page);
  // UI thread: the page's event stream is open; queued events go out now.
  void Connect(const std::string& page, EventSink sink);
  void Acknowledge(const std::string& page, uint64_t call);
  void PageGone(const std::string& page);
  // The pages that are live now; a view that starts loading another document keeps this list
  // and calls PageGone for each once the new document is committed.
  std::vector<std::string> LivePages() const;
  // No page will ever answer again; every waiting and later call fails.
  void Close();

  bool IsLive(const std::string& page) const;

  // UI thread: the page waits in a call that waits on the user (nested: once per such call).
  // ready runs, on the UI thread, whenever events for the page arrive while it is blocked.
  void Block(const std::string& page, std::function<void()> ready);
  void Unblock(const std::string& page);
  // The events ("{...}" JSON texts, in call order) a blocked page should run now.
  std::vector<std::string> TakeEvents(const std::string& page);
  bool HasEvents(const std::string& page) const;

 private:
  struct Session {
    EventSink sink;
    std::map<uint64_t, std::string> queued;       // events not yet handed out, by call number
    std::map<uint64_t, std::string> outstanding;  // handed out, not yet acknowledged
    int blocked = 0;
    std::function<void()> ready;
    bool gone = false;
  };
  struct CallState {
    bool done = false;
    platform::HRESULT hr = platform::E_PENDING;
  };
  struct Outgoing {
    std::string page;
    uint64_t call;
    std::string event;
  };

  void Drain();
  void Deliver(const std::string& page, uint64_t call, std::string event);
  void Send(Session& session, uint64_t call, const std::string& event);
  void Finish(uint64_t call, platform::HRESULT hr);

  platform::GMainContextPtr ui_context_;
  std::map<std::string, Session> sessions_;  // UI thread only

  mutable std::mutex mutex_;
  std::condition_variable finished_;
  bool closed_ = false;
  uint64_t next_call_ = 1;
  std::map<uint64_t, std::shared_ptr<CallState>> calls_;
  std::deque<Outgoing> outbox_;  // started calls not yet on the UI thread, in call order
  bool drain_scheduled_ = false;
};

}  // namespace launchweave::htmlui
