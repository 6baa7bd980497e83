// DownloadSimpleTask against a real nginx: what is on disk decides what is fetched, and success
// comes only after every block hashed right.
#include "downloader/download_simple_task.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "downloader/testing/fault_server.h"
#include "downloader/testing/nginx_server.h"
#include "downloader/testing/recorders.h"
#include "downloader/testing/test_files.h"

namespace downloader {
namespace {

namespace lwp = launchweave::platform;
using testing::RecordingDownloadCallback;
using testing::RecordingLogger;

// One block in bytes (2^20). The tests lay out expected ranges on block boundaries of this size,
// matching the 1 MiB blocks the hash task works in.
constexpr std::int64_t kMiB = 1048576;

// Each test starts with nginx serving served_, which holds file.bin (5 MiB + 4321 bytes) and its
// .meta. Downloads are written into local_. The server runs for the whole test, so its access log
// builds up across every case of a test.
class DownloadSimpleTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(served_.path().empty());
    // 5 * 1048576 + 4321 = 5247201 bytes. That is six blocks with the last one 4321 bytes long,
    // and the last byte index is 5247200.
    data_ = testing::PatternBytes(5 * kMiB + 4321);
    Publish("file.bin", data_);
    std::string error;
    nginx_ = testing::NginxServer::Start(served_.path(), &error);
    ASSERT_TRUE(nginx_) << error;
  }

  // Writes the file and then its metadata beside it. An ASSERT here only returns from this helper,
  // so the calling test carries on after a failure has been recorded.
  void Publish(const std::string& name, const std::string& data) {
    testing::WriteFile(served_ / name, data);
    ASSERT_TRUE(testing::WriteMetaFor(served_ / name));
  }

  // The reference from Create is dropped right after Start, and the result comes only through the
  // callback. Waiting ends after 60 s, and callback.result is returned even when the wait timed
  // out.
  HRESULT Download(const std::string& name, const std::string& path,
                   RecordingDownloadCallback& callback, RecordingLogger& logger) {
    std::string url = nginx_->Url("/" + name);
    ITask* task = CreateDownloadSimpleTask(url.c_str(), (url + ".meta").c_str(), path.c_str(),
                                           &callback, &logger);
    EXPECT_NE(task, nullptr);
    // Returns a failure code rather than touching a null task, so the caller's expectation on the
    // result fails as well.
    if (task == nullptr) return lwp::E_UNEXPECTED;
    task->Start();
    task->Release();
    EXPECT_TRUE(callback.done.Wait(std::chrono::seconds(60)));
    return callback.result;
  }

  // Range headers of the requests for the file itself ("-" for a whole-file request).
  std::vector<std::string> FileRequests(const std::string& name) {
    // An access-log line looks like "GET /name ...|<Range>|...|<bytes sent>". The text between the
    // first two '|' is the Range header. For example, "GET /file.bin HTTP/1.1|bytes=0-99|100"
    // yields "bytes=0-99".
    std::vector<std::string> ranges;
    for (const auto& line : nginx_->AccessLog()) {
      // rfind with position 0 is a prefix test. The trailing space after the name keeps
      // "file.bin.meta" lines from matching "file.bin".
      if (line.rfind("GET /" + name + " ", 0) != 0) continue;
      size_t a = line.find('|');
      ranges.push_back(line.substr(a + 1, line.find('|', a + 1) - a - 1));
    }
    return ranges;
  }

  // Body bytes nginx sent for the file itself (not its .meta), from the access log.
  long long FileBytesSent(const std::string& name) {
    // Sums the number after the last '|' over every GET of the file, across the whole log so far.
    long long sent = 0;
    for (const auto& line : nginx_->AccessLog()) {
      if (line.rfind("GET /" + name + " ", 0) == 0)
        sent += std::stoll(line.substr(line.rfind('|') + 1));
    }
    return sent;
  }

  testing::TestFolder served_;
  testing::TestFolder local_;
  std::string data_;
  std::unique_ptr<testing::NginxServer> nginx_;
};

