// BridgeServer: the loopback HTTP server behind the pages. It serves the files of one folder
// and the bridge endpoints under a path that holds a fresh 128-bit secret token:
//   GET  /<token>/ui/<file>   a file inside the folder (no traversal, no listing)
//   POST /<token>/bridge/     one bridge request (BridgeProtocol, plus "wait" and "ack")
//   GET  /<token>/events/?page=P   the page's event stream (server-sent events)
// A request without the token, with a Host other than 127.0.0.1:port, or with a foreign Origin
// gets 403.
//
// Operations that wait on the user answer "pending": the request is held (paused, never
// blocking the loop) until the call completes or pending_answer_after has passed, and the bridge
// script repeats {"op":"wait","pending":N} until the result is there.
//
// Thread safety: UI thread only, on the main context that is the thread default when Start is
// called. The PageChannel it owns is the one way for other threads to reach the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "htmlui/bridge_protocol.h"
#include "htmlui/page_channel.h"

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GSource GSource;

namespace launchweave {
class Logger;
}

namespace launchweave::htmlui {

class HtmlExternal;
class PendingCall;

class BridgeServer {
 public:
  BridgeServer(HtmlExternal& external, std::string folder);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Binds 127.0.0.1 on a random port. False (and nothing listening) on failure.
  bool Start();

  uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  // "http://127.0.0.1:<port>/<token>/"
  std::string base_url() const;
  // The URL of a file of the folder, relative path with "/".
  std::string FileUrl(const std::string& relative) const;
  // The bridge script with this server's base URL filled in.
  std::string BridgeScript() const;

  const std::shared_ptr<PageChannel>& channel() const { return channel_; }

  // How long a request for a waiting operation is held before it answers "pending". Keep it
  // well under WebKit's 10-second limit for synchronous requests.
  void set_pending_answer_after(std::chrono::milliseconds delay) { pending_after_ = delay; }

 private:
  struct Pending {
    std::string page;
    std::shared_ptr<PendingCall> call;
    SoupServerMessage* waiting = nullptr;  // referenced while held
    GSource* timer = nullptr;              // attached to the server's context
  };

  static void OnRequest(SoupServer* server, SoupServerMessage* msg, const char* path,
                        GHashTable* query, gpointer self);
  static void OnRequestEnded(SoupServer* server, SoupServerMessage* msg, gpointer self);

  void Route(SoupServerMessage* msg, const std::string& path, GHashTable* query);
  void ServeFile(SoupServerMessage* msg, const std::string& relative);
  void ServeBridge(SoupServerMessage* msg);
  void ServeEvents(SoupServerMessage* msg, GHashTable* query);
  bool Authorized(SoupServerMessage* msg) const;

  void HoldForPending(SoupServerMessage* msg, uint64_t id);
  void AnswerPending(uint64_t id, bool final_answer);
  nlohmann::json FinalAnswer(const Pending& pending);

  std::string folder_;  // canonical, without trailing "/"
  std::string token_;
  uint16_t port_ = 0;
  SoupServer* server_ = nullptr;
  GMainContext* context_ = nullptr;
  std::shared_ptr<PageChannel> channel_;
  BridgeProtocol protocol_;
  std::chrono::milliseconds pending_after_{3000};
  uint64_t next_pending_ = 1;
  std::map<uint64_t, Pending> pending_;
  struct Stream {
    std::string page;
    GSource* hangup_watch = nullptr;  // notices the page closing the stream
  };
  void EndStream(SoupServerMessage* msg);
  std::map<SoupServerMessage*, Stream> streams_;  // open event streams
};

}  // namespace launchweave::htmlui
