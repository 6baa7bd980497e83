// PageChannel: carries calls of page functions from any thread to the page and waits for the
// page's acknowledgement. Each page instance (one load of a document) has a session with an
// event stream; the bridge script runs the function named in an event and acknowledges it.
// A call to a page that is gone (navigated away, stream closed, window closed) fails at once
// with RPC_E_DISCONNECTED, and so do calls that were waiting when it went.
//
// Thread safety: Call (through the ScriptFunction handles) from any thread; everything else on
// the UI thread, which owns ui_context.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "htmlui/bridge_protocol.h"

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

 private:
  struct Session {
    EventSink sink;
    std::map<uint64_t, std::string> queued;  // events waiting for the stream, by call number
    std::set<uint64_t> outstanding;          // delivered, not yet acknowledged
    bool gone = false;
  };
  struct CallState {
    bool done = false;
    platform::HRESULT hr = platform::E_PENDING;
  };

  void Deliver(const std::string& page, uint64_t call, const std::string& text);
  void Finish(uint64_t call, platform::HRESULT hr);

  GMainContext* ui_context_;
  std::map<std::string, Session> sessions_;  // UI thread only

  mutable std::mutex mutex_;
  std::condition_variable finished_;
  bool closed_ = false;
  uint64_t next_call_ = 1;
  std::map<uint64_t, std::shared_ptr<CallState>> calls_;
};

}  // namespace launchweave::htmlui
