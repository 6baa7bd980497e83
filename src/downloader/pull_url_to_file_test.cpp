/*
 * Exercises PullUrlToFile end to end against a FaultServer, whose handler scripts each raw HTTP
 * answer, and against a local nginx serving real files. Most tests wire a DownloadCallback to a
 * Flags object, from which the callback reads its control flags, and to a Properties sink, which
 * records what the callback reports. Each test then checks the returned HRESULT, the bytes left on
 * disk and the recorded properties. The stop tests raise the flag from inside the sink or from
 * another thread, showing that a stop ends both a running transfer and one whose server has gone
 * silent.
 */
#include "downloader/pull_url_to_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "downloader/download_callback.h"
#include "downloader/download_meta.h"
#include "downloader/testing/fault_server.h"
#include "downloader/testing/nginx_server.h"
#include "downloader/testing/test_files.h"

namespace downloader {
namespace {

namespace lwp = launchweave::platform;
using testing::FaultServer;

// The external object's flags and the property store, as the frame will wire them.
struct Flags : launchweave::core::IDownloadControl {
  // Set before the call, it makes the transfer a size probe: the tests expect E_ABORT, with
  // downloadTotal recorded and no downloadCurrent report.
  std::atomic<bool> size_probe{false};
  std::atomic<bool> stop{false};
  bool SizeProbe() const override { return size_probe; }
  bool StopRequested() const override { return stop; }
};

struct Properties : launchweave::core::IPropertySink {
  std::mutex mutex;
  std::map<std::string, std::string> values;
  int current_updates = 0;
  void SetProperty(const std::string& name, const std::string& value) override {
    std::lock_guard lock(mutex);
    values[name] = value;
    // Counts only downloadCurrent reports, so a test can tell how many progress reports reached
    // the sink: none for a probe, and exactly one when the stop follows the first report.
    current_updates += name == "downloadCurrent";
  }
};

TEST(PullUrlToFile, ShortBodyGivesSFalseAndTheFileHoldsWhatArrived) {
  // The head announces 1000 bytes, but only 600 follow before the handler returns, so the body
  // ends short.
  FaultServer server([](FaultServer&, int fd, const std::string&) {
    FaultServer::SendAll(
        fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + testing::PatternBytes(600));
  });
  testing::TestFolder folder;
  Flags flags;
  Properties properties;
  launchweave::core::DownloadCallback callback(&flags, &properties);
  EXPECT_EQ(PullUrlToFile(server.Url("/f"), folder / "f.bin", &callback, kMaxDownloadLength),
            lwp::S_FALSE);
  EXPECT_TRUE(testing::ReadFile(folder / "f.bin") == testing::PatternBytes(600));
  EXPECT_EQ(properties.values["downloadTotal"], "1000");
  EXPECT_EQ(properties.values["downloadCurrent"], "600");
  EXPECT_TRUE(callback.progressed());
}

TEST(PullUrlToFile, FlagsAbortTheTransfer) {
  // Three MiB spreads the transfer over several progress notifications, so a stop set at the first
  // one lands well before the end.
  const std::string body = testing::PatternBytes(3 * 1048576);
  FaultServer server([&](FaultServer&, int fd, const std::string&) {
    FaultServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\n\r\n" + body);
  });
  testing::TestFolder folder;
  {
    // Size probe: the length is recorded and nothing is transferred.
    Flags flags;
    flags.size_probe = true;
    Properties properties;
    launchweave::core::DownloadCallback callback(&flags, &properties);
    EXPECT_EQ(PullUrlToFile(server.Url("/f"), folder / "probe.bin", &callback, kMaxDownloadLength),
              lwp::E_ABORT);
    EXPECT_EQ(properties.values["downloadTotal"], std::to_string(body.size()));
    EXPECT_EQ(properties.current_updates, 0);
    // The probe ends before any byte of the body is written, so the file is empty.
    EXPECT_EQ(testing::FileSize(folder / "probe.bin"), 0);
  }
  {
    // Stop during the transfer: the next progress answer aborts; the file keeps what arrived.
    struct StopAfterFirstData : Properties {
      Flags* flags = nullptr;
      void SetProperty(const std::string& name, const std::string& value) override {
        Properties::SetProperty(name, value);
        // The stop is raised inside the first downloadCurrent report, and the answer to the next
        // progress notification aborts, which is why exactly one update is counted.
        if (name == "downloadCurrent") flags->stop = true;
      }
    } properties;
    Flags flags;
    properties.flags = &flags;
    launchweave::core::DownloadCallback callback(&flags, &properties);
    EXPECT_EQ(PullUrlToFile(server.Url("/f"), folder / "stop.bin", &callback, kMaxDownloadLength),
              lwp::E_ABORT);
    EXPECT_EQ(properties.current_updates, 1);
    auto size = testing::FileSize(folder / "stop.bin");
    EXPECT_GT(size, 0);
    // The file lies strictly between empty and full and equals the body's prefix, so an abort cuts
    // the file to what arrived rather than leaving it at the announced size.
    EXPECT_LT(size, static_cast<long long>(body.size()));
    EXPECT_TRUE(testing::ReadFile(folder / "stop.bin") == body.substr(0, size));
  }
}

TEST(PullUrlToFile, StopEndsATransferThatReceivesNothing) {
  // The server answers the head and then sends nothing for a minute: far past the 30 s receive
  // timeout, so an early end can only come from the stop.
  std::atomic<bool> answered{false};
  FaultServer server([&](FaultServer& s, int fd, const std::string&) {
    FaultServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    answered = true;
    s.SleepUnlessStopped(60000);
  });
  testing::TestFolder folder;
  Flags flags;
  Properties properties;
  launchweave::core::DownloadCallback callback(&flags, &properties);
  // Starts at a value unequal to E_ABORT, so a call that never assigned it cannot pass the final
  // check.
  std::atomic<HRESULT> result{1234};
  std::atomic<bool> done{false};
  std::thread transfer([&] {
    result = PullUrlToFile(server.Url("/f"), folder / "f.bin", &callback, kMaxDownloadLength);
    done = true;
  });
  // Waits up to 2000 × 5 ms = 10 s for the head to go out, so the stop is set while the transfer
  // waits for body bytes.
  for (int i = 0; i < 2000 && !answered; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(answered);
  // No data arrives after this, so only ShouldAbort, polled about every 50 ms, can end the call
  // within the 10 s wait below.
  flags.stop = true;
  for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(done) << "the transfer did not end within 10 s of the stop";
  transfer.join();
  EXPECT_EQ(result, lwp::E_ABORT);
  // No body byte was received, so the file stays empty.
  EXPECT_EQ(testing::FileSize(folder / "f.bin"), 0);
}

TEST(PullUrlToFile, ALinkAtThePathIsNeverWrittenThrough) {
  FaultServer server([](FaultServer&, int fd, const std::string&) {
    FaultServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew");
  });
  testing::TestFolder folder;
  testing::WriteFile(folder / "victim.txt", "keep me");
  // link.bin points at an existing file, and writing through the link would replace "keep me".
  ASSERT_EQ(::symlink((folder / "victim.txt").c_str(), (folder / "link.bin").c_str()), 0);
  EXPECT_TRUE(lwp::Failed(
      PullUrlToFile(server.Url("/f"), folder / "link.bin", nullptr, kMaxDownloadLength)));
  EXPECT_EQ(testing::ReadFile(folder / "victim.txt"), "keep me");
  // No request reached the server, so the path is refused before any connection is made.
  EXPECT_TRUE(server.Requests().empty());
}

TEST(PullUrlToFile, WholeFileFromNginxAndItsErrors) {
  testing::TestFolder served;
  testing::TestFolder folder;
  // Two MiB plus 3 bytes, compared byte for byte and against the final downloadCurrent report.
  const std::string data = testing::PatternBytes(2 * 1048576 + 3);
  testing::WriteFile(served / "a.bin", data);
  std::string error;
  auto nginx = testing::NginxServer::Start(served.path(), &error);
  ASSERT_TRUE(nginx) << error;
  Flags flags;
  Properties properties;
  launchweave::core::DownloadCallback callback(&flags, &properties);
  EXPECT_EQ(PullUrlToFile(nginx->Url("/a.bin"), folder / "a.bin", &callback, kMaxDownloadLength),
            lwp::S_OK);
  EXPECT_TRUE(testing::ReadFile(folder / "a.bin") == data);
  EXPECT_EQ(properties.values["downloadCurrent"], std::to_string(data.size()));

  // Three failures, each with a null callback: a 404, a port with nothing listening (which the
  // header also maps to INET_E_RESOURCE_NOT_FOUND), and a target folder that does not exist.
  struct Case {
    std::string url;
    std::string path;
    HRESULT expected;
  } cases[] = {
      {nginx->Url("/missing.bin"), folder / "m.bin", lwp::INET_E_RESOURCE_NOT_FOUND},
      {"http://127.0.0.1:" + std::to_string(testing::FindFreePort()) + "/", folder / "c.bin",
       lwp::INET_E_RESOURCE_NOT_FOUND},
      {nginx->Url("/a.bin"), folder / "no/such/folder.bin", lwp::HRESULT_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(PullUrlToFile(c.url, c.path, nullptr, kMaxDownloadLength), c.expected);
  }
}

// A hostile host that announces more than the resource can be, or sends without end: the
// transfer ends at the bound with what was written cut there, instead of filling the disk.
TEST(PullUrlToFile, AnAnswerBeyondItsBoundEndsTheTransfer) {
  // 64 KiB is 65536 bytes. The announced case claims 65537, one byte past the bound; the endless
  // case sends no length and keeps sending until the server stops.
  constexpr std::uint64_t kBound = 64 * 1024;
  struct Case {
    const char* name;
    const char* head;
  } cases[] = {
      {"announced", "HTTP/1.1 200 OK\r\nContent-Length: 65537\r\n\r\n"},
      {"endless", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
  };
  testing::TestFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer server([&](FaultServer& self, int fd, const std::string&) {
      // A failed send of the head ends the handler at once.
      if (!FaultServer::SendAll(fd, c.head)) return;
      const std::string chunk(16 * 1024, 'x');
      // Sends 16 KiB chunks until the server is stopping or a send fails.
      while (!self.stopping() && FaultServer::SendAll(fd, chunk)) {
      }
    });
    const std::string path = folder / (std::string(c.name) + ".bin");
    EXPECT_EQ(PullUrlToFile(server.Url("/f"), path, nullptr, kBound), lwp::HRESULT_FILE_TOO_LARGE);
    // Whatever was written is cut at the bound, so the file holds at most 65536 bytes.
    EXPECT_LE(testing::FileSize(path), static_cast<long long>(kBound));
  }
}

}  // namespace
}  // namespace downloader