// Every case writes its own local file, and counts only the log entries added during its own run,
// because nginx and its log live through all cases.
TEST_F(DownloadSimpleTaskTest, OnlyTheBlocksThatFailTheirCheckAreFetched) {
  // data_ is 5 MiB + 4321 bytes: blocks 0 to 5, the last one short.
  const std::int64_t size = static_cast<std::int64_t>(data_.size());
  // XOR with 0x5A changes each byte it touches, so every listed offset makes its block fail its
  // hash.
  auto damage = [this](std::initializer_list<std::int64_t> offsets) {
    std::string copy = data_;
    for (std::int64_t offset : offsets) copy[offset] ^= 0x5A;
    return copy;
  };
  // An inclusive HTTP range. For example, range(3 * kMiB, 4 * kMiB - 1) gives
  // "bytes=3145728-4194303", which is exactly block 3.
  auto range = [](std::int64_t first, std::int64_t last) {
    return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
  };
  // hash_starts lists the first block of each hash pass, in log order. In every row the second
  // entry is the first block of the first request. A row with one entry had nothing to fetch.
  struct Case {
    const char* name;
    std::string local;  // contents before the run
    bool exists;
    std::vector<std::string> requests;  // ranges asked for the file
    std::vector<std::uint32_t> hash_starts;
  } cases[] = {
      {"no local file: one request for everything", "", false, {range(0, size - 1)}, {0, 0}},
      {"complete and correct: no transfer", data_, true, {}, {0}},
      {"one damaged block",
       damage({3 * kMiB + 500}),
       true,
       {range(3 * kMiB, 4 * kMiB - 1)},
       {0, 3}},
      {"two distant blocks: one request each",
       damage({kMiB + 7, 4 * kMiB + 9}),
       true,
       {range(kMiB, 2 * kMiB - 1), range(4 * kMiB, 5 * kMiB - 1)},
       {0, 1}},
      {"the first and the last block",
       damage({0, size - 1}),
       true,
       {range(0, kMiB - 1), range(5 * kMiB, size - 1)},
       {0, 0}},
      {"blocks one good block apart share a request",
       damage({kMiB, 3 * kMiB}),
       true,
       {range(kMiB, 4 * kMiB - 1)},
       {0, 1}},
      {"longer file is cut to the length", data_ + std::string(3 * kMiB, 'z'), true, {}, {0}},
      {"short file: the missing tail",
       data_.substr(0, 4 * kMiB + 10),
       true,
       {range(4 * kMiB, size - 1)},
       {0, 4}},
  };
  // Gives each case a fresh path: local0.bin, local1.bin, and so on.
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = local_ / ("local" + std::to_string(run++) + ".bin");
    // When exists is false no file is written, so the task has to create the target itself.
    if (c.exists) testing::WriteFile(path, c.local);
    // Snapshot of the log before this case; only entries added after it are compared below.
    auto before = FileRequests("file.bin").size();
    long long sent_before = FileBytesSent("file.bin");
    RecordingDownloadCallback callback;
    RecordingLogger logger;
    EXPECT_EQ(Download("file.bin", path, callback, logger), lwp::S_OK);
    // Compares with == inside EXPECT_TRUE, so a failure does not print megabytes of file contents.
    EXPECT_TRUE(testing::ReadFile(path) == data_);
    // Progress ends at the full size in every case, even when nothing was transferred.
    EXPECT_EQ(callback.last_current, size);
    EXPECT_EQ(callback.last_total, size);
    auto requests = FileRequests("file.bin");
    EXPECT_EQ(std::vector<std::string>(requests.begin() + before, requests.end()), c.requests);
    // What the server sent is what was asked for, nothing more.
    long long asked = 0;
    // Adds up the inclusive lengths. For example, "bytes=1048576-2097151" counts 2097151 - 1048576
    // + 1 = 1048576 bytes.
    for (const auto& r : c.requests) {
      long long first = 0, last = 0;
      std::sscanf(r.c_str(), "bytes=%lld-%lld", &first, &last);
      asked += last - first + 1;
    }
    // A server that answered a range with the whole file would make this exceed asked.
    EXPECT_EQ(FileBytesSent("file.bin") - sent_before, asked);
    std::vector<std::uint32_t> starts;
    // Collects the block number from each hash-start log line. Lines in any other form leave
    // sscanf below 1 and are skipped.
    for (const auto& line : logger.lines()) {
      unsigned block = 0;
      if (std::sscanf(line.c_str(), "DownloadSimpleTask::StartHash> Start hash from block %u.",
                      &block) == 1) {
        starts.push_back(block);
      }
    }
    EXPECT_EQ(starts, c.hash_starts);
    // Exactly one successful hash per run, including runs that needed a repair pass.
    EXPECT_EQ(logger.Count("DownloadSimpleTask::OnHashComplete> Hash success."), 1);
  }
}

