/*
 * Runs the loopback HTTP side of the pages on libsoup, on the context that is the thread default
 * at construction. Each new connection is recorded in unread_ from request-started until its
 * headers arrive. CheckHeaders refuses bad requests by writing an answer straight onto the stolen
 * connection, and Route hands the rest to the file, bridge or event-stream handler. A bridge call
 * that returns a PendingCall gets an id in pending_ and blocks its page in the channel, and every
 * later wait request is paused until the call completes, the page has events or a timer fires,
 * with AnswerNow choosing the body. OnRequestEnded drops a finished message from unread_, streams_
 * and any held wait.
 */
#include "htmlui/bridge_server.h"

#include <libsoup/soup.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include "htmlui/bridge_script.h"
#include "htmlui/html_external.h"
#include "htmlui/pending_call.h"

namespace launchweave::htmlui {

using platform::GBytesPtr;
using platform::GCharPtr;
using platform::GErrorPtr;
using platform::GSourcePtr;

namespace {

// How much of a served file is read and sent at a time.
constexpr goffset kFilePiece = 256 * 1024;

constexpr char kJson[] = "application/json";
constexpr char kText[] = "text/plain";
// The shortest hold of a wait request, so that a page timer due at once cannot make the page
// and the server spin.
constexpr std::chrono::milliseconds kShortestHold{4};

// Turns 16 random bytes into 32 lowercase hex characters, high nibble first (byte 0xA3 gives
// "a3"). It returns an empty string when RAND_bytes fails, and Start then refuses to run.
std::string NewToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

// Falls back to the global default context when no thread default has been pushed; every timer and
// socket watch of the server attaches to the context chosen here.
GMainContext* ThreadDefaultContext() {
  GMainContext* context = g_main_context_get_thread_default();
  return context != nullptr ? context : g_main_context_default();
}

// realpath resolves links and "." or ".." parts and leaves no trailing slash. Any failure, such as
// a missing file, gives an empty string, which every caller treats as a refusal.
std::string Canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  return resolved != nullptr ? std::string(resolved.get()) : std::string();
}

// A timeout source on the context whose callback is fn (which must not throw).
template <typename Fn>
GSourcePtr Timer(GMainContext* context, std::chrono::milliseconds delay, Fn fn) {
  // A negative delay is clamped to 0. The callable is moved to the heap and deleted by the destroy
  // notify, so its captures live exactly as long as the source. A callback returning
  // G_SOURCE_CONTINUE keeps firing every delay.
  GSourcePtr source(g_timeout_source_new(static_cast<guint>(std::max<int64_t>(0, delay.count()))));
  g_source_set_callback(
      source.get(), [](gpointer data) -> gboolean { return (*static_cast<Fn*>(data))(); },
      new Fn(std::move(fn)), [](gpointer data) { delete static_cast<Fn*>(data); });
  g_source_attach(source.get(), context);
  return source;
}

// Every answer closes its connection and may not be cached. The body is copied, so the caller's
// string need not outlive the call.
void Respond(SoupServerMessage* msg, int status, const std::string& body,
             const char* type = kJson) {
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "Connection", "close");
  soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void RespondJson(SoupServerMessage* msg, int status, const nlohmann::json& body) {
  Respond(msg, status, ToWireText(body));
}

// Answers a request on its headers alone and closes the connection. libsoup reads a request's
// body before it answers, whatever status is set, so the connection is taken from it: nothing of
// the body is read.
void Refuse(SoupServerMessage* msg, int status, const std::string& body = "",
            const char* type = kText) {
  // The socket is referenced before the connection is stolen, so that it can still be shut down
  // after the stream has been taken.
  platform::GObjectPtr<GSocket> socket = platform::RefObject(soup_server_message_get_socket(msg));
  platform::GObjectPtr<GIOStream> stream(soup_server_message_steal_connection(msg));
  // When libsoup cannot hand over the stream, nothing is written and the message is left as it is.
  if (stream == nullptr) return;
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " +
                             soup_status_get_phrase(static_cast<guint>(status)) +
                             "\r\nContent-Type: " + type +
                             "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
  // A few bytes into the empty send buffer of a fresh connection: this does not wait.
  g_output_stream_write_all(g_io_stream_get_output_stream(stream.get()), answer.data(),
                            answer.size(), nullptr, nullptr, nullptr);
  // Only the sending side is shut. The peer sees the end of the answer, and any body it is still
  // sending is never read.
  if (socket != nullptr) g_socket_shutdown(socket.get(), FALSE, TRUE, nullptr);
  g_io_stream_close(stream.get(), nullptr, nullptr);
}

// Splits a relative path into decoded segments; refuses empty, "." and ".." segments, encoded
// slashes, backslashes and NUL bytes.
bool SafeSegments(const std::string& relative, std::vector<std::string>* segments) {
  // The loop runs while start <= size, so a trailing slash or an empty path yields a final empty
  // segment and fails. For example "a/b/" gives "a", "b" and "", and "" gives one empty segment.
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string raw = relative.substr(start, end - start);
    // With "/" as the illegal character, an encoded slash makes the unescape return null. For
    // example "a%2Fb" is refused instead of becoming two segments.
    GCharPtr decoded(g_uri_unescape_segment(raw.c_str(), nullptr, "/"));
    if (decoded == nullptr) return false;
    std::string segment = decoded.get();
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find('\\') != std::string::npos) {
      return false;
    }
    segments->push_back(std::move(segment));
    start = end + 1;
  }
  return !segments->empty();
}

}  // namespace

