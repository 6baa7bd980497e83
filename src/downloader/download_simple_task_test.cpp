// DownloadSimpleTask against a real nginx: what is on disk decides what is fetched, and success
// comes only after every block hashed right.
#include "downloader/download_simple_task.h"

#include <gtest/gtest.h>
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

constexpr std::int64_t kMiB = 1048576;

class DownloadSimpleTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(served_.path().empty());
    data_ = testing::PatternBytes(5 * kMiB + 4321);
    Publish("file.bin", data_);
    std::string error;
    nginx_ = testing::NginxServer::Start(served_.path(), &error);
    ASSERT_TRUE(nginx_) << error;
  }

  void Publish(const std::string& name, const std::string& data) {
    testing::WriteFile(served_ / name, data);
    ASSERT_TRUE(testing::WriteMetaFor(served_ / name));
  }

  HRESULT Download(const std::string& name, const std::string& path,
                   RecordingDownloadCallback& callback, RecordingLogger& logger) {
    std::string url = nginx_->Url("/" + name);
    ITask* task = CreateDownloadSimpleTask(url.c_str(), (url + ".meta").c_str(), path.c_str(),
                                           &callback, &logger);
    EXPECT_NE(task, nullptr);
    if (task == nullptr) return lwp::E_UNEXPECTED;
    task->Start();
    task->Release();
    EXPECT_TRUE(callback.done.Wait(std::chrono::seconds(60)));
    return callback.result;
  }

  // Range headers of the requests for the file itself ("-" for a whole-file request).
  std::vector<std::string> FileRequests(const std::string& name) {
    std::vector<std::string> ranges;
    for (const auto& line : nginx_->AccessLog()) {
      if (line.rfind("GET /" + name + " ", 0) != 0) continue;
      size_t a = line.find('|');
      ranges.push_back(line.substr(a + 1, line.find('|', a + 1) - a - 1));
    }
    return ranges;
  }

  testing::TestFolder served_;
  testing::TestFolder local_;
  std::string data_;
  std::unique_ptr<testing::NginxServer> nginx_;
};

TEST_F(DownloadSimpleTaskTest, LocalFileDecidesWhatIsFetched) {
  std::string damaged = data_;
  for (int i = 0; i < 100; ++i) damaged[3 * kMiB + 500 + i] ^= 0x5A;
  struct Case {
    const char* name;
    std::string local;  // contents before the run
    bool exists;
    std::vector<std::string> requests;  // ranges asked for the file
    std::vector<std::uint32_t> hash_starts;
  } cases[] = {
      {"no local file", "", false, {"bytes=0-5247200"}, {0, 0}},
      {"complete and correct: no transfer", data_, true, {}, {0}},
      {"block 3 damaged: the tail from 3 MiB, then hashing from block 3",
       damaged,
       true,
       {"bytes=3145728-5247200"},
       {0, 3}},
      {"longer file is cut to the length", data_ + std::string(3 * kMiB, 'z'), true, {}, {0}},
      {"short file: the missing tail",
       data_.substr(0, 4 * kMiB + 10),
       true,
       {"bytes=4194304-5247200"},
       {0, 4}},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = local_ / ("local" + std::to_string(run++) + ".bin");
    if (c.exists) testing::WriteFile(path, c.local);
    auto before = FileRequests("file.bin").size();
    RecordingDownloadCallback callback;
    RecordingLogger logger;
    EXPECT_EQ(Download("file.bin", path, callback, logger), lwp::S_OK);
    EXPECT_TRUE(testing::ReadFile(path) == data_);
    EXPECT_EQ(callback.last_current, static_cast<std::int64_t>(data_.size()));
    EXPECT_EQ(callback.last_total, static_cast<std::int64_t>(data_.size()));
    auto requests = FileRequests("file.bin");
    EXPECT_EQ(std::vector<std::string>(requests.begin() + before, requests.end()), c.requests);
    std::vector<std::uint32_t> starts;
    for (const auto& line : logger.lines()) {
      unsigned block = 0;
      if (std::sscanf(line.c_str(), "DownloadSimpleTask::StartHash> Start hash from block %u.",
                      &block) == 1) {
        starts.push_back(block);
      }
    }
    EXPECT_EQ(starts, c.hash_starts);
    EXPECT_EQ(logger.Count("DownloadSimpleTask::OnHashComplete> Hash success."), 1);
  }
}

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
    std::string path = local_ / c.name;
    RecordingDownloadCallback callback;
    RecordingLogger logger;
    EXPECT_EQ(Download(c.name, path, callback, logger), c.expected);
    EXPECT_EQ(testing::FileSize(path), -1);
  }
  RecordingDownloadCallback callback;
  RecordingLogger logger;
  Download("bad.bin", local_ / "bad2.bin", callback, logger);
  EXPECT_EQ(logger.Count("DownloadSimple::OnMetaComplete> CreateDownloadMetaSimple failed."), 1);
}

