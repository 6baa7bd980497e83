#include "htmlui/bridge_server.h"

#include <libsoup/soup.h>
#include <openssl/rand.h>

#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include "htmlui/bridge_script.h"
#include "htmlui/html_external.h"
#include "htmlui/pending_call.h"

namespace launchweave::htmlui {

namespace {

constexpr char kJson[] = "application/json";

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

// Destroys a timer source (also from within its own callback) and forgets it.
void StopTimer(GSource** timer) {
  if (*timer == nullptr) return;
  g_source_destroy(*timer);
  g_source_unref(*timer);
  *timer = nullptr;
}

GMainContext* ThreadDefaultContext() {
  GMainContext* context = g_main_context_get_thread_default();
  return context != nullptr ? context : g_main_context_default();
}

std::string Canonical(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string result = resolved;
  free(resolved);
  return result;
}

void Respond(SoupServerMessage* msg, int status, const std::string& body,
             const char* type = kJson) {
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control",
                               "no-store");
  soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void RespondJson(SoupServerMessage* msg, int status, const nlohmann::json& body) {
  Respond(msg, status, ToWireText(body));
}

// Splits a relative path into decoded segments; refuses empty, "." and ".." segments, encoded
// slashes, backslashes and NUL bytes.
bool SafeSegments(const std::string& relative, std::vector<std::string>* segments) {
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string raw = relative.substr(start, end - start);
    char* decoded = g_uri_unescape_segment(raw.c_str(), nullptr, "/");
    if (decoded == nullptr) return false;
    std::string segment = decoded;
    g_free(decoded);
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find('\\') != std::string::npos || segment.find('\0') != std::string::npos ||
        segment.size() != std::char_traits<char>::length(segment.c_str())) {
      return false;
    }
    segments->push_back(std::move(segment));
    start = end + 1;
  }
  return !segments->empty();
}

}  // namespace

BridgeServer::BridgeServer(HtmlExternal& external, std::string folder)
    : folder_(Canonical(folder)),
      token_(NewToken()),
      context_(g_main_context_ref(ThreadDefaultContext())),
      channel_(std::make_shared<PageChannel>(context_)),
      protocol_(external, channel_.get()) {}

BridgeServer::~BridgeServer() {
  channel_->Close();
  while (!streams_.empty()) EndStream(streams_.begin()->first);
  for (auto& [id, pending] : pending_) {
    pending.call->OnComplete(nullptr);
    if (pending.timer != nullptr) StopTimer(&pending.timer);
    if (pending.waiting != nullptr) g_object_unref(pending.waiting);
  }
  pending_.clear();
  if (server_ != nullptr) {
    g_signal_handlers_disconnect_by_data(server_, this);
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  g_main_context_unref(context_);
}

bool BridgeServer::Start() {
  if (token_.empty() || folder_.empty()) return false;
  server_ = soup_server_new("server-header", "", nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    g_clear_error(&error);
    g_object_unref(server_);
    server_ = nullptr;
    return false;
  }
  GSList* uris = soup_server_get_uris(server_);
  if (uris != nullptr)
    port_ = static_cast<uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  // One handler for everything: requests outside the token path get 403 there.
  soup_server_add_handler(server_, nullptr, &BridgeServer::OnRequest, this, nullptr);
  g_signal_connect(server_, "request-aborted", G_CALLBACK(&BridgeServer::OnRequestEnded), this);
  g_signal_connect(server_, "request-finished", G_CALLBACK(&BridgeServer::OnRequestEnded), this);
  return port_ != 0;
}

std::string BridgeServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + token_ + "/";
}

std::string BridgeServer::FileUrl(const std::string& relative) const {
  char* escaped = g_uri_escape_string(relative.c_str(), "/", FALSE);
  std::string url = base_url() + "ui/" + escaped;
  g_free(escaped);
  return url;
}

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

void BridgeServer::OnRequest(SoupServer*, SoupServerMessage* msg, const char* path,
                             GHashTable* query, gpointer self) {
  // No exception may unwind into libsoup.
  try {
    static_cast<BridgeServer*>(self)->Route(msg, path != nullptr ? path : "", query);
  } catch (...) {
    Respond(msg, 500, "{}");
  }
}