// Members initialize in declaration order. That puts context_ before channel_, which uses it, and
// channel_ before protocol_, which gets its raw pointer. A folder that does not exist
// canonicalizes to "" and makes Start fail.
BridgeServer::BridgeServer(HtmlExternal& external, std::string folder)
    : folder_(Canonical(folder)),
      token_(NewToken()),
      context_(platform::RefContext(ThreadDefaultContext())),
      channel_(std::make_shared<PageChannel>(context_.get())),
      protocol_(external, channel_.get()) {}

// Teardown runs in this order. The channel is closed, then open streams are ended, then pending
// calls are abandoned with their timers and held messages released, then the sweep timer is
// dropped. Last, the signal handlers are disconnected before the server is released, so no libsoup
// callback reaches this object afterwards.
BridgeServer::~BridgeServer() {
  channel_->Close();
  while (!streams_.empty()) EndStream(streams_.begin()->first);
  for (auto& [id, pending] : pending_) {
    pending.call->Abandon();
    pending.timer.reset();
    pending.waiting.reset();
  }
  pending_.clear();
  sweep_.reset();
  unread_.clear();
  if (server_ != nullptr) {
    g_signal_handlers_disconnect_by_data(server_.get(), this);
    soup_server_disconnect(server_.get());
    server_.reset();
  }
}

bool BridgeServer::Start() {
  if (token_.empty() || folder_.empty()) return false;
  server_.reset(soup_server_new("server-header", "", nullptr));
  GError* raw_error = nullptr;
  if (!soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &raw_error)) {
    GErrorPtr error(raw_error);
    server_.reset();
    return false;
  }
  // The port is read from the first listening URI. If no URI comes back, port_ stays 0 and Start
  // returns false.
  GSList* uris = soup_server_get_uris(server_.get());
  if (uris != nullptr)
    port_ = static_cast<uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  // One entry for everything: requests outside the token path get 403 there. The early handler
  // sees the headers before any body is read.
  soup_server_add_early_handler(server_.get(), nullptr, &BridgeServer::OnHeaders, this, nullptr);
  soup_server_add_handler(server_.get(), nullptr, &BridgeServer::OnRequest, this, nullptr);
  // request-started records the connection in unread_. Aborted and finished requests both go to
  // OnRequestEnded, so each recorded message is forgotten either way.
  g_signal_connect(server_.get(), "request-started", G_CALLBACK(&BridgeServer::OnRequestStarted),
                   this);
  g_signal_connect(server_.get(), "request-aborted", G_CALLBACK(&BridgeServer::OnRequestEnded),
                   this);
  g_signal_connect(server_.get(), "request-finished", G_CALLBACK(&BridgeServer::OnRequestEnded),
                   this);
  return port_ != 0;
}

std::string BridgeServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + token_ + "/";
}