// Runs are half-open [first, end) block ranges, so {4} becomes {4, 5}. A gap of one good block is
// merged into the run and fetched anyway, while a gap of two splits the request. No bad blocks
// give no runs.
TEST(BlockRuns, BadBlocksAreGroupedIntoRequests) {
  struct Case {
    std::vector<std::uint32_t> bad;
    std::vector<BlockRun> runs;
  } cases[] = {
      {{}, {}},
      {{4}, {{4, 5}}},
      {{0, 1, 2}, {{0, 3}}},
      {{1, 3}, {{1, 4}}},          // one good block between: one request
      {{1, 4}, {{1, 2}, {4, 5}}},  // two between: two requests
      {{0, 2, 9, 10, 30}, {{0, 3}, {9, 11}, {30, 31}}},
  };
  for (const auto& c : cases) EXPECT_EQ(PlanBlockRuns(c.bad, kMergeGapBlocks), c.runs);
}

// An empty file's metadata is 8 bytes. The leftover local content must be cut to zero without any
// GET of the file.
TEST_F(DownloadSimpleTaskTest, ZeroLengthFileNeedsOnlyTheEightByteMeta) {
  Publish("empty.bin", "");
  ASSERT_EQ(testing::FileSize(served_ / "empty.bin.meta"), 8);
  std::string path = local_ / "empty.bin";
  testing::WriteFile(path, "leftover");
  RecordingDownloadCallback callback;
  RecordingLogger logger;
  EXPECT_EQ(Download("empty.bin", path, callback, logger), lwp::S_OK);
  EXPECT_EQ(testing::FileSize(path), 0);
  EXPECT_TRUE(FileRequests("empty.bin").empty());
}

TEST_F(DownloadSimpleTaskTest, UnusableMetadataFailsBeforeTouchingTheFile) {
  // Only the metadata is published; bad.bin itself never exists on the server.
  testing::WriteFile(served_ / "bad.bin.meta", std::string(27, '\1'));  // 8 + 19
  struct Case {
    const char* name;
    HRESULT expected;
  } cases[] = {
      {"bad.bin", lwp::E_FAIL},                                 // 27 bytes
      {"missing.bin", lwp::HRESULT_INTERNET_INCORRECT_FORMAT},  // 404
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file must not be created in either case: FileSize returns -1 for a missing path.
    std::string path = local_ / c.name;
    RecordingDownloadCallback callback;
    RecordingLogger logger;
    EXPECT_EQ(Download(c.name, path, callback, logger), c.expected);
    EXPECT_EQ(testing::FileSize(path), -1);
  }
  // A separate run only to read its log. The loggers of the loop above went out of scope with
  // their cases.
  RecordingDownloadCallback callback;
  RecordingLogger logger;
  Download("bad.bin", local_ / "bad2.bin", callback, logger);
  EXPECT_EQ(logger.Count("DownloadSimple::OnMetaComplete> CreateDownloadMetaSimple failed."), 1);
}

