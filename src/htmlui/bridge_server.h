// BridgeServer: the loopback HTTP server behind the pages. It serves the files of one folder
// and the bridge endpoints under a path that holds a fresh 128-bit secret token:
//   GET  /<token>/ui/<file>   a file inside the folder (no traversal, no listing)
//   POST /<token>/bridge/     one bridge request (BridgeProtocol, plus "wait" and "ack")
//   GET  /<token>/events/?page=P   the page's event stream (server-sent events)
// A request without the token, with a Host other than 127.0.0.1:port, or with a foreign Origin
// gets 403, decided on the request line and headers before any body is read. Bridge requests
// carry a Content-Length of at most kMaxRequestBody; no other request may carry a body.
//
// Every loopback user can connect, so a connection costs nothing that lasts: each answer closes
// its connection (an idle kept-alive connection would never be released), a connection gets
// header_timeout to send its request headers, and at most kMaxConnectionsWithoutHeaders wait
// for theirs at once (the oldest is closed to make room).
//
// Files are served with a Content-Security-Policy that lets pages load scripts, styles, images
// and connections from the served folder's origin only (inline scripts and styles of the pages
// stay allowed).
//
// Operations that wait on the user answer "pending": the request is held (paused, never
// blocking the loop) until the call completes or pending_answer_after has passed, and the bridge
// script repeats {"op":"wait","pending":N} until the result is there. While the page waits, the
// answers to its waits carry the page-function calls that arrive meanwhile
// ({"pending":N,"events":[...]}); the page runs them and its timers, acknowledges the calls in
// its next wait ("acks":[call...]) and may ask to be answered sooner ("within": ms) for its
// next timer.
//
// Thread safety: UI thread only, on the main context that is the thread default when the server
// is created. The PageChannel it owns is the one way for other threads to reach the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "htmlui/bridge_protocol.h"
#include "htmlui/page_channel.h"
#include "platform/glib_ptr.h"
#include "platform/unique_fd.h"

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace launchweave::htmlui {

class HtmlExternal;
class PendingCall;

// The policy sent with every served file. Scripts may be evaluated: the pages check a refreshed
// manifest by evaluating it before they adopt it (it then loads from the same origin anyway).
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self'; media-src 'self'; "
    "object-src 'none'; frame-ancestors 'self'; base-uri 'self'; form-action 'self'";

class BridgeServer {
 public:
  static constexpr size_t kMaxRequestBody = size_t{4} << 20;
  static constexpr size_t kMaxConnectionsWithoutHeaders = 32;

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
  // How long a new connection may take to send its request headers.
  void set_header_timeout(std::chrono::milliseconds timeout) { header_timeout_ = timeout; }

  // Connections that have not sent their request headers yet (for tests).
  size_t connections_without_headers() const { return unread_.size(); }

 private:
  struct Pending {
    std::string page;
    std::shared_ptr<PendingCall> call;
    platform::GObjectPtr<SoupServerMessage> waiting;  // the held wait request, if any
    platform::GSourcePtr timer;                       // answers the held request "pending"
  };
  struct Stream {
    std::string page;
    platform::GSourcePtr hangup_watch;  // notices the page closing the stream
  };
  struct Unread {
    SoupServerMessage* msg;
    platform::GObjectPtr<GSocket> socket;
    std::chrono::steady_clock::time_point since;
  };

  static void OnRequestStarted(SoupServer* server, SoupServerMessage* msg, gpointer self);
  static void OnHeaders(SoupServer* server, SoupServerMessage* msg, const char* path,
                        GHashTable* query, gpointer self);
  static void OnRequest(SoupServer* server, SoupServerMessage* msg, const char* path,
                        GHashTable* query, gpointer self);
  static void OnRequestEnded(SoupServer* server, SoupServerMessage* msg, gpointer self);

  void CheckHeaders(SoupServerMessage* msg, const std::string& path);
  void Route(SoupServerMessage* msg, const std::string& path, GHashTable* query);
  void ServeFile(SoupServerMessage* msg, const std::string& relative);
  static void StreamFile(SoupServerMessage* msg, platform::UniqueFd file, goffset length);
  void ServeBridge(SoupServerMessage* msg);
  void ServeEvents(SoupServerMessage* msg, GHashTable* query);
  bool Authorized(SoupServerMessage* msg) const;

  void ForgetUnread(SoupServerMessage* msg);
  void CloseLateConnections();

  void StartPending(const std::string& page, std::shared_ptr<PendingCall> call,
                    SoupServerMessage* msg);
  void HoldForPending(SoupServerMessage* msg, uint64_t id, std::chrono::milliseconds within);
  // Answers the held wait request of the pending call, if any (see AnswerNow).
  void AnswerPending(uint64_t id);
  void AnswerWaitingPage(const std::string& page);
  // Answers msg for the pending call: its events when the page has any, else the final answer
  // when the call is done (which ends the pending call), else "pending".
  void AnswerNow(SoupServerMessage* msg, uint64_t id);
  nlohmann::json FinalAnswer(const Pending& pending);

  void EndStream(SoupServerMessage* msg);

  std::string folder_;  // canonical, without trailing "/"
  std::string token_;
  uint16_t port_ = 0;
  platform::GMainContextPtr context_;
  platform::GObjectPtr<SoupServer> server_;
  std::shared_ptr<PageChannel> channel_;
  BridgeProtocol protocol_;
  std::chrono::milliseconds pending_after_{3000};
  std::chrono::milliseconds header_timeout_{5000};
  uint64_t next_pending_ = 1;
  std::map<uint64_t, Pending> pending_;
  std::map<SoupServerMessage*, Stream> streams_;  // open event streams
  std::vector<Unread> unread_;  // connections awaiting their headers, oldest first
  platform::GSourcePtr sweep_;  // closes those that take too long
};

}  // namespace launchweave::htmlui