// "/" is kept unescaped so the path segments stay separate. For example "img/a b.png" becomes
// ".../ui/img/a%20b.png".
std::string BridgeServer::FileUrl(const std::string& relative) const {
  GCharPtr escaped(g_uri_escape_string(relative.c_str(), "/", FALSE));
  return base_url() + "ui/" + escaped.get();
}

// Only the first occurrence of the marker is replaced.
std::string BridgeServer::BridgeScript() const {
  std::string script = BridgeScriptSource();
  const std::string marker = "%%LW_BASE%%";
  const size_t at = script.find(marker);
  if (at != std::string::npos) script.replace(at, marker.size(), base_url());
  return script;
}

bool BridgeServer::Authorized(SoupServerMessage* msg) const {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const std::string authority = "127.0.0.1:" + std::to_string(port_);
  const char* host = soup_message_headers_get_one(headers, "Host");
  if (host == nullptr || authority != host) return false;
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  if (origin != nullptr && "http://" + authority != origin) return false;
  return true;
}

void BridgeServer::OnRequestStarted(SoupServer*, SoupServerMessage* msg, gpointer self) {
  auto* server = static_cast<BridgeServer*>(self);
  GSocket* socket = soup_server_message_get_socket(msg);
  if (socket == nullptr) return;
  server->unread_.push_back(
      Unread{msg, platform::RefObject(socket), std::chrono::steady_clock::now()});
  // The limit is kMaxConnectionsWithoutHeaders. When the 33rd waiting connection arrives, the
  // oldest entry is shut and dropped, so the list never holds more than the limit.
  while (server->unread_.size() > kMaxConnectionsWithoutHeaders) {
    // The oldest has had the most time; closing it makes libsoup release the connection.
    g_socket_shutdown(server->unread_.front().socket.get(), TRUE, TRUE, nullptr);
    server->unread_.erase(server->unread_.begin());
  }
  // The sweep timer exists only while connections are waiting. Its period is a quarter of the
  // header timeout, but never under 20 ms: 5000 ms gives 1250 ms, and 60 ms gives 20 ms.
  if (server->sweep_ == nullptr) {
    const auto period = std::max(std::chrono::milliseconds(20), server->header_timeout_ / 4);
    server->sweep_ = Timer(server->context_.get(), period, [server]() -> gboolean {
      server->CloseLateConnections();
      if (server->unread_.empty()) server->sweep_.reset();
      return G_SOURCE_CONTINUE;  // a reset source is destroyed already
    });
  }
}

// unread_ is kept in arrival order, so the scan stops at the first entry still within
// header_timeout_. Entries older than that are shut in both directions.
void BridgeServer::CloseLateConnections() {
  const auto deadline = std::chrono::steady_clock::now() - header_timeout_;
  while (!unread_.empty() && unread_.front().since <= deadline) {
    g_socket_shutdown(unread_.front().socket.get(), TRUE, TRUE, nullptr);
    unread_.erase(unread_.begin());
  }
}

// Called both when headers arrive and when a request ends. A message that is no longer in the list
// is ignored.
void BridgeServer::ForgetUnread(SoupServerMessage* msg) {
  const auto it =
      std::find_if(unread_.begin(), unread_.end(), [msg](const Unread& u) { return u.msg == msg; });
  if (it != unread_.end()) unread_.erase(it);
}

void BridgeServer::OnHeaders(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                             gpointer self) {
  // No exception may unwind into libsoup.
  try {
    static_cast<BridgeServer*>(self)->CheckHeaders(msg, path != nullptr ? path : "");
  } catch (...) {
    Respond(msg, 500, "", kText);
  }
}