void BridgeServer::OnRequestEnded(SoupServer*, SoupServerMessage* msg, gpointer self) {
  auto* server = static_cast<BridgeServer*>(self);
  server->EndStream(msg);
  for (auto& [id, pending] : server->pending_) {
    if (pending.waiting == msg) {
      StopTimer(&pending.timer);
      g_object_unref(pending.waiting);
      pending.waiting = nullptr;
    }
  }
}

void BridgeServer::Route(SoupServerMessage* msg, const std::string& path, GHashTable* query) {
  const std::string prefix = "/" + token_ + "/";
  if (!Authorized(msg) || path.compare(0, prefix.size(), prefix) != 0) {
    Respond(msg, 403, "", "text/plain");
    return;
  }
  const std::string rest = path.substr(prefix.size());
  const std::string method = soup_server_message_get_method(msg);
  if (rest.compare(0, 3, "ui/") == 0 && (method == "GET" || method == "HEAD")) {
    ServeFile(msg, rest.substr(3));
  } else if (rest == "bridge/" && method == "POST") {
    ServeBridge(msg);
  } else if (rest == "events/" && method == "GET") {
    ServeEvents(msg, query);
  } else {
    Respond(msg, 404, "", "text/plain");
  }
}

void BridgeServer::ServeFile(SoupServerMessage* msg, const std::string& relative) {
  std::vector<std::string> segments;
  if (!SafeSegments(relative, &segments)) {
    Respond(msg, 403, "", "text/plain");
    return;
  }
  std::string file = folder_;
  for (const std::string& segment : segments) file += "/" + segment;
  // Links may not lead out of the folder either.
  const std::string real = Canonical(file);
  if (real.empty() || real.compare(0, folder_.size() + 1, folder_ + "/") != 0 ||
      !g_file_test(real.c_str(), G_FILE_TEST_IS_REGULAR)) {
    Respond(msg, 404, "", "text/plain");
    return;
  }
  gchar* data = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(real.c_str(), &data, &length, nullptr)) {
    Respond(msg, 404, "", "text/plain");
    return;
  }
  gchar* content_type = g_content_type_guess(real.c_str(), nullptr, 0, nullptr);
  gchar* mime = content_type != nullptr ? g_content_type_get_mime_type(content_type) : nullptr;
  soup_server_message_set_status(msg, 200, nullptr);
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control",
                               "no-store");
  soup_server_message_set_response(msg, mime != nullptr ? mime : "application/octet-stream",
                                   SOUP_MEMORY_TAKE, data, length);
  g_free(mime);
  g_free(content_type);
}

void BridgeServer::ServeBridge(SoupServerMessage* msg) {
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  nlohmann::json request =
      nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  g_bytes_unref(bytes);
  if (request.is_discarded() || !request.is_object()) {
    RespondJson(msg, 400, FailureJson(platform::E_INVALIDARG));
    return;
  }
  std::string page;
  if (const auto it = request.find("page"); it != request.end() && it->is_string()) {
    page = it->get<std::string>();
    channel_->Touch(page);
  }
  const auto op = request.find("op");
  if (op != request.end() && *op == "ack") {
    const auto call = request.find("call");
    if (call == request.end() || !call->is_number_unsigned()) {
      RespondJson(msg, 400, FailureJson(platform::E_INVALIDARG));
      return;
    }
    channel_->Acknowledge(page, call->get<uint64_t>());
    RespondJson(msg, 200, nlohmann::json::object());
    return;
  }
  if (op != request.end() && *op == "wait") {
    const auto id = request.find("pending");
    if (id == request.end() || !id->is_number_unsigned() ||
        pending_.count(id->get<uint64_t>()) == 0) {
      RespondJson(msg, 400, FailureJson(platform::E_INVALIDARG));
      return;
    }
    HoldForPending(msg, id->get<uint64_t>());
    return;
  }
  BridgeProtocol::Reply reply = protocol_.Handle(request);
  if (reply.pending != nullptr) {
    const uint64_t id = next_pending_++;
    pending_[id] = Pending{page, std::move(reply.pending)};
    HoldForPending(msg, id);
    return;
  }
  RespondJson(msg, reply.status, reply.body);
}

