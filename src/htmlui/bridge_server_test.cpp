#include "htmlui/bridge_server.h"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "htmlui/external_methods.h"
#include "htmlui/html_external.h"
#include "htmlui/pending_call.h"
#include "htmlui/test_context.h"
#include "platform/com/script_function.h"
#include "platform/fake_machine.h"
#include "platform/temp_folder.h"
#include "support/other_account.h"

namespace launchweave::htmlui {
namespace {

using namespace platform;
using nlohmann::json;

// Runs a BridgeServer on a main loop of its own thread, as the UI thread would.
class ServerThread {
 public:
  // shared_ must be made before ExternalMethods takes its operations. The constructor returns only
  // after Start has run on the server thread, so started_ok() and server().port() are readable
  // once it returns.
  explicit ServerThread(const std::string& folder) {
    shared_.Make();
    methods_ = std::make_unique<ExternalMethods>(shared_.operations);
    methods_->Register(OperationTable{
        {"echoText",
         kMethodGet,
         {VT_BSTR},
         nullptr,
         [this](OperationContext&, const ScriptArgs& args, Variant* result) {
           // Counted so tests can show that rejected requests never reached a handler; atomic
           // because the handler runs on the server thread while the test thread reads it.
           ++handler_runs;
           *result = Variant::Bstr(args.Text(0));
           return S_OK;
         }},
        {"askUser",
         kMethod,
         {},
         nullptr,
         [](OperationContext& context, const ScriptArgs&, Variant*) {
           // Defer hands back a PendingCall that outlives this call; returning E_PENDING below
           // tells the bridge the result comes later through Complete.
           auto pending = context.Defer();
           // The "user" answers later, without blocking the loop.
           GSource* timer = g_timeout_source_new(300);
           // The callback data is a heap copy of the shared_ptr, which keeps the PendingCall alive
           // until the timer fires. The destroy notify deletes that copy when the source is
           // removed after G_SOURCE_REMOVE.
           g_source_set_callback(
               timer,
               [](gpointer data) -> gboolean {
                 (*static_cast<std::shared_ptr<PendingCall>*>(data))
                     ->Complete(S_OK, Variant::Bool(true));
                 return G_SOURCE_REMOVE;
               },
               new std::shared_ptr<PendingCall>(pending),
               [](gpointer data) { delete static_cast<std::shared_ptr<PendingCall>*>(data); });
           // The handler runs on the server thread, whose thread-default context is the loop's
           // own, so the timer fires on that loop.
           g_source_attach(timer, g_main_context_get_thread_default());
           // The context keeps its own reference after attach; dropping ours leaves the source
           // owned by the context alone.
           g_source_unref(timer);
           return E_PENDING;
         }},
    });
    external_.SetMethods(methods_.get());

    // The thread captures started and folder by reference. It uses them only before set_value, and
    // the constructor waits for that below, so both references outlive their use.
    std::promise<void> started;
    thread_ = std::thread([&] {
      // A fresh context, pushed as thread default before the server is built, so sources the
      // server creates land on this thread's loop.
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      loop_ = g_main_loop_new(context, FALSE);
      server_ = std::make_unique<BridgeServer>(external_, folder);
      // These short limits keep the tests fast: pending replies come after 100 ms, and connections
      // without full headers are dropped after 500 ms.
      server_->set_pending_answer_after(std::chrono::milliseconds(100));
      server_->set_header_timeout(std::chrono::milliseconds(500));
      // Written before set_value, so the waiting constructor sees it. loop_ is also set by then,
      // which the destructor relies on.
      started_ok_ = server_->Start();
      started.set_value();
      g_main_loop_run(loop_);
      // The server is destroyed on its own thread after the loop quits and before the loop and
      // context are released.
      server_.reset();
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    started.get_future().wait();
  }
  // The quit runs on the loop's own thread through g_main_context_invoke; join then waits for the
  // server's teardown before members are destroyed.
  ~ServerThread() {
    GMainContext* context = g_main_loop_get_context(loop_);
    g_main_context_invoke(
        context,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  BridgeServer& server() { return *server_; }
  bool started_ok() const { return started_ok_; }
  std::atomic<int> handler_runs{0};

 private:
  FakeMachine machine_;
  TestContext shared_;
  std::unique_ptr<ExternalMethods> methods_;
  HtmlExternal external_;
  std::unique_ptr<BridgeServer> server_;
  GMainLoop* loop_ = nullptr;
  bool started_ok_ = false;
  std::thread thread_;
};

// Every recv on the returned socket gives up after 5 s, so a silent server cannot hang a test;
// returns -1 when the connect fails.
int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends a raw request and reads the whole response (the request asks to close the connection).
std::string Exchange(uint16_t port, const std::string& request) {
  const int fd = Connect(port);
  if (fd < 0) return "";
  // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string response;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) response.append(buffer, n);
  close(fd);
  return response;
}

// The code sits after "HTTP/1.1 ", at offsets 9 to 11: for "HTTP/1.1 403 Forbidden" this yields
// 403. Anything shorter than 12 bytes, such as the empty string a failed Exchange returns, gives
// 0.
int StatusOf(const std::string& response) {
  if (response.size() < 12) return 0;
  return std::stoi(response.substr(9, 3));
}

// Everything after the first blank line; empty when the headers never ended.
std::string BodyOf(const std::string& response) {
  const size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}

// Reads until the end of the response headers (or the connection's end, or the time limit).
std::string ReadHead(int fd) {
  std::string head;
  char buffer[4096];
  ssize_t n;
  // The last recv may also bring the start of the body, so callers take BodyOf the result into
  // account.
  while (head.find("\r\n\r\n") == std::string::npos &&
         (n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
    head.append(buffer, n);
  }
  return head;
}

// True when the peer closes the connection within the socket's receive time limit.
bool ClosedByPeer(int fd) {
  char buffer[4096];
  ssize_t n;
  // Drains whatever the server still sends. A timeout ends the loop with n < 0 and an errno other
  // than ECONNRESET, which counts as still open.
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
  }
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Sends up to `limit` bytes of body; how many the connection took before it failed.
size_t PushBody(int fd, size_t limit) {
  // One shared 1 MiB chunk: a 64 MiB limit takes up to 64 sends of it, the last one trimmed to
  // what remains.
  static const std::string chunk(1 << 20, 'x');
  size_t sent = 0;
  while (sent < limit) {
    const ssize_t n = send(fd, chunk.data(), std::min(chunk.size(), limit - sent), MSG_NOSIGNAL);
    // The first failed or zero send ends the push, so the count is what the peer took before
    // refusing more.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  return sent;
}

// Counts the entries of /proc/self/fd; the iterator's own directory descriptor is included, so
// comparisons need a little slack.
int OpenDescriptors() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator()));
}

// The process's peak resident size (VmHWM) in KiB.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // A line reads like "VmHWM:   12345 kB"; stol skips the spaces and stops at the unit. Returns
    // -1 when no such line exists.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class BridgeServerTest : public ::testing::Test {
 protected:
  // Builds ui/index.html, ui/sub/style.css, secret.txt outside ui/, and ui/link.txt linking to it.
  // The server is rooted at ui/, so the secret is reachable only by leaving that root.
  void SetUp() override {
    root_ = CreateUniqueTempFolder().value_or("");
    ASSERT_FALSE(root_.empty());
    std::filesystem::create_directories(root_ + "/ui/sub");
    std::ofstream(root_ + "/ui/index.html") << "<p>page</p>";
    std::ofstream(root_ + "/ui/sub/style.css") << "p{}";
    std::ofstream(root_ + "/secret.txt") << "TOP-SECRET";
    std::filesystem::create_symlink(root_ + "/secret.txt", root_ + "/ui/link.txt");
    server_ = std::make_unique<ServerThread>(root_ + "/ui");
    ASSERT_TRUE(server_->started_ok());
    port_ = server_->server().port();
    // The numeric address with the actual port is the one accepted Host; the tests expect a host
    // by name or any other port to be refused.
    authority_ = "127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override {
    server_.reset();
    if (!root_.empty()) DeleteFolderTree(root_);
  }
  std::string Get(const std::string& path, const std::string& extra = "",
                  const std::string& host = "") {
    // The host parameter overrides the Host header for the refusal cases; extra headers go before
    // Connection: close, which lets Exchange read to the end.
    return Exchange(port_, "GET " + path +
                               " HTTP/1.1\r\nHost: " + (host.empty() ? authority_ : host) + "\r\n" +
                               extra + "Connection: close\r\n\r\n");
  }
  std::string Post(const std::string& body, const std::string& extra = "") {
    // Content-Length counts bytes, so a UTF-8 text such as "héllo" is measured correctly.
    return Exchange(port_, "POST /" + server_->server().token() + "/bridge/ HTTP/1.1\r\nHost: " +
                               authority_ + "\r\nContent-Type: application/json\r\n" + extra +
                               "Content-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body);
  }
  json PostJson(const json& request) {
    const std::string response = Post(request.dump());
    // Parsed without exceptions: a body that is not JSON is reported as a failure, and the
    // discarded value is returned.
    const json reply = json::parse(BodyOf(response), nullptr, false);
    EXPECT_FALSE(reply.is_discarded()) << request << " -> " << response;
    return reply;
  }
  std::string Token() { return server_->server().token(); }

  std::string root_;
  std::unique_ptr<ServerThread> server_;
  uint16_t port_ = 0;
  std::string authority_;
};

TEST_F(BridgeServerTest, ServesFilesOnlyWithTheTokenTheRightHostAndNoForeignOrigin) {
  const std::string file = "/" + Token() + "/ui/index.html";
  const std::string ok = Get(file);
  EXPECT_EQ(StatusOf(ok), 200);
  EXPECT_EQ(BodyOf(ok), "<p>page</p>");
  EXPECT_NE(ok.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(ok.find(std::string("Content-Security-Policy: ") + kContentSecurityPolicy),
            std::string::npos)
      << ok;
  // An Origin naming the server's own authority is accepted like no Origin at all.
  EXPECT_EQ(StatusOf(Get(file, "Origin: http://" + authority_ + "\r\n")), 200);

  struct Case {
    const char* what;
    std::string path, extra, host;
  } refused[] = {
      {"no token", "/ui/index.html", "", ""},
      {"another token", "/0123456789abcdef0123456789abcdef/ui/index.html", "", ""},
      {"token without its slash", "/" + Token() + "ui/index.html", "", ""},
      {"host by name", file, "", "localhost:" + std::to_string(port_)},
      {"host with another port", file, "", "127.0.0.1:1"},
      {"foreign origin", file, "Origin: http://evil.example\r\n", ""},
      {"null origin", file, "Origin: null\r\n", ""},
  };
  // Every case changes one thing from the accepted request and must get 403.
  for (const Case& c : refused) {
    EXPECT_EQ(StatusOf(Get(c.path, c.extra, c.host)), 403) << c.what;
  }
}

// A large file in the bundle (an endless manifest refresh cut at its bound, say) reaches the page
// whole, a piece at a time: the window never holds it in memory.
TEST_F(BridgeServerTest, LargeFilesAreStreamedNotReadWhole) {
  // 256 MiB, made sparse by truncate so the test writes no data to disk.
  constexpr off_t kSize = off_t{256} << 20;
  {
    std::ofstream(root_ + "/ui/large.js");
    ASSERT_EQ(truncate((root_ + "/ui/large.js").c_str(), kSize), 0);
  }
  const long peak_before = PeakResidentKiB();
  const int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  const std::string request = "GET /" + Token() + "/ui/large.js HTTP/1.1\r\nHost: " + authority_ +
                              "\r\nConnection: close\r\n\r\n";
  ASSERT_TRUE(send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size()));
  const std::string head = ReadHead(fd);
  EXPECT_EQ(StatusOf(head), 200);
  EXPECT_NE(head.find("Content-Length: " + std::to_string(kSize)), std::string::npos) << head;
  // ReadHead may already have read part of the body, so that part counts toward the total.
  off_t received = static_cast<off_t>(BodyOf(head).size());
  std::vector<char> buffer(1 << 20);
  for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;) received += n;
  close(fd);
  EXPECT_EQ(received, kSize);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer's allocator keeps freed pieces (AddressSanitizer's quarantine holds up to 256 MiB),
  // so the peak says nothing about streaming there; the plain builds measure it.
  const long peak_after = PeakResidentKiB();
  // The peak may grow by at most 32 MiB, an eighth of the file, which fails if the server read the
  // file whole.
  EXPECT_LT(peak_after - peak_before, 32 * 1024)
      << "peak KiB " << peak_before << " -> " << peak_after;
#else
  (void)peak_before;
#endif
}

TEST_F(BridgeServerTest, RefusesTraversalLinksOutAndListings) {
  const std::string ui = "/" + Token() + "/ui/";
  EXPECT_EQ(StatusOf(Get(ui + "sub/style.css")), 200);
  const std::string attempts[] = {
      ui + "../secret.txt",
      ui + "%2e%2e/secret.txt",
      ui + "sub/..%2f..%2fsecret.txt",
      ui + "sub/%2e%2e/%2e%2e/secret.txt",
      ui + "link.txt",
      ui,
      ui + "sub",
      ui + "sub/",
      ui + "..%5csecret.txt",
      ui + "sub//style.css",
      ui + "index.html%00.css",
  };
  for (const std::string& path : attempts) {
    const std::string response = Get(path);
    // Any refusal status is accepted, but the secret's text must never appear in the response.
    EXPECT_TRUE(StatusOf(response) == 400 || StatusOf(response) == 403 || StatusOf(response) == 404)
        << path << "\n"
        << response;
    EXPECT_EQ(response.find("TOP-SECRET"), std::string::npos) << path;
  }
}

TEST_F(BridgeServerTest, BadRequestsFailClearlyWithoutRunningAHandler) {
  int32_t id = 0;
  // Looks up echoText once; its id and the flags it reports (3) are reused by the cases, so each
  // case changes one field.
  const json get = PostJson({{"op", "get"}, {"page", "p"}, {"name", "echoText"}});
  ASSERT_EQ(get["kind"], "op") << get;
  id = get["id"];
  EXPECT_EQ(get["flags"], 3);

  struct Case {
    const char* what;
    std::string body;
    int status;
    HRESULT hr;
  } cases[] = {
      {"malformed JSON", "{\"op\":", 400, E_INVALIDARG},
      {"not an object", "[1,2]", 400, E_INVALIDARG},
      {"no op", "{}", 400, E_INVALIDARG},
      {"unknown op", R"({"op":"launch","name":"x"})", 400, E_INVALIDARG},
      {"unknown VT code",
       json{{"op", "invoke"}, {"id", id}, {"flags", 3}, {"args", {{{"vt", 12}}}}}.dump(), 400,
       DISP_E_BADVARTYPE},
      {"VT without value",
       json{{"op", "invoke"}, {"id", id}, {"flags", 3}, {"args", {{{"vt", 8}}}}}.dump(), 400,
       DISP_E_TYPEMISMATCH},
      {"I4 out of range",
       json{
           {"op", "invoke"}, {"id", id}, {"flags", 3}, {"args", {{{"vt", 3}, {"v", 4294967296LL}}}}}
           .dump(),
       400, DISP_E_TYPEMISMATCH},
      {"args not an array", json{{"op", "invoke"}, {"id", id}, {"flags", 3}, {"args", 5}}.dump(),
       400, E_INVALIDARG},
      {"wrong count",
       json{{"op", "invoke"}, {"id", id}, {"flags", 3}, {"args", json::array()}}.dump(), 200,
       DISP_E_BADPARAMCOUNT},
      {"wrong type",
       json{{"op", "invoke"}, {"id", id}, {"flags", 3}, {"args", {{{"vt", 3}, {"v", 1}}}}}.dump(),
       200, DISP_E_TYPEMISMATCH},
      {"wrong kind",
       json{{"op", "invoke"}, {"id", id}, {"flags", 1}, {"args", {{{"vt", 8}, {"v", "a"}}}}}.dump(),
       200, DISP_E_MEMBERNOTFOUND},
      {"id out of range",
       json{{"op", "invoke"}, {"id", 99}, {"flags", 1}, {"args", json::array()}}.dump(), 200,
       DISP_E_MEMBERNOTFOUND},
      {"unknown name", R"({"op":"get","name":"noSuchThing"})", 200, DISP_E_UNKNOWNNAME},
      {"wait for nothing", R"({"op":"wait","pending":77})", 400, E_INVALIDARG},
  };
  // Requests that cannot be parsed or that name no valid operation get 400; those that reach
  // dispatch and fail get 200 with the HRESULT in "hr".
  for (const Case& c : cases) {
    const std::string response = Post(c.body);
    EXPECT_EQ(StatusOf(response), c.status) << c.what;
    const json reply = json::parse(BodyOf(response), nullptr, false);
    EXPECT_EQ(reply.value("hr", 0), c.hr) << c.what << ": " << BodyOf(response);
  }
  // None of the cases above may have reached the handler.
  EXPECT_EQ(server_->handler_runs.load(), 0);

  // A non-ASCII text makes the round trip unchanged, and only this valid call runs the handler
  // once.
  const json echo = PostJson(
      {{"op", "invoke"}, {"id", id}, {"flags", 3}, {"args", {{{"vt", 8}, {"v", "héllo"}}}}});
  EXPECT_EQ(echo["value"], (json{{"vt", 8}, {"v", "héllo"}}));
  EXPECT_EQ(server_->handler_runs.load(), 1);
  // The bridge endpoint also refuses a foreign Origin before parsing the body.
  EXPECT_EQ(StatusOf(Post("{}", "Origin: http://evil.example\r\n")), 403);
}

TEST_F(BridgeServerTest, AWaitingOperationAnswersPendingUntilTheUserHasAnswered) {
  const json get = PostJson({{"op", "get"}, {"page", "p"}, {"name", "askUser"}});
  json reply =
      PostJson({{"op", "invoke"}, {"id", get["id"]}, {"flags", 1}, {"args", json::array()}});
  ASSERT_TRUE(reply.contains("pending")) << reply;
  int waits = 0;
  // Each wait is answered "pending" until the 300 ms timer completes the call; 50 rounds bound the
  // loop.
  while (reply.contains("pending") && waits < 50) {
    reply = PostJson({{"op", "wait"}, {"pending", reply["pending"]}});
    ++waits;
  }
  // Variant::Bool(true) comes back as vt 11 with v -1, the VARIANT_BOOL value for true.
  EXPECT_EQ(reply["value"], (json{{"vt", 11}, {"v", -1}}));
  EXPECT_GE(waits, 1);
}

TEST_F(BridgeServerTest, PageCallsWaitForTheAcknowledgementAndFailOnceThePageIsGone) {
  const int stream = Connect(port_);
  ASSERT_GE(stream, 0);
  // No Connection: close: the event stream stays open and is read piece by piece below.
  const std::string request =
      "GET /" + Token() + "/events/?page=pg1 HTTP/1.1\r\nHost: " + authority_ + "\r\n\r\n";
  send(stream, request.data(), request.size(), MSG_NOSIGNAL);
  std::string received;
  char buffer[4096];
  auto read_until = [&](const std::string& text) {
    for (int i = 0; i < 50 && received.find(text) == std::string::npos; ++i) {
      const ssize_t n = recv(stream, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, n);
    }
    return received.find(text) != std::string::npos;
  };
  ASSERT_TRUE(read_until(": open"));
  EXPECT_NE(received.find("text/event-stream"), std::string::npos);

  // Script calls for page pg1 go out on this stream as events numbered from 1.
  std::shared_ptr<ScriptFunction> function = server_->server().channel()->FunctionFor("pg1", 4);
  auto first = std::async(std::launch::async, [&] {
    return CallScriptFunction(*function, {10, 20});
  });
  ASSERT_TRUE(read_until("\"call\":1"));
  // The arguments of the call {10, 20} appear in the event in reverse order.
  EXPECT_NE(received.find(R"("args":[{"v":20,"vt":3},{"v":10,"vt":3}])"), std::string::npos)
      << received;
  // The call stays blocked until the page acknowledges it, so its future is not ready after 200
  // ms.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the call must wait for the page";
  EXPECT_EQ(StatusOf(Post(R"({"op":"ack","page":"pg1","call":1})")), 200);
  EXPECT_EQ(first.get(), S_OK);

  auto second = std::async(std::launch::async, [&] { return CallScriptFunction(*function, {1}); });
  ASSERT_TRUE(read_until("\"call\":2"));
  // Closing the stream ends the page: the waiting call and every later one return
  // RPC_E_DISCONNECTED.
  close(stream);  // the page is gone
  ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(second.get(), RPC_E_DISCONNECTED);
  EXPECT_EQ(CallScriptFunction(*function, {2}), RPC_E_DISCONNECTED);
}

// Another account on the machine connects as much as it likes: kept-alive requests without the
// token (each used to leave a descriptor behind for good), connections that send nothing, and
// connections that stop half-way through their headers. The server's descriptors stay bounded,
// the page still gets its answers, and the silent connections are closed.
TEST_F(BridgeServerTest, ConnectionsFromAnotherAccountCostNothingThatLasts) {
  if (!testing::OtherAccount::Dropped())
    GTEST_LOG_(INFO) << "not root: the flood runs as this user";
  constexpr int kRequests = 3000;
  constexpr int kSilent = 100;
  constexpr int kHalfway = 100;
  const uint16_t port = port_;
  const std::string host = "Host: " + authority_ + "\r\n";
  const int before = OpenDescriptors();

  testing::OtherAccount other([&](testing::OtherAccount& self) {
    int refused = 0;
    for (int i = 0; i < kRequests; ++i) {
      const int fd = Connect(port);
      if (fd < 0) continue;
      // No token and no Connection: close, so each refused connection could stay open unless the
      // server closes it.
      const std::string request = "GET /ui/index.html HTTP/1.1\r\n" + host + "\r\n";
      send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      if (StatusOf(ReadHead(fd)) == 403) ++refused;
      close(fd);
    }
    std::vector<int> held;
    for (int i = 0; i < kSilent + kHalfway; ++i) {
      const int fd = Connect(port);
      if (fd < 0) continue;
      // 31 bytes that end partway through the Host header name, leaving the headers unfinished.
      if (i >= kSilent) send(fd, "GET /ui/index.html HTTP/1.1\r\nHo", 31, MSG_NOSIGNAL);
      held.push_back(fd);
    }
    // Signals the test to count descriptors while the held connections are still open, then blocks
    // until the test releases it.
    self.Ready();
    self.Held();
    int closed = 0;
    for (int fd : held) closed += ClosedByPeer(fd) ? 1 : 0;
    // The exit code carries two bits: 1 when a request was not refused with 403, 2 when a held
    // connection was not closed by the server.
    return (refused == kRequests ? 0 : 1) | (closed == kSilent + kHalfway ? 0 : 2);
  });
  ASSERT_TRUE(other.WaitReady());
  const int during = OpenDescriptors();
  // Connections without complete headers are capped, so the count stays near the constant plus a
  // little slack.
  EXPECT_LE(during, before + static_cast<int>(BridgeServer::kMaxConnectionsWithoutHeaders) + 4)
      << "before " << before;
  // The page is unaffected.
  const json get = PostJson({{"op", "get"}, {"page", "p"}, {"name", "echoText"}});
  const json echo = PostJson(
      {{"op", "invoke"}, {"id", get["id"]}, {"flags", 3}, {"args", {{{"vt", 8}, {"v", "still"}}}}});
  EXPECT_EQ(echo["value"], (json{{"vt", 8}, {"v", "still"}}));
  // Past the header time limit every silent connection is gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  other.Release();
  EXPECT_EQ(other.Wait(), 0) << "1: a request was not refused, 2: a silent connection stayed open";
  // Once the other account has closed its sockets, the server is back within one descriptor of
  // where it started.
  EXPECT_LE(OpenDescriptors(), before + 1);
}

// Bodies are refused on the request line and headers: the answer comes while the body is still
// unsent, and what the client pushes after it is not taken. A 512 MiB body from another account
// leaves the server's peak memory where it was.
TEST_F(BridgeServerTest, RequestsAreRefusedOnTheirHeadersBeforeAnyBodyIsRead) {
  const std::string bridge = "POST /" + Token() + "/bridge/ HTTP/1.1\r\nHost: " + authority_ +
                             "\r\nContent-Type: application/json\r\n";
  struct Case {
    const char* what;
    std::string head;
    int status;
  } cases[] = {
      {"without the token",
       "POST /bridge/ HTTP/1.1\r\nHost: " + authority_ + "\r\nContent-Length: 536870912\r\n\r\n",
       403},
      {"another host",
       "POST /" + Token() + "/bridge/ HTTP/1.1\r\nHost: localhost\r\n" +
           "Content-Length: 1000000\r\n\r\n",
       403},
      {"a bridge request over the size limit", bridge + "Content-Length: 1073741824\r\n\r\n", 413},
      {"a bridge request without a length", bridge + "Transfer-Encoding: chunked\r\n\r\n", 411},
      {"a file request with a body",
       "GET /" + Token() + "/ui/index.html HTTP/1.1\r\nHost: " + authority_ +
           "\r\nContent-Length: 1000000\r\n\r\n",
       400},
  };
  for (const Case& c : cases) {
    const int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    send(fd, c.head.data(), c.head.size(), MSG_NOSIGNAL);
    const std::string head = ReadHead(fd);
    EXPECT_EQ(StatusOf(head), c.status) << c.what << "\n" << head;
    // The server answers from the headers alone; of 64 MiB pushed afterwards it must take less
    // than 32 MiB.
    EXPECT_LT(PushBody(fd, size_t{64} << 20), size_t{32} << 20) << c.what;
    close(fd);
  }

  const long peak_before = PeakResidentKiB();
  const uint16_t port = port_;
  const std::string host = authority_;
  // port and host are captured by value because the callable runs in another account's context.
  testing::OtherAccount other([port, host](testing::OtherAccount&) {
    const int fd = Connect(port);
    if (fd < 0) return 1;
    const std::string head =
        "POST /bridge/ HTTP/1.1\r\nHost: " + host +
        "\r\nContent-Type: application/json\r\nContent-Length: 536870912\r\n\r\n";
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    // The body follows at once, as fast as the connection takes it.
    const size_t taken = PushBody(fd, size_t{512} << 20);
    close(fd);
    // Returns 0 when the server stopped taking the 512 MiB body before its end.
    return taken < (size_t{512} << 20) ? 0 : 2;
  });
  EXPECT_EQ(other.Wait(), 0) << "the 512 MiB body was taken whole";
  const long peak_after = PeakResidentKiB();
  // The same 32 MiB peak bound as the streaming test: the refused body must not be buffered.
  EXPECT_LT(peak_after - peak_before, 32 * 1024)
      << "peak KiB " << peak_before << " -> " << peak_after;

  // A request within the limits still works.
  const json get = PostJson({{"op", "get"}, {"page", "p"}, {"name", "echoText"}});
  EXPECT_EQ(get["kind"], "op");
}

// A page blocked in a call that waits on the user cannot read its event stream: the calls made
// meanwhile come with the answers to its waits (also one the stream carried just before the page
// blocked), it acknowledges them in its next wait, and once the call is answered the stream
// carries the calls again.
TEST_F(BridgeServerTest, PageCallsReachAPageThatWaitsOnTheUser) {
  const int stream = Connect(port_);
  ASSERT_GE(stream, 0);
  const std::string request =
      "GET /" + Token() + "/events/?page=pg HTTP/1.1\r\nHost: " + authority_ + "\r\n\r\n";
  send(stream, request.data(), request.size(), MSG_NOSIGNAL);
  std::string received;
  auto read_until = [&](const std::string& text) {
    char buffer[4096];
    for (int i = 0; i < 50 && received.find(text) == std::string::npos; ++i) {
      const ssize_t n = recv(stream, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, n);
    }
    return received.find(text) != std::string::npos;
  };
  ASSERT_TRUE(read_until(": open"));
  std::shared_ptr<ScriptFunction> function = server_->server().channel()->FunctionFor("pg", 7);

  // Call 1 goes out on the stream, but the page blocks before it runs it.
  auto first = std::async(std::launch::async, [&] { return CallScriptFunction(*function, {1}); });
  ASSERT_TRUE(read_until("\"call\":1"));
  const json get = PostJson({{"op", "get"}, {"page", "pg"}, {"name", "askUser"}});
  json reply = PostJson(
      {{"op", "invoke"}, {"page", "pg"}, {"id", get["id"]}, {"flags", 1}, {"args", json::array()}});
  // The invoke reply is pending and also carries call 1, which the stream had sent just before the
  // page blocked.
  ASSERT_TRUE(reply.contains("pending")) << reply;
  ASSERT_TRUE(reply.contains("events")) << reply;
  EXPECT_EQ(reply["events"][0]["call"], 1);

  // Call 2 comes while the page waits; the held wait answers with it.
  std::vector<uint64_t> acks = {1};
  auto second = std::async(std::launch::async, [&] { return CallScriptFunction(*function, {2}); });
  bool seen_second = false;
  for (int i = 0; i < 50 && reply.contains("pending"); ++i) {
    reply =
        PostJson({{"op", "wait"}, {"page", "pg"}, {"pending", reply["pending"]}, {"acks", acks}});
    acks.clear();
    for (const json& event : reply.value("events", json::array())) {
      // Only call 2 can arrive here, with its single argument 2.
      EXPECT_EQ(event["args"], json::array({{{"vt", 3}, {"v", 2}}}));
      seen_second = true;
      acks.push_back(event["call"].get<uint64_t>());
    }
  }
  EXPECT_TRUE(seen_second);
  EXPECT_EQ(reply["value"], (json{{"vt", 11}, {"v", -1}}));
  EXPECT_EQ(first.get(), S_OK);
  EXPECT_EQ(second.get(), S_OK);
  // While the page was waiting, call 2 reached it only through the wait replies, never on the
  // stream.
  EXPECT_EQ(received.find("\"call\":2"), std::string::npos) << "call 2 also went to the stream";

  // Answered: the stream carries calls again.
  auto third = std::async(std::launch::async, [&] { return CallScriptFunction(*function, {3}); });
  ASSERT_TRUE(read_until("\"call\":3"));
  EXPECT_EQ(StatusOf(Post(R"({"op":"ack","page":"pg","call":3})")), 200);
  EXPECT_EQ(third.get(), S_OK);
  close(stream);
}

// Calls started one after the other from different threads (a reporter and its worker, taking
// turns under their lock) reach the page in that order, whoever waits for them.
TEST_F(BridgeServerTest, PageCallsArriveInTheOrderTheyWereStarted) {
  const int stream = Connect(port_);
  ASSERT_GE(stream, 0);
  const std::string request =
      "GET /" + Token() + "/events/?page=po HTTP/1.1\r\nHost: " + authority_ + "\r\n\r\n";
  send(stream, request.data(), request.size(), MSG_NOSIGNAL);
  std::shared_ptr<ScriptFunction> function = server_->server().channel()->FunctionFor("po", 1);
  constexpr int kCalls = 400;
  std::mutex turn;
  int next = 0;
  std::vector<ScriptCall> calls;
  // The two threads take turns under one lock, so the calls start in the order 0 to 399.
  // BeginScriptCall returns without waiting for the page.
  auto caller = [&] {
    for (;;) {
      std::lock_guard lock(turn);
      if (next == kCalls) return;
      calls.push_back(BeginScriptCall(*function, {next++}));
    }
  };
  std::thread a(caller);
  std::thread b(caller);
  a.join();
  b.join();
  std::string received;
  char buffer[65536];
  // Reads until the event carrying the last value, 399, has arrived; each recv must bring data
  // before the 5 s limit.
  while (received.find("\"v\":" + std::to_string(kCalls - 1) + ",") == std::string::npos) {
    const ssize_t n = recv(stream, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0) << received.substr(received.size() > 2000 ? received.size() - 2000 : 0);
    received.append(buffer, n);
  }
  int expected = 0;
  // Each event is a "data: " line ending in a blank line; their values must run 0, 1, 2 and on
  // without a gap or swap.
  for (size_t at = received.find("data: "); at != std::string::npos;
       at = received.find("data: ", at + 1)) {
    const size_t end = received.find("\n\n", at);
    const json event = json::parse(received.substr(at + 6, end - at - 6));
    EXPECT_EQ(event["args"][0]["v"], expected++);
  }
  EXPECT_EQ(expected, kCalls);
  close(stream);  // the page is gone: every call ends
  // Nothing acknowledged these calls, so closing the stream ends every one with
  // RPC_E_DISCONNECTED.
  for (ScriptCall& call : calls) EXPECT_EQ(call.Wait(), RPC_E_DISCONNECTED);
}

}  // namespace
}  // namespace launchweave::htmlui