// The connection leaves unread_ first because its headers are here. Connection: close is set
// before any answer is chosen, so every answer that follows closes the connection.
void BridgeServer::CheckHeaders(SoupServerMessage* msg, const std::string& path) {
  ForgetUnread(msg);
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection",
                               "close");
  const std::string prefix = "/" + token_ + "/";
  if (!Authorized(msg) || path.compare(0, prefix.size(), prefix) != 0) {
    Refuse(msg, 403);
    return;
  }
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const SoupEncoding encoding = soup_message_headers_get_encoding(headers);
  // Any encoding other than Content-Length, such as chunked, counts as length 0 here; the bridge
  // branch then refuses it with 411 whatever its size.
  const goffset length = encoding == SOUP_ENCODING_CONTENT_LENGTH
                             ? soup_message_headers_get_content_length(headers)
                             : 0;
  const bool bridge =
      path == prefix + "bridge/" && std::string(soup_server_message_get_method(msg)) == "POST";
  if (bridge) {
    if (encoding != SOUP_ENCODING_CONTENT_LENGTH) {
      Refuse(msg, 411);
    } else if (length < 0 || static_cast<uint64_t>(length) > kMaxRequestBody) {
      Refuse(msg, 413, ToWireText(FailureJson(platform::E_OUTOFMEMORY)), kJson);
    }
  } else if (encoding != SOUP_ENCODING_NONE &&
             !(encoding == SOUP_ENCODING_CONTENT_LENGTH && length == 0)) {
    Refuse(msg, 400);  // only bridge requests carry a body
  }
}

void BridgeServer::OnRequest(SoupServer*, SoupServerMessage* msg, const char* path,
                             GHashTable* query, gpointer self) {
  try {
    static_cast<BridgeServer*>(self)->Route(msg, path != nullptr ? path : "", query);
  } catch (...) {
    // The catch keeps exceptions from unwinding into libsoup; the 500 carries an empty JSON object
    // as its body.
    Respond(msg, 500, "{}");
  }
}

// Only the held message is dropped from a pending call, never the call itself. The next wait for
// that id still gets the answer, and the timer is reset so it cannot answer a message that has
// ended.
void BridgeServer::OnRequestEnded(SoupServer*, SoupServerMessage* msg, gpointer self) {
  auto* server = static_cast<BridgeServer*>(self);
  server->ForgetUnread(msg);
  server->EndStream(msg);
  for (auto& [id, pending] : server->pending_) {
    if (pending.waiting.get() == msg) {
      pending.timer.reset();
      pending.waiting.reset();
    }
  }
}

void BridgeServer::Route(SoupServerMessage* msg, const std::string& path, GHashTable* query) {
  const std::string prefix = "/" + token_ + "/";
  // Host, Origin and the token are checked again at routing time, so no path is routed without
  // them.
  if (!Authorized(msg) || path.compare(0, prefix.size(), prefix) != 0) {
    Respond(msg, 403, "", kText);
    return;
  }
  const std::string rest = path.substr(prefix.size());
  const std::string method = soup_server_message_get_method(msg);
  // For example "ui/css/a.css" serves "css/a.css" for GET or HEAD. "bridge" without its trailing
  // slash, or any other method, falls through to 404.
  if (rest.compare(0, 3, "ui/") == 0 && (method == "GET" || method == "HEAD")) {
    ServeFile(msg, rest.substr(3));
  } else if (rest == "bridge/" && method == "POST") {
    ServeBridge(msg);
  } else if (rest == "events/" && method == "GET") {
    ServeEvents(msg, query);
  } else {
    Respond(msg, 404, "", kText);
  }
}

