/*
 * Tests HttpTask end to end against a local nginx server (real files, ranges, ETags, TLS) and
 * against FaultServer, whose handler writes raw bytes to the socket so odd heads, redirects,
 * silence and half-sent bodies can be staged. Each test runs a task through RunHttp or by hand and
 * checks what the recording callback saw: headers, body, chunk count, result, and that nothing
 * arrived after OnComplete. ExpectReferencesReturned then checks that every reference the task
 * took on the callback and logger was given back.
 */
#include "downloader/http_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "downloader/testing/fault_server.h"
#include "downloader/testing/nginx_server.h"
#include "downloader/testing/recorders.h"
#include "downloader/testing/test_files.h"
#include "platform/process.h"

namespace downloader {
namespace {

namespace lwp = launchweave::platform;
using testing::FaultServer;
using testing::RecordingHttpCallback;
using testing::RecordingLogger;

// Starts a task, drops the creator's reference at once (the task keeps itself alive) and waits.
HRESULT RunHttp(const std::string& url, HttpRange range, RecordingHttpCallback& callback,
                RecordingLogger& logger) {
  ITask* task = CreateHttpTask(url.c_str(), std::move(range), &callback, &logger);
  EXPECT_NE(task, nullptr);
  if (task == nullptr) return lwp::E_UNEXPECTED;
  task->Start();
  // Releasing before waiting checks that the running task keeps itself alive through its own
  // reference until after OnComplete.
  task->Release();
  EXPECT_TRUE(callback.done.Wait());
  return callback.result;
}

// Every reference the engine took is given back shortly after OnComplete.
void ExpectReferencesReturned(const testing::StackObject<IHttpCallback>& callback,
                              const RecordingLogger& logger) {
  // Polls for up to 200 × 5 ms, about one second, because the task gives its references back after
  // OnComplete, so they may still be held when done fires.
  for (int i = 0; i < 200 && (callback.extra_refs() != 0 || logger.extra_refs() != 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(callback.extra_refs(), 0);
  EXPECT_EQ(logger.extra_refs(), 0);
}

class HttpTaskNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    // 2 × 1048576 + 12345 = 2109497 bytes: two full blocks of 1 MiB and a tail, so the body is
    // delivered as exactly three OnData chunks.
    data_ = testing::PatternBytes(2 * 1048576 + 12345);
    testing::WriteFile(folder_ / "file.bin", data_);
    std::string error;
    nginx_ = testing::NginxServer::Start(folder_.path(), &error);
    ASSERT_TRUE(nginx_) << error;
  }
  std::string EtagOfFile() {
    RecordingHttpCallback callback;
    RecordingLogger logger;
    // A one-byte range from offset 0 with no validator is enough to get a header carrying the
    // ETag; the body is ignored.
    RunHttp(nginx_->Url("/file.bin"), {0, 1, ""}, callback, logger);
    return callback.headers.empty() ? "" : callback.headers[0].etag;
  }

  testing::TestFolder folder_;
  std::string data_;
  std::unique_ptr<testing::NginxServer> nginx_;
};

TEST_F(HttpTaskNginx, WholeBodyArrivesInBlocksOfOneMebibyteAfterOneHeader) {
  RecordingHttpCallback callback;
  RecordingLogger logger;
  EXPECT_EQ(RunHttp(nginx_->Url("/file.bin"), {}, callback, logger), lwp::S_OK);
  ASSERT_EQ(callback.headers.size(), 1u);
  const HttpHeader& h = callback.headers[0];
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.total, static_cast<std::int64_t>(data_.size()));
  EXPECT_EQ(h.size, static_cast<std::int64_t>(data_.size()));
  EXPECT_EQ(h.offset, 0);
  EXPECT_EQ(h.etag.front(), '"');
  EXPECT_EQ(callback.body, data_);
  // 1048576 + 1048576 + 12345: OnData gets full blocks of 1 MiB and then the shorter tail at the
  // end.
  EXPECT_EQ(callback.chunks, 3);
  EXPECT_EQ(callback.calls_after_complete, 0);
  // The completion line appears once, so the transfer finished exactly one time.
  EXPECT_EQ(logger.Count("HttpTask::ProcessData> Complete."), 1);
  ExpectReferencesReturned(callback, logger);
}

TEST_F(HttpTaskNginx, RangesAreGuardedByTheEtag) {
  std::string etag = EtagOfFile();
  ASSERT_FALSE(etag.empty());
  struct Case {
    const char* name;
    HttpRange range;
    int status;
    std::int64_t offset, size;
    std::string body;
    const char* logged_range;  // nginx's view of the Range header
  } cases[] = {
      {"plain range", {100, 50, ""}, 206, 100, 50, data_.substr(100, 50), "bytes=100-149"},
      {"range with the current etag",
       {1048576, 10, etag},
       206,
       1048576,
       10,
       data_.substr(1048576, 10),
       "bytes=1048576-1048585"},
      {"stale etag gives the whole body",
       {100, 50, "\"stale\""},
       200,
       0,
       static_cast<std::int64_t>(data_.size()),
       data_,
       "bytes=100-149"},
      {"size 0 sends no range whatever the etag",
       {100, 0, etag},
       200,
       0,
       static_cast<std::int64_t>(data_.size()),
       data_,
       "-"},
  };
  // In the stale case the Range header is still sent (nginx logs bytes=100-149) but If-Range
  // fails, so nginx answers 200 with the whole body; with size 0 no Range goes out at all, logged
  // as "-", even though an ETag was given.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHttpCallback callback;
    RecordingLogger logger;
    EXPECT_EQ(RunHttp(nginx_->Url("/file.bin"), c.range, callback, logger), lwp::S_OK);
    ASSERT_EQ(callback.headers.size(), 1u);
    EXPECT_EQ(callback.headers[0].status, c.status);
    EXPECT_EQ(callback.headers[0].offset, c.offset);
    EXPECT_EQ(callback.headers[0].size, c.size);
    EXPECT_EQ(callback.headers[0].total, static_cast<std::int64_t>(data_.size()));
    EXPECT_TRUE(callback.body == c.body);
    // nginx writes its log line when the request is done; the last line is ours.
    std::string last;
    // Polls for up to 100 × 10 ms until the last access-log line mentions this case's range.
    for (int i = 0; i < 100; ++i) {
      auto log = nginx_->AccessLog();
      if (!log.empty()) last = log.back();
      if (last.find(c.logged_range) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Matching between the | separators matters most for "-", which would otherwise match almost
    // any line.
    EXPECT_NE(last.find(std::string("|") + c.logged_range + "|"), std::string::npos) << last;
  }
}

TEST_F(HttpTaskNginx, RedirectsAreFollowedAndOnlyTheFinalAnswerIsReported) {
  std::string target = nginx_->Url("/file.bin");
  // The fault server answers every request with a 302 to the nginx URL; the redirect's own 5-byte
  // body must not reach OnData.
  FaultServer redirect([&](FaultServer&, int fd, const std::string&) {
    FaultServer::SendAll(
        fd, "HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 5\r\n\r\nmoved");
  });
  RecordingHttpCallback callback;
  RecordingLogger logger;
  EXPECT_EQ(RunHttp(redirect.Url("/old"), {}, callback, logger), lwp::S_OK);
  ASSERT_EQ(callback.headers.size(), 1u);
  // Only one header is reported: the 302 is passed over while curl follows it, and the final 200
  // is what OnHeader sees.
  EXPECT_EQ(callback.headers[0].status, 200);
  EXPECT_TRUE(callback.body == data_);
  EXPECT_EQ(logger.Count("HttpTask::InternetStatusCallback> INTERNET_STATUS_REDIRECT " + target),
            1);
}

TEST_F(HttpTaskNginx, MissingFileReachesTheHeaderAsAStatus) {
  RecordingHttpCallback callback;
  RecordingLogger logger;
  // A 404 still completes with S_OK: HttpTask reports the status and leaves judging it to its
  // users.
  EXPECT_EQ(RunHttp(nginx_->Url("/missing.bin"), {}, callback, logger), lwp::S_OK);
  ASSERT_EQ(callback.headers.size(), 1u);
  EXPECT_EQ(callback.headers[0].status, 404);
}

void Respond(int fd, const std::string& head, const std::string& body) {
  // Each line of head already ends in CRLF; the extra CRLF closes the head before the body.
  FaultServer::SendAll(fd, head + "\r\n" + body);
}

TEST(HttpTask, ReadsRangeAndLengthFromTheResponseHead) {
  struct Case {
    const char* name;
    std::string head;
    std::string body;
    int status;
    std::int64_t offset, size, total;
  } cases[] = {
      {"neither range nor length", "HTTP/1.0 200 OK\r\nConnection: close\r\n", "abc", 200, 0, 0,
       -1},
      {"content range",
       "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-99/1000\r\n"
       "Content-Length: 100\r\nConnection: close\r\n",
       std::string(100, 'r'), 206, 0, 100, 1000},
      {"unparsable range falls back to the length",
       "HTTP/1.1 206 Partial\r\nContent-Range: bytes */1000\r\nContent-Length: 5\r\n"
       "Connection: close\r\n",
       "12345", 206, 0, 5, 5},
      {"empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nETag: \"e\"\r\n", "", 200, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer server(
        [&](FaultServer&, int fd, const std::string&) { Respond(fd, c.head, c.body); });
    RecordingHttpCallback callback;
    RecordingLogger logger;
    EXPECT_EQ(RunHttp(server.Url("/x"), {}, callback, logger), lwp::S_OK);
    ASSERT_EQ(callback.headers.size(), 1u);
    EXPECT_EQ(callback.headers[0].status, c.status);
    EXPECT_EQ(callback.headers[0].offset, c.offset);
    EXPECT_EQ(callback.headers[0].size, c.size);
    EXPECT_EQ(callback.headers[0].total, c.total);
    EXPECT_EQ(callback.body, c.body);
    // Every body here is far below 1 MiB, so a nonempty body comes as one chunk and an empty one
    // as none.
    EXPECT_EQ(callback.chunks, c.body.empty() ? 0 : 1);
  }
  // The unparsable header is named in the log.
  FaultServer server([](FaultServer&, int fd, const std::string&) {
    Respond(fd, "HTTP/1.1 206 P\r\nContent-Range: bytes */1000\r\nContent-Length: 1\r\n", "x");
  });
  RecordingHttpCallback callback;
  RecordingLogger logger;
  RunHttp(server.Url("/x"), {}, callback, logger);
  EXPECT_EQ(logger.Count("HttpTask::GetContentRange> Unknown content range bytes */1000."), 1);
}

TEST(HttpTask, RequestsThatCannotBeMadeFailWithTheStackCodes) {
  // A port found free and left unbound, so a connection to it is refused.
  int closed_port = testing::FindFreePort();
  struct Case {
    std::string url;
    HRESULT expected;
  } cases[] = {
      {"ftp://127.0.0.1/file", lwp::HRESULT_INTERNET_INVALID_URL},
      {"not a url", lwp::HRESULT_INTERNET_INVALID_URL},
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/x",
       lwp::HRESULT_INTERNET_CANNOT_CONNECT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    RecordingHttpCallback callback;
    RecordingLogger logger;
    // Each fails before any response: the result is the mapped code and no header is reported.
    EXPECT_EQ(RunHttp(c.url, {}, callback, logger), c.expected);
    EXPECT_TRUE(callback.headers.empty());
    // Checked for every case, whichever thread delivered the completion.
    ExpectReferencesReturned(callback, logger);
  }
}

TEST(HttpTask, CancelOfASilentServerCompletesPromptlyAndOnce) {
  // The server takes the request and then sends nothing for up to 20 s, so only Cancel can end the
  // task.
  FaultServer server([](FaultServer& s, int, const std::string&) { s.SleepUnlessStopped(20000); });
  RecordingHttpCallback callback;
  RecordingLogger logger;
  ITask* task = CreateHttpTask(server.Url("/x").c_str(), {}, &callback, &logger);
  ASSERT_NE(task, nullptr);
  task->Start();
  // Waits up to about one second for the server to have the request, so the cancel hits a transfer
  // in progress.
  for (int i = 0; i < 200 && server.Requests().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto before = std::chrono::steady_clock::now();
  task->Cancel();
  ASSERT_TRUE(callback.done.Wait(std::chrono::seconds(5)));
  // Completion within 500 ms shows the transfer was removed without waiting for the silent server.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  EXPECT_EQ(callback.result, kHttpCancelled);
  task->Cancel();  // after completion: nothing more
  task->Cancel();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // done fired exactly once despite three Cancel calls.
  EXPECT_EQ(callback.done.count(), 1);
  EXPECT_TRUE(callback.headers.empty());
  // Every Cancel is logged, including those after completion.
  EXPECT_EQ(logger.Count("HttpTask::Cancel> Cancel"), 3);
  // The test kept the creator's reference throughout, so it is released only now.
  task->Release();
  ExpectReferencesReturned(callback, logger);
}

TEST(HttpTask, CancelDuringTheBodyStopsTheData) {
  FaultServer server([](FaultServer& s, int fd, const std::string&) {
    // The head promises 10 MiB but only 1 MiB follows before the server goes silent, so one full
    // block is delivered and the transfer then stalls.
    Respond(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10485760\r\n", testing::PatternBytes(1048576));
    s.SleepUnlessStopped(20000);
  });
  struct Canceller : RecordingHttpCallback {
    ITask* task = nullptr;
    void OnData(const Buffer* buffer) override {
      RecordingHttpCallback::OnData(buffer);
      // Cancel from inside OnData, on the engine thread: the task must complete after this chunk,
      // without hanging and without any further OnData.
      task->Cancel();
    }
  } callback;
  RecordingLogger logger;
  ITask* task = CreateHttpTask(server.Url("/x").c_str(), {}, &callback, &logger);
  // Set before Start so OnData never sees a null task.
  callback.task = task;
  task->Start();
  ASSERT_TRUE(callback.done.Wait(std::chrono::seconds(10)));
  EXPECT_EQ(callback.result, kHttpCancelled);
  EXPECT_EQ(callback.chunks, 1);
  EXPECT_EQ(callback.body.size(), 1048576u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A short wait so that any late OnHeader or OnData after OnComplete would have been recorded.
  EXPECT_EQ(callback.calls_after_complete, 0);
  task->Release();
  ExpectReferencesReturned(callback, logger);
}

TEST(HttpTask, CancelBeforeStartHasNoEffect) {
  FaultServer server([](FaultServer&, int fd, const std::string&) {
    Respond(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", "abc");
  });
  RecordingHttpCallback callback;
  RecordingLogger logger;
  ITask* task = CreateHttpTask(server.Url("/x").c_str(), {}, &callback, &logger);
  // A Cancel before Start is ignored: the task still runs and completes with S_OK and the full
  // body.
  task->Cancel();
  task->Start();
  ASSERT_TRUE(callback.done.Wait());
  EXPECT_EQ(callback.result, lwp::S_OK);
  EXPECT_EQ(callback.body, "abc");
  task->Release();
}

TEST(HttpTask, FactoryRefusesNullArgumentsWithoutTakingReferences) {
  RecordingHttpCallback callback;
  RecordingLogger logger;
  EXPECT_EQ(CreateHttpTask(nullptr, {}, &callback, &logger), nullptr);
  EXPECT_EQ(CreateHttpTask("http://127.0.0.1/", {}, nullptr, &logger), nullptr);
  EXPECT_EQ(CreateHttpTask("http://127.0.0.1/", {}, &callback, nullptr), nullptr);
  // Refused arguments must leave the callback and logger without any reference taken.
  EXPECT_EQ(callback.extra_refs(), 0);
  EXPECT_EQ(logger.extra_refs(), 0);
}

TEST(HttpTask, TlsIsVerifiedAgainstTheConfiguredAuthority) {
  testing::TestFolder folder;
  auto openssl = launchweave::platform::StartProcessArgv(
      "/usr/bin/openssl",
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", folder / "key.pem",
       "-out", folder / "cert.pem"},
      {.working_dir = "", .null_stdio = true});
  ASSERT_TRUE(openssl);
  ASSERT_EQ(launchweave::platform::WaitProcess(*openssl), 0);
  testing::WriteFile(folder / "hello.txt", "hello over tls");
  testing::NginxServer::Tls tls{folder / "cert.pem", folder / "key.pem"};
  std::string error;
  auto nginx = testing::NginxServer::Start(folder.path(), &error, &tls);
  ASSERT_TRUE(nginx) << error;
  // SSL_CERT_FILE is saved and restored at the end because the test changes it for the whole
  // process.
  const char* saved = std::getenv("SSL_CERT_FILE");
  std::string saved_value = saved ? saved : "";

  // The system's authorities do not know this certificate: the request is refused.
  ::unsetenv("SSL_CERT_FILE");
  {
    RecordingHttpCallback callback;
    RecordingLogger logger;
    EXPECT_EQ(RunHttp(nginx->Url("/hello.txt"), {}, callback, logger),
              lwp::HRESULT_INTERNET_INVALID_CA);
    EXPECT_TRUE(callback.headers.empty());
    EXPECT_TRUE(callback.body.empty());
  }
  // The test's own authority, as tests bring it.
  ::setenv("SSL_CERT_FILE", (folder / "cert.pem").c_str(), 1);
  {
    RecordingHttpCallback callback;
    RecordingLogger logger;
    EXPECT_EQ(RunHttp(nginx->Url("/hello.txt"), {}, callback, logger), lwp::S_OK);
    EXPECT_EQ(callback.body, "hello over tls");
  }
  if (saved) {
    ::setenv("SSL_CERT_FILE", saved_value.c_str(), 1);
  } else {
    ::unsetenv("SSL_CERT_FILE");
  }
}

TEST(HttpTask, CurlFailuresMapToTheStackCodes) {
  struct Case {
    CURLcode code;
    std::uint32_t hr;
  } cases[] = {
      {CURLE_OK, 0},
      {CURLE_PARTIAL_FILE, 0},  // an early end is the end of the data; the transfers judge it
      {CURLE_URL_MALFORMAT, 0x80072EE5u},
      {CURLE_COULDNT_RESOLVE_HOST, 0x80072EE7u},
      {CURLE_COULDNT_CONNECT, 0x80072EFDu},
      {CURLE_OPERATION_TIMEDOUT, 0x80072EE2u},
      {CURLE_RECV_ERROR, 0x80072EFFu},
      {CURLE_PEER_FAILED_VERIFICATION, 0x80072F0Du},
      {CURLE_BAD_CONTENT_ENCODING, 0x80072EE4u},
  };
  for (const auto& c : cases) {
    // Checks the mapping table directly, without a network; the expected values are compared as
    // unsigned 32-bit numbers.
    EXPECT_EQ(static_cast<std::uint32_t>(details::HresultFromCurl(c.code)), c.hr) << c.code;
  }
}

}  // namespace
}  // namespace downloader