// The local copy is already correct, so no file request is made and all progress comes from
// hashing.
TEST_F(DownloadSimpleTaskTest, CancelDuringHashingLeavesTheFileAtFullLength) {
  // A large, correct local file keeps the hash worker busy long enough to cancel it.
  std::string big = testing::PatternBytes(24 * kMiB, 3);
  Publish("big.bin", big);
  std::string path = local_ / "big.bin";
  testing::WriteFile(path, big);
  // Cancels from inside OnProgress once 2 MiB is reported. Every later progress call also passes
  // the test, so Cancel can be called repeatedly.
  struct Canceller : RecordingDownloadCallback {
    ITask* task = nullptr;
    void OnProgress(std::int64_t current, std::int64_t total) override {
      RecordingDownloadCallback::OnProgress(current, total);
      if (current >= 2 * kMiB) task->Cancel();
    }
  } callback;
  RecordingLogger logger;
  std::string url = nginx_->Url("/big.bin");
  ITask* task = CreateDownloadSimpleTask(url.c_str(), (url + ".meta").c_str(), path.c_str(),
                                         &callback, &logger);
  callback.task = task;
  task->Start();
  ASSERT_TRUE(callback.done.Wait(std::chrono::seconds(30)));
  EXPECT_EQ(callback.result, lwp::E_ABORT);
  EXPECT_LT(callback.last_current, 24 * kMiB);
  // Cancelling leaves the file at its full length; it is not truncated.
  EXPECT_EQ(testing::FileSize(path), 24 * kMiB);
  EXPECT_TRUE(FileRequests("big.bin").empty());
  task->Release();
  // The callback is a stack object the task refers to, so the test waits on WaitReleased before
  // the object leaves scope.
  callback.WaitReleased();
}

TEST_F(DownloadSimpleTaskTest, DataThatDisagreesWithItsMetadataFailsAfterABoundedRepair) {
  // The server's file no longer matches its metadata at block 2: the first transfer brings the
  // file, block 2 is fetched once more, and a pass in which nothing fetched matched ends the task.
  std::string changed = data_;
  // Only the served file changes; its .meta still describes data_, so block 2 can never match.
  changed[2 * kMiB + 7] ^= 1;
  testing::WriteFile(served_ / "file.bin", changed);
  std::string path = local_ / "wrong.bin";
  RecordingDownloadCallback callback;
  RecordingLogger logger;
  EXPECT_EQ(Download("file.bin", path, callback, logger), lwp::HRESULT_INTERNET_INCORRECT_FORMAT);
  EXPECT_EQ(FileRequests("file.bin"),
            (std::vector<std::string>{"bytes=0-5247200", "bytes=2097152-3145727"}));
  EXPECT_EQ(logger.Count("DownloadSimpleTask::OnHash> Hash mismatch found for block 2."), 2);
  EXPECT_EQ(logger.Count("DownloadSimpleTask::OnHashComplete> Hash success."), 0);
  bool detail = false;
  for (const auto& line : logger.lines()) {
    detail |= line.rfind("DownloadSimpleTask::OnHash> Expected ", 0) == 0;
  }
  EXPECT_TRUE(detail);
}

TEST_F(DownloadSimpleTaskTest, ALinkAtTheTargetIsNeverWrittenThrough) {
  const std::string victim = local_ / "victim.txt";
  testing::WriteFile(victim, "keep me");
  const std::string path = local_ / "link.bin";
  // The target path is a symbolic link to victim.txt.
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  RecordingDownloadCallback callback;
  RecordingLogger logger;
  HRESULT hr = Download("file.bin", path, callback, logger);
  EXPECT_TRUE(lwp::Failed(hr));
  EXPECT_EQ(testing::ReadFile(victim), "keep me");
  struct stat st {};
  // lstat rather than stat, so the check sees the link itself and not victim.txt.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(FileRequests("file.bin").empty());
  EXPECT_EQ(logger.Count("DownloadSimpleTask::PrepareStart> " + path +
                         " is not a regular file; it is not written through."),
            1);
}