void BridgeServer::ServeFile(SoupServerMessage* msg, const std::string& relative) {
  std::vector<std::string> segments;
  if (!SafeSegments(relative, &segments)) {
    Respond(msg, 403, "", kText);
    return;
  }
  std::string file = folder_;
  for (const std::string& segment : segments) file += "/" + segment;
  // Links may not lead out of the folder either.
  const std::string real = Canonical(file);
  // Comparing against folder_ plus "/" keeps a sibling folder out. With folder "/srv/ui", the path
  // "/srv/ui2/x" does not match, and neither does the folder itself.
  if (real.empty() || real.compare(0, folder_.size() + 1, folder_ + "/") != 0 ||
      !g_file_test(real.c_str(), G_FILE_TEST_IS_REGULAR)) {
    Respond(msg, 404, "", kText);
    return;
  }
  // The file is opened by its canonical path with O_NOFOLLOW, and fstat checks the descriptor
  // actually opened, so a path that became a link or a non-file after the checks above is refused.
  platform::UniqueFd file_fd(open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!file_fd || fstat(file_fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Respond(msg, 404, "", kText);
    return;
  }
  // The type is guessed from the file name alone, since no data is passed; an unknown type is sent
  // as application/octet-stream.
  GCharPtr content_type(g_content_type_guess(real.c_str(), nullptr, 0, nullptr));
  GCharPtr mime(content_type != nullptr ? g_content_type_get_mime_type(content_type.get())
                                        : nullptr);
  soup_server_message_set_status(msg, 200, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "Connection", "close");
  soup_message_headers_replace(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Content-Type",
                               mime != nullptr ? mime.get() : "application/octet-stream");
  StreamFile(msg, std::move(file_fd), st.st_size);
}

void BridgeServer::StreamFile(SoupServerMessage* msg, platform::UniqueFd file, goffset length) {
  // The file goes out a piece at a time as the page reads it: however large it is (a refreshed
  // manifest, say), the window never holds more than one piece of it.
  struct Source {
    platform::UniqueFd file;
    goffset left;
  };
  soup_message_headers_set_content_length(soup_server_message_get_response_headers(msg), length);
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  // With accumulate off, libsoup drops each piece after writing it. Each wrote-chunk signal calls
  // next_piece again, and the first call is made directly below. A 614400-byte file goes out as
  // 262144, 262144 and 90112 bytes, then completes.
  soup_message_body_set_accumulate(body, FALSE);
  auto next_piece = +[](SoupServerMessage* msg, gpointer data) {
    auto* source = static_cast<Source*>(data);
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (source->left > 0) {
      const size_t want = static_cast<size_t>(std::min(source->left, kFilePiece));
      auto* piece = static_cast<guchar*>(g_malloc(want));
      ssize_t n;
      // read is retried only on EINTR. End of file or any other error falls through and ends the
      // body.
      while ((n = read(source->file.get(), piece, want)) < 0 && errno == EINTR) {
      }
      if (n > 0) {
        source->left -= n;
        soup_message_body_append_take(body, piece, static_cast<gsize>(n));
        soup_server_message_unpause(msg);
        return;
      }
      // The file shrank since it was opened: what is left of the promised length never comes,
      // and the connection (closed after every file) ends the response short.
      g_free(piece);
      source->left = 0;
    }
    soup_message_body_complete(body);
    soup_server_message_unpause(msg);
  };
  auto* source = new Source{std::move(file), length};
  // The Source is deleted by the closure's destroy notify when the handler goes away with the
  // message, which also closes the file.
  g_signal_connect_data(
      msg, "wrote-chunk", G_CALLBACK(next_piece), source,
      [](gpointer data, GClosure*) { delete static_cast<Source*>(data); },
      static_cast<GConnectFlags>(0));
  next_piece(msg, source);
}

void BridgeServer::ServeBridge(SoupServerMessage* msg) {
  nlohmann::json request;
  {
    // The whole body is flattened at once; CheckHeaders has already limited it to kMaxRequestBody.
    GBytesPtr bytes(soup_message_body_flatten(soup_server_message_get_request_body(msg)));
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    // Parsing without exceptions returns a discarded value for bad JSON, which gives 400 below.
    request = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  }
  if (request.is_discarded() || !request.is_object()) {
    RespondJson(msg, 400, FailureJson(platform::E_INVALIDARG));
    return;
  }
  std::string page;
  // "page" is optional. When it is missing or not a string, page stays "" and the channel is not
  // touched.
  if (const auto it = request.find("page"); it != request.end() && it->is_string()) {
    page = it->get<std::string>();
    channel_->Touch(page);
  }
  const auto op = request.find("op");
  if (op != request.end() && *op == "ack") {
    const auto call = request.find("call");
    // Only a non-negative integer counts as a call id. For example 1.5 or -1 gives 400.
    if (call == request.end() || !call->is_number_unsigned()) {
      RespondJson(msg, 400, FailureJson(platform::E_INVALIDARG));
      return;
    }
    channel_->Acknowledge(page, call->get<uint64_t>());
    RespondJson(msg, 200, nlohmann::json::object());
    return;
  }
  if (op != request.end() && *op == "wait") {
    // Non-numeric entries in "acks" are skipped rather than refused.
    if (const auto acks = request.find("acks"); acks != request.end() && acks->is_array()) {
      for (const nlohmann::json& call : *acks) {
        if (call.is_number_unsigned()) channel_->Acknowledge(page, call.get<uint64_t>());
      }
    }
    const auto id = request.find("pending");
    if (id == request.end() || !id->is_number_unsigned() ||
        pending_.count(id->get<uint64_t>()) == 0) {
      RespondJson(msg, 400, FailureJson(platform::E_INVALIDARG));
      return;
    }
    std::chrono::milliseconds within = pending_after_;
    // "within" can only shorten the hold. With the default 3000: 100.7 gives 100 ms, 1 and any
    // negative value give 4 ms, and 5000 stays 3000.
    if (const auto w = request.find("within"); w != request.end() && w->is_number()) {
      const double ms = w->get<double>();
      if (ms < static_cast<double>(within.count()))
        within = std::max(kShortestHold, std::chrono::milliseconds(static_cast<int64_t>(ms)));
    }
    HoldForPending(msg, id->get<uint64_t>(), within);
    return;
  }
  // Every other op goes to the protocol, and a reply with a PendingCall turns this request into
  // the first wait for it.
  BridgeProtocol::Reply reply = protocol_.Handle(request);
  if (reply.pending != nullptr) {
    StartPending(page, std::move(reply.pending), msg);
    return;
  }
  RespondJson(msg, reply.status, reply.body);
}

void BridgeServer::StartPending(const std::string& page, std::shared_ptr<PendingCall> call,
                                SoupServerMessage* msg) {
  // Ids start at 1 and only grow, so an id is never reused for a later call.
  const uint64_t id = next_pending_++;
  pending_[id] = Pending{page, std::move(call), nullptr, nullptr};
  // The page's script is blocked until the final answer: its page calls come with the answers.
  channel_->Block(page, [this, page] { AnswerWaitingPage(page); });
  HoldForPending(msg, id, pending_after_);
}

void BridgeServer::HoldForPending(SoupServerMessage* msg, uint64_t id,
                                  std::chrono::milliseconds within) {
  Pending& pending = pending_.at(id);
  // Answering the previous held request first keeps at most one message held per pending call.
  if (pending.waiting != nullptr) AnswerPending(id);  // a newer wait replaces it
  // Nothing is paused when there is already something to send: a finished call or queued page
  // events are answered at once.
  if (pending.call->done() || channel_->HasEvents(pending.page)) {
    AnswerNow(msg, id);
    return;
  }
  soup_server_message_pause(msg);
  pending.waiting = platform::RefObject(msg);
  pending.timer = Timer(context_.get(), within, [this, id]() -> gboolean {
    AnswerPending(id);
    return G_SOURCE_REMOVE;
  });
  // A completion handler is registered on every hold; AnswerPending returns early once the id has
  // been erased or no request is held.
  pending.call->OnComplete([this, id] { AnswerPending(id); });
}

void BridgeServer::AnswerPending(uint64_t id) {
  const auto it = pending_.find(id);
  if (it == pending_.end()) return;
  Pending& pending = it->second;
  pending.timer.reset();
  // release takes the message out of waiting, so the unref below balances the reference taken in
  // HoldForPending. The body is set before unpausing so that libsoup writes it.
  SoupServerMessage* msg = pending.waiting.release();
  if (msg == nullptr) return;  // nobody is asking now; the next wait gets the answer
  AnswerNow(msg, id);
  soup_server_message_unpause(msg);
  g_object_unref(msg);
}

// Only the first held request of the page, in id order, is answered.
void BridgeServer::AnswerWaitingPage(const std::string& page) {
  for (auto& [id, pending] : pending_) {
    if (pending.page == page && pending.waiting != nullptr) {
      AnswerPending(id);
      return;
    }
  }
}

// Queued events come before the final answer, so a finished call still delivers page calls already
// waiting. They are already JSON text and are joined by hand. Id 7 with events {a} and {b} gives
// {"pending":7,"events":[{a},{b}]}.
void BridgeServer::AnswerNow(SoupServerMessage* msg, uint64_t id) {
  const auto it = pending_.find(id);
  Pending& pending = it->second;
  const std::vector<std::string> events = channel_->TakeEvents(pending.page);
  if (!events.empty()) {
    std::string body = "{\"pending\":" + std::to_string(id) + ",\"events\":[";
    for (size_t i = 0; i < events.size(); ++i) body += (i == 0 ? "" : ",") + events[i];
    Respond(msg, 200, body + "]}");
    return;
  }
  if (pending.call->done()) {
    // The final answer is built before the entry is erased because it reads the entry; the page is
    // unblocked before the id goes away.
    const nlohmann::json body = FinalAnswer(pending);
    channel_->Unblock(pending.page);
    pending_.erase(it);
    RespondJson(msg, 200, body);
    return;
  }
  RespondJson(msg, 200, {{"pending", id}});
}

void BridgeServer::EndStream(SoupServerMessage* msg) {
  const auto it = streams_.find(msg);
  if (it == streams_.end()) return;
  // The page name is copied before the entry that holds it is erased.
  const std::string page = it->second.page;
  streams_.erase(it);
  channel_->PageGone(page);
}

nlohmann::json BridgeServer::FinalAnswer(const Pending& pending) {
  // A failed result answers with the failure code; otherwise the value is converted in the context
  // of the call's page.
  if (platform::Failed(pending.call->hr())) return FailureJson(pending.call->hr());
  return {{"value", VariantToJson(pending.call->result(), pending.page, channel_.get())}};
}

void BridgeServer::ServeEvents(SoupServerMessage* msg, GHashTable* query) {
  const char* page =
      query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "page")) : nullptr;
  if (page == nullptr || *page == '\0') {
    Respond(msg, 400, "", kText);
    return;
  }
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  // The stream's length is unknown, so it is chunked. The ": open" comment line is ignored by an
  // event-stream reader, but it gets the headers and a first chunk out at once.
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  soup_message_headers_replace(headers, "Content-Type", "text/event-stream");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_server_message_set_status(msg, 200, nullptr);
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  soup_message_body_set_accumulate(body, FALSE);
  static const char kOpen[] = ": open\n\n";
  soup_message_body_append(body, SOUP_MEMORY_STATIC, kOpen, sizeof kOpen - 1);
  // A page that goes away closes the stream; libsoup does not read a response in progress, so
  // watch the socket for the end of input.
  Stream& stream = streams_[msg];
  stream.page = page;
  if (GSocket* socket = soup_server_message_get_socket(msg)) {
    stream.hangup_watch.reset(g_socket_create_source(
        socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr));
    struct WatchData {
      BridgeServer* server;
      SoupServerMessage* msg;
    };
    g_source_set_callback(
        stream.hangup_watch.get(),
        // GSocketSourceFunc through the generic pointer type GLib expects.
        reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(
            +[](GSocket* socket, GIOCondition, gpointer data) -> gboolean {
              // The peek checks the socket without consuming data. EAGAIN or EINTR keeps watching.
              // Data from the page (n > 0) only removes the watch and keeps the stream, while end
              // of input or an error tells the channel the page is gone and completes the body.
              auto* w = static_cast<WatchData*>(data);
              char byte;
              const ssize_t n = recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
              if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
              auto it = w->server->streams_.find(w->msg);
              if (it != w->server->streams_.end()) {
                SoupServerMessage* msg = w->msg;
                BridgeServer* server = w->server;
                const std::string page = it->second.page;
                it->second.hangup_watch.reset();  // this source; w stays valid until we return
                if (n <= 0) {
                  // Gone: end the response so that libsoup notices and releases it.
                  server->channel_->PageGone(page);
                  soup_message_body_complete(soup_server_message_get_response_body(msg));
                  soup_server_message_unpause(msg);
                }
              }
              return G_SOURCE_REMOVE;
            })),
        new WatchData{this, msg}, [](gpointer data) { delete static_cast<WatchData*>(data); });
    g_source_attach(stream.hangup_watch.get(), context_.get());
  }
  channel_->Touch(page);
  // Each event the channel sends is appended as its own chunk, and the message is unpaused so
  // libsoup writes it.
  channel_->Connect(page, [msg](const std::string& event) {
    SoupMessageBody* stream = soup_server_message_get_response_body(msg);
    soup_message_body_append(stream, SOUP_MEMORY_COPY, event.data(), event.size());
    soup_server_message_unpause(msg);
  });
}

}  // namespace launchweave::htmlui