void BridgeServer::HoldForPending(SoupServerMessage* msg, uint64_t id) {
  Pending& pending = pending_.at(id);
  if (pending.waiting != nullptr) AnswerPending(id, false);  // a newer wait replaces it
  if (pending.call->done()) {
    RespondJson(msg, 200, FinalAnswer(pending));
    pending_.erase(id);
    return;
  }
  soup_server_message_pause(msg);
  pending.waiting = static_cast<SoupServerMessage*>(g_object_ref(msg));
  struct TimerData {
    BridgeServer* server;
    uint64_t id;
  };
  pending.timer = g_timeout_source_new(static_cast<guint>(pending_after_.count()));
  g_source_set_callback(
      pending.timer,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<TimerData*>(data);
        t->server->AnswerPending(t->id, false);
        return G_SOURCE_REMOVE;
      },
      new TimerData{this, id}, [](gpointer data) { delete static_cast<TimerData*>(data); });
  g_source_attach(pending.timer, context_);
  pending.call->OnComplete([this, id] { AnswerPending(id, true); });
}

void BridgeServer::AnswerPending(uint64_t id, bool final_answer) {
  const auto it = pending_.find(id);
  if (it == pending_.end()) return;
  Pending& pending = it->second;
  StopTimer(&pending.timer);
  SoupServerMessage* msg = pending.waiting;
  if (msg == nullptr) return;  // nobody is asking now; the next wait gets the answer
  pending.waiting = nullptr;
  if (final_answer && pending.call->done()) {
    const nlohmann::json body = FinalAnswer(pending);
    pending_.erase(it);
    RespondJson(msg, 200, body);
  } else {
    RespondJson(msg, 200, {{"pending", id}});
  }
  soup_server_message_unpause(msg);
  g_object_unref(msg);
}

void BridgeServer::EndStream(SoupServerMessage* msg) {
  const auto it = streams_.find(msg);
  if (it == streams_.end()) return;
  StopTimer(&it->second.hangup_watch);
  const std::string page = it->second.page;
  streams_.erase(it);
  channel_->PageGone(page);
}

nlohmann::json BridgeServer::FinalAnswer(const Pending& pending) {
  if (platform::Failed(pending.call->hr())) return FailureJson(pending.call->hr());
  return {{"value", VariantToJson(pending.call->result(), pending.page, channel_.get())}};
}

void BridgeServer::ServeEvents(SoupServerMessage* msg, GHashTable* query) {
  const char* page =
      query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "page")) : nullptr;
  if (page == nullptr || *page == '\0') {
    Respond(msg, 400, "", "text/plain");
    return;
  }
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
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
    stream.hangup_watch = g_socket_create_source(
        socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
    struct WatchData {
      BridgeServer* server;
      SoupServerMessage* msg;
    };
    g_source_set_callback(
        stream.hangup_watch,
        // GSocketSourceFunc through the generic pointer type GLib expects.
        reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(
            +[](GSocket* socket, GIOCondition, gpointer data) -> gboolean {
              auto* w = static_cast<WatchData*>(data);
              char byte;
              const ssize_t n = recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
              if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
              auto it = w->server->streams_.find(w->msg);
              if (it != w->server->streams_.end()) {
                g_source_unref(it->second.hangup_watch);
                it->second.hangup_watch = nullptr;  // this source ends by returning REMOVE
                if (n <= 0) {
                  // Gone: end the response so that libsoup notices and releases it.
                  w->server->channel_->PageGone(it->second.page);
                  soup_message_body_complete(soup_server_message_get_response_body(w->msg));
                  soup_server_message_unpause(w->msg);
                }
              }
              return G_SOURCE_REMOVE;
            })),
        new WatchData{this, msg}, [](gpointer data) { delete static_cast<WatchData*>(data); });
    g_source_attach(stream.hangup_watch, context_);
  }
  channel_->Touch(page);
  channel_->Connect(page, [msg](const std::string& event) {
    SoupMessageBody* stream = soup_server_message_get_response_body(msg);
    soup_message_body_append(stream, SOUP_MEMORY_COPY, event.data(), event.size());
    soup_server_message_unpause(msg);
  });
}

}  // namespace launchweave::htmlui