TEST_F(DownloadSimpleTaskTest, CancelDuringHashingLeavesTheFileAtFullLength) {
  // A large, correct local file keeps the hash worker busy long enough to cancel it.
  std::string big = testing::PatternBytes(24 * kMiB, 3);
  Publish("big.bin", big);
  std::string path = local_ / "big.bin";
  testing::WriteFile(path, big);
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
  EXPECT_EQ(testing::FileSize(path), 24 * kMiB);
  EXPECT_TRUE(FileRequests("big.bin").empty());
  task->Release();
  callback.WaitReleased();
}

TEST_F(DownloadSimpleTaskTest, WrongBytesAreNeverReportedAsSuccess) {
  // The server's file no longer matches its metadata: every pass fetches block 2 onwards again
  // and it never hashes right, so the task keeps going until it is cancelled.
  std::string changed = data_;
  changed[2 * kMiB + 7] ^= 1;
  testing::WriteFile(served_ / "file.bin", changed);
  std::string path = local_ / "wrong.bin";
  struct Canceller : RecordingDownloadCallback {
    ITask* task = nullptr;
    std::atomic<int> passes{0};
    void OnProgress(std::int64_t current, std::int64_t total) override {
      RecordingDownloadCallback::OnProgress(current, total);
      if (current == 2 * kMiB && ++passes == 3) task->Cancel();
    }
  } callback;
  RecordingLogger logger;
  std::string url = nginx_->Url("/file.bin");
  ITask* task = CreateDownloadSimpleTask(url.c_str(), (url + ".meta").c_str(), path.c_str(),
                                         &callback, &logger);
  callback.task = task;
  task->Start();
  ASSERT_TRUE(callback.done.Wait(std::chrono::seconds(30)));
  EXPECT_EQ(callback.result, lwp::E_ABORT);
  EXPECT_GE(logger.Count("DownloadSimpleTask::OnHash> Hash mismatch found for block 2."), 2);
  bool detail = false;
  for (const auto& line : logger.lines()) {
    detail |= line.rfind("DownloadSimpleTask::OnHash> Expected ", 0) == 0;
  }
  EXPECT_TRUE(detail);
  task->Release();
  callback.WaitReleased();
}

TEST(DownloadSimpleTask, CancelDuringATransferFromASilentServer) {
  testing::TestFolder folder;
  std::string meta_bytes;
  {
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
  for (int i = 0; i < 400 && server.Requests().size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(server.Requests().size(), 2u);
  task->Cancel();
  ASSERT_TRUE(callback.done.Wait(std::chrono::seconds(5)));
  EXPECT_EQ(callback.result, lwp::E_ABORT);
  EXPECT_EQ(testing::FileSize(path), 10);
  task->Cancel();
  EXPECT_EQ(callback.done.count(), 1);
  task->Release();
}

}  // namespace
}  // namespace downloader