// A server that answers every range request with the whole file: the repair falls back to one
// full transfer and still ends with the right file.
TEST(DownloadSimpleTask, AServerThatIgnoresRangesIsUsedThroughAFullTransfer) {
  // A fresh folder and a hand-written server; this test does not use the nginx fixture.
  testing::TestFolder folder;
  const std::string data = testing::PatternBytes(4 * kMiB + 100, 5);
  testing::WriteFile(folder / "source.bin", data);
  // The metadata is built from the source file on disk and served as raw bytes.
  const auto meta_bytes = SerializeDownloadMeta(*MakeDownloadMeta(folder / "source.bin"));
  const std::string meta(meta_bytes.begin(), meta_bytes.end());
  testing::FaultServer server([&](testing::FaultServer&, int fd, const std::string& request) {
    // The request line has a space after the path, so ".meta " matches only metadata requests.
    const std::string& body = request.find(".meta ") != std::string::npos ? meta : data;
    testing::FaultServer::SendAll(fd, "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  std::string damaged = data;
  // The damaged byte is at offset 2 * 1048576 + 3, inside block 2.
  damaged[2 * kMiB + 3] ^= 1;
  const std::string path = folder / "local.bin";
  testing::WriteFile(path, damaged);
  RecordingDownloadCallback callback;
  RecordingLogger logger;
  std::string url = server.Url("/f.bin");
  ITask* task = CreateDownloadSimpleTask(url.c_str(), (url + ".meta").c_str(), path.c_str(),
                                         &callback, &logger);
  task->Start();
  task->Release();
  ASSERT_TRUE(callback.done.Wait(std::chrono::seconds(30)));
  EXPECT_EQ(callback.result, lwp::S_OK);
  EXPECT_TRUE(testing::ReadFile(path) == data);
  EXPECT_EQ(callback.last_current, static_cast<std::int64_t>(data.size()));
  std::vector<std::string> ranges;
  for (const auto& request : server.Requests()) {
    if (request.find(".meta ") == std::string::npos) {
      ranges.push_back(testing::FaultServer::HeaderValue(request, "Range"));
    }
  }
  // First the block-2 range (bytes 2097152 to 3145727). After the 200 reply with the whole body,
  // the task falls back to the full file as one range: bytes 0 to 4194403, where 4194403 is 4 MiB
  // + 100 - 1.
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=2097152-3145727", "bytes=0-4194403"}));
  EXPECT_EQ(logger.Count("DownloadSimpleTask::OnFileComplete> The server ignores ranges: the "
                         "whole file is fetched."),
            1);
}

TEST(DownloadSimpleTask, CancelDuringATransferFromASilentServer) {
  testing::TestFolder folder;
  std::string meta_bytes;
  {
    // Metadata for a 10-byte file with one digest left default-constructed; it is never checked,
    // because the body never arrives.
    DownloadMetaSimple meta;
    meta.length = 10;
    meta.digests.resize(1);
    auto bytes = SerializeDownloadMeta(meta);
    meta_bytes.assign(bytes.begin(), bytes.end());
  }
  testing::FaultServer server([&](testing::FaultServer& s, int fd, const std::string& request) {
    if (request.find(".meta ") != std::string::npos) {
      testing::FaultServer::SendAll(
          fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(meta_bytes.size()) +
                  "\r\n\r\n" + meta_bytes);
    } else {
      // Never answers a file request. The sleep ends early only when the server is stopped.
      s.SleepUnlessStopped(20000);
    }
  });
  RecordingDownloadCallback callback;
  RecordingLogger logger;
  std::string url = server.Url("/f.bin");
  std::string path = folder / "f.bin";
  ITask* task = CreateDownloadSimpleTask(url.c_str(), (url + ".meta").c_str(), path.c_str(),
                                         &callback, &logger);
  task->Start();
  // Waits up to 400 × 5 ms = 2 s until both the metadata request and the file request have reached
  // the server.
  for (int i = 0; i < 400 && server.Requests().size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(server.Requests().size(), 2u);
  task->Cancel();
  ASSERT_TRUE(callback.done.Wait(std::chrono::seconds(5)));
  EXPECT_EQ(callback.result, lwp::E_ABORT);
  // The file already has its 10-byte length before any data arrives, and the cancel leaves it at
  // that length.
  EXPECT_EQ(testing::FileSize(path), 10);
  // A second Cancel after completion must not produce another completion.
  task->Cancel();
  EXPECT_EQ(callback.done.count(), 1);
  task->Release();
}

}  // namespace
}  // namespace downloader
