// HttpToFileTask and HttpToMemTask against scripted servers: status and size checks, the
// re-request after an early end, and bodies that do not fit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include "downloader/http_to_file_task.h"
#include "downloader/http_to_mem_task.h"
#include "downloader/testing/fault_server.h"
#include "downloader/testing/nginx_server.h"
#include "downloader/testing/recorders.h"
#include "downloader/testing/test_files.h"

namespace downloader {
namespace {

namespace lwp = launchweave::platform;
using testing::Completion;
using testing::FaultServer;
using testing::RecordingLogger;

constexpr HRESULT kIncorrectFormat = lwp::HRESULT_INTERNET_INCORRECT_FORMAT;

// OnProgress sets ordered to false when a chunk does not start where the previous one ended. next
// stays -1 until the first chunk.
class FileCallback : public testing::StackObject<IHttpToFileCallback> {
 public:
  ~FileCallback() { WaitReleased(); }
  void OnProgress(std::int64_t position, std::int64_t written) override {
    std::lock_guard lock(mutex);
    if (next != -1 && position != next) ordered = false;
    next = position + written;
  }
  void OnComplete(HRESULT hr) override {
    result = hr;
    done.Signal();
  }
  std::mutex mutex;
  std::int64_t next = -1;
  bool ordered = true;
  // Starts at a value that no completion is expected to report, so a missing OnComplete shows as a
  // mismatch.
  std::atomic<HRESULT> result{1234};
  Completion done;
};

class MemCallback : public testing::StackObject<IHttpToMemCallback> {
 public:
  ~MemCallback() { WaitReleased(); }
  // The buffer is freed here and the moved-from result's pointer is nulled, so the task's
  // destructor, which frees value_.body.data, gets null.
  void OnComplete(HttpToMemResult&& value) override {
    result = value.result;
    if (value.body.data != nullptr) {
      body.assign(reinterpret_cast<const char*>(value.body.data), value.body.size);
      // Take the buffer: the task must not free it then.
      std::free(value.body.data);
      value.body.data = nullptr;
    }
    done.Signal();
  }
  std::atomic<HRESULT> result{1234};
  std::string body;
  Completion done;
};

void Send(int fd, const std::string& head, const std::string& body) {
  // The "\r\n" ends the header block that Ok and Partial leave open, and the body follows it.
  FaultServer::SendAll(fd, head + "\r\n" + body);
}

std::string Ok(size_t length, const char* etag = "\"e1\"") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nETag: " + etag +
         "\r\n";
}

// validator: a header line of its own ("ETag: ...", "Last-Modified: ...") or empty.
std::string Partial(long long first, long long last, long long total,
                    const std::string& validator = "ETag: \"e1\"") {
  // Content-Length is derived from the range. For example, 600-999 gives 400. With a validator,
  // its line ends the header block's last field.
  return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
         std::to_string(last) + "/" + std::to_string(total) +
         "\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n" +
         (validator.empty() ? "" : validator + "\r\n");
}

// requests is the number of requests the server must have seen. expected_file is the whole file
// after the run, including any zero padding before offset.
struct FileCase {
  const char* name;
  std::int64_t offset, size;
  // Answer to the n-th request (0-based).
  std::function<void(int fd, int n, const std::string& request)> answer;
  HRESULT expected;
  std::string expected_file;  // contents from offset 0
  int requests;
  HttpToFileOptions options = {};
};

TEST(HttpToFileTask, ChecksEveryAnswerAgainstTheRangeItWants) {
  const std::string data = testing::PatternBytes(1000);
  const std::string head4096(4096, '\0');
  FileCase cases[] = {
      {"200 with the expected length", 0, 1000,
       [&](int fd, int, const std::string&) { Send(fd, Ok(1000), data); }, lwp::S_OK, data, 1},
      {"200 one byte short", 0, 1000,
       [&](int fd, int, const std::string&) { Send(fd, Ok(999), data.substr(0, 999)); },
       kIncorrectFormat, "", 1},
      {"200 for a range that starts later", 4096, 1000,
       [&](int fd, int, const std::string&) { Send(fd, Ok(1000), data); }, kIncorrectFormat,
       head4096, 1},
      {"206 of another range", 100, 900,
       [&](int fd, int, const std::string&) {
         // The task wants bytes from 100 on, but this range starts at 0. Nothing is written, and
         // the file stays 100 zero bytes of padding.
         Send(fd, Partial(0, 899, 1000), data.substr(0, 900));
       },
       kIncorrectFormat, std::string(100, '\0'), 1},
      {"404", 0, 1000,
       [&](int fd, int, const std::string&) {
         // The server is not reached again: a 404 ends the task at its header, with nothing
         // written.
         Send(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n", "no!");
       },
       kIncorrectFormat, "", 1},
      {"cut at 600, the rest asked with If-Range", 0, 1000,
       [&](int fd, int n, const std::string& request) {
         // The first answer promises 1000 bytes but sends 600. The second is answered only for the
         // exact remaining range and the first answer's ETag; any other request gets no answer and
         // the case fails.
         if (n == 0) {
           Send(fd, Ok(1000), data.substr(0, 600));
         } else if (FaultServer::HeaderValue(request, "Range") == "bytes=600-999" &&
                    FaultServer::HeaderValue(request, "If-Range") == "\"e1\"") {
           Send(fd, Partial(600, 999, 1000), data.substr(600));
         }
       },
       lwp::S_OK, data, 2},
      {"body longer than its range", 0, 100,
       [&](int fd, int, const std::string&) {
         // No length: the body runs to the close, 150 bytes for a range of 100.
         FaultServer::SendAll(fd,
                              "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-99/100\r\n"
                              "Connection: close\r\n\r\n" +
                                  data.substr(0, 150));
       },
       kIncorrectFormat, "", 1},
      // A download made of ranges sees only 206 answers: the first one's ETag guards the rest.
      {"206 cut at 600, the rest asked with the 206's ETag", 0, 1000,
       [&](int fd, int n, const std::string& request) {
         // Here the very first answer is a 206. Its ETag must still be what the re-request carries
         // as If-Range.
         if (n == 0) {
           Send(fd, Partial(0, 999, 1000), data.substr(0, 600));
         } else if (FaultServer::HeaderValue(request, "If-Range") == "\"e1\"") {
           Send(fd, Partial(600, 999, 1000), data.substr(600));
         }
       },
       lwp::S_OK, data, 2},
      {"without an ETag, Last-Modified guards the rest", 0, 1000,
       [&](int fd, int n, const std::string& request) {
         // Without an ETag, the If-Range check below expects only the date, without the header
         // name.
         const std::string date = "Last-Modified: Tue, 03 Mar 2026 10:00:00 GMT";
         if (n == 0) {
           Send(fd, Partial(0, 999, 1000, date), data.substr(0, 600));
         } else if (FaultServer::HeaderValue(request, "If-Range") ==
                    "Tue, 03 Mar 2026 10:00:00 GMT") {
           Send(fd, Partial(600, 999, 1000, date), data.substr(600));
         }
       },
       lwp::S_OK, data, 2},
      {"the resource changed: its whole new body is refused, nothing of it written", 0, 1000,
       [&](int fd, int n, const std::string&) {
         if (n == 0) {
           Send(fd, Partial(0, 999, 1000), data.substr(0, 600));
         } else {
           // A 200 with a new ETag means another version. The task ends with the format error, and
           // the file keeps only the first 600 bytes.
           Send(fd, Ok(1000, "\"e2\""), testing::PatternBytes(1000, 9));
         }
       },
       kIncorrectFormat, data.substr(0, 600), 2},
      {"a server that ignores If-Range sends the rest of another version: refused", 0, 1000,
       [&](int fd, int n, const std::string&) {
         if (n == 0) {
           Send(fd, Partial(0, 999, 1000), data.substr(0, 600));
         } else {
           // The range fits but the ETag differs, so the tail is refused, not written.
           Send(fd, Partial(600, 999, 1000, "ETag: \"e2\""), data.substr(600));
         }
       },
       kIncorrectFormat, data.substr(0, 600), 2},
      {"answers that end without a body are not asked for ever", 0, 1000,
       [&](int fd, int, const std::string&) { Send(fd, Ok(1000), ""); },
       lwp::HRESULT_INTERNET_CONNECTION_ABORTED, "", kMaxEmptyAnswers},
      {"the whole unchanged resource for a range: the server ignores ranges", 4096, 1000,
       [&](int fd, int, const std::string&) { Send(fd, Ok(5096), data + data.substr(0, 4096)); },
       kRangesIgnored, head4096, 1, HttpToFileOptions{"", 5096}},
      {"the whole resource of another version for a range: changed, not ignored", 4096, 1000,
       [&](int fd, int, const std::string&) {
         // The options name "e1" as the version of the other parts. A full-length 200 carrying
         // "e2" is a change, not an ignored range.
         Send(fd, Ok(5096, "\"e2\""), data + data.substr(0, 4096));
       },
       kIncorrectFormat, head4096, 1, HttpToFileOptions{"\"e1\"", 5096}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> count{0};
    FaultServer server(
        [&](FaultServer&, int fd, const std::string& request) { c.answer(fd, count++, request); });
    testing::TestFolder folder;
    std::string path = folder / "out.bin";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The task expects the descriptor positioned at its offset. The file is grown with zeros to
    // that point first, which the expected contents include.
    if (c.offset != 0) {
      ASSERT_EQ(::ftruncate(fd, c.offset), 0);
      ASSERT_EQ(::lseek(fd, c.offset, SEEK_SET), c.offset);
    }
    FileCallback callback;
    RecordingLogger logger;
    ITask* task = CreateHttpToFileTask(server.Url("/f").c_str(), fd, c.offset, c.size, &callback,
                                       &logger, c.options);
    ASSERT_NE(task, nullptr);
    task->Start();
    // The reference is dropped right away. The task keeps itself alive until OnComplete.
    task->Release();
    ASSERT_TRUE(callback.done.Wait());
    EXPECT_EQ(callback.result, c.expected);
    EXPECT_TRUE(callback.ordered);
    ::close(fd);
    EXPECT_TRUE(testing::ReadFile(path) == c.expected_file);
    EXPECT_EQ(static_cast<int>(server.Requests().size()), c.requests);
  }
}

TEST(HttpToFileTask, CancelCompletesWithTheCancelCodeOnce) {
  // The header promises 1000 bytes, then the server stalls, so only Cancel can end the request.
  FaultServer server([](FaultServer& s, int fd, const std::string&) {
    Send(fd, Ok(1000), "");
    s.SleepUnlessStopped(20000);
  });
  testing::TestFolder folder;
  int fd = ::open((folder / "out.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  FileCallback callback;
  RecordingLogger logger;
  ITask* task = CreateHttpToFileTask(server.Url("/f").c_str(), fd, 0, 1000, &callback, &logger);
  task->Start();
  // Waits up to 200 rounds of 5 ms (one second) for the request, so the cancel hits a running
  // transfer.
  for (int i = 0; i < 200 && server.Requests().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  task->Cancel();
  // The second Cancel is logged too but must not complete the task again.
  task->Cancel();
  ASSERT_TRUE(callback.done.Wait(std::chrono::seconds(5)));
  EXPECT_EQ(callback.result, kHttpCancelled);
  EXPECT_EQ(callback.done.count(), 1);
  EXPECT_EQ(logger.Count("HttpToFileTask::Cancel> Cancel."), 2);
  task->Release();
  ::close(fd);
}

TEST(HttpToFileTask, ARefusalIsNotHiddenByALaterCancel) {
  // The server answers with the wrong status and then holds the connection open.
  FaultServer server([](FaultServer& s, int fd, const std::string&) {
    // The status is refused at the header. The held connection gives the later Cancel a chance to
    // replace that result, which the test checks it does not.
    Send(fd, "HTTP/1.1 500 Oops\r\nContent-Length: 1000\r\n", "");
    s.SleepUnlessStopped(20000);
  });
  testing::TestFolder folder;
  int fd = ::open((folder / "out.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  FileCallback callback;
  RecordingLogger logger;
  ITask* task = CreateHttpToFileTask(server.Url("/f").c_str(), fd, 0, 1000, &callback, &logger);
  task->Start();
  ASSERT_TRUE(callback.done.Wait(std::chrono::seconds(5)));
  // Cancel after OnComplete must neither change the result nor complete again.
  task->Cancel();
  EXPECT_EQ(callback.result, kIncorrectFormat);
  EXPECT_EQ(callback.done.count(), 1);
  EXPECT_EQ(logger.Count("HttpToFileTask::OnHttpHeader> Unexpected HTTP status code 500."), 1);
  task->Release();
  ::close(fd);
}

// The bound of the memory transfers below: what the resource can legitimately be.
constexpr std::int64_t kMemBound = 1 << 20;

HRESULT RunMem(const std::string& url, MemCallback& callback) {
  RecordingLogger logger;
  // Every memory run uses the same bound, kMemBound (1 << 20 bytes).
  ITask* task = CreateHttpToMemTask(url.c_str(), &callback, &logger, kMemBound);
  EXPECT_NE(task, nullptr);
  task->Start();
  task->Release();
  EXPECT_TRUE(callback.done.Wait());
  return callback.result;
}

TEST(HttpToMemTask, CollectsTheBodyAndFollowsAChangedResource) {
  const std::string first = testing::PatternBytes(1000, 1);
  const std::string second = testing::PatternBytes(1000, 2);
  std::atomic<int> count{0};
  // The first answer stops at 600; the resource then changed, so If-Range gets the whole new one.
  FaultServer changed([&](FaultServer&, int fd, const std::string& request) {
    if (count++ == 0) {
      // 600 of the promised 1000 bytes. The re-request's If-Range carries "a".
      Send(fd, Ok(1000, "\"a\""), first.substr(0, 600));
    } else if (FaultServer::HeaderValue(request, "If-Range") == "\"a\"") {
      // A full 200 with a new ETag, sent only to the guarded re-request. The task refills its
      // same-sized buffer from 0, so the body equals the second version alone.
      Send(fd, Ok(1000, "\"b\""), second);
    }
  });
  MemCallback callback;
  EXPECT_EQ(RunMem(changed.Url("/m"), callback), lwp::S_OK);
  EXPECT_TRUE(callback.body == second);
  EXPECT_EQ(count, 2);
}

TEST(HttpToMemTask, RefusesAnswersItCannotHold) {
  struct Case {
    const char* name;
    std::string response;
    HRESULT expected;
  } cases[] = {
      {"no length", "HTTP/1.0 200 OK\r\n\r\nabc", kIncorrectFormat},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\nx", kIncorrectFormat},
      {"4 GiB", "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\nx", lwp::E_OUTOFMEMORY},
      // More than the resource can be: refused before a byte of memory is taken for it.
      {"beyond the bound", "HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\nx", kIncorrectFormat},
      {"unsolicited 206",
       "HTTP/1.1 206 P\r\nContent-Range: bytes 0-0/1\r\nContent-Length: 1\r\n\r\nx",
       kIncorrectFormat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer server(
        [&](FaultServer&, int fd, const std::string&) { FaultServer::SendAll(fd, c.response); });
    MemCallback callback;
    EXPECT_EQ(RunMem(server.Url("/m"), callback), c.expected);
  }
}

TEST(HttpToMemTask, AnswersWithoutABodyAreNotAskedForEver) {
  std::atomic<int> count{0};
  FaultServer server([&](FaultServer&, int fd, const std::string&) {
    ++count;
    // Every answer ends cleanly without a byte, so requests stop once the empty streak reaches
    // kMaxEmptyAnswers.
    Send(fd, Ok(1000), "");
  });
  MemCallback callback;
  EXPECT_EQ(RunMem(server.Url("/m"), callback), lwp::HRESULT_INTERNET_CONNECTION_ABORTED);
  EXPECT_EQ(count, kMaxEmptyAnswers);
}

TEST(HttpToMemTask, EmptyBodyIsAValidAnswer) {
  // A zero length still allocates one byte, so the header counts as arrived. Position 0 equals
  // size 0, and the task completes with an empty body.
  FaultServer server([](FaultServer&, int fd, const std::string&) { Send(fd, Ok(0), ""); });
  MemCallback callback;
  EXPECT_EQ(RunMem(server.Url("/m"), callback), lwp::S_OK);
  EXPECT_EQ(callback.body, "");
}

}  // namespace
}  // namespace downloader
