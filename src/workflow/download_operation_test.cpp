/*
 * Drives the page's "download", "stopDownload", "initDownloadSize" and "install" calls end to end
 * against a local nginx, scripted fault servers, a cutting proxy and small tmpfs mounts. Each test
 * then checks the final callback's result, the requests that reached a server, the log lines, the
 * property store and the registry record. The fixture's SetUp gives every test a served folder, a
 * download folder and a running nginx. Publish places a file and its .meta in the served folder.
 * Download runs one operation to its final call. Requests reads nginx's access log, so a test can
 * tell whether a call reached the server.
 */
#include "workflow/download_operation.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "downloader/download_meta.h"
#include "downloader/sha1.h"
#include "downloader/task.h"
#include "downloader/testing/fault_server.h"
#include "downloader/testing/nginx_server.h"
#include "downloader/testing/test_files.h"
#include "platform/unique_fd.h"
#include "services/service_client.h"
#include "support/registry.h"
#include "support/test_mount.h"
#include "support/zip_fixture.h"
#include "workflow/workflow_test_fixture.h"

namespace launchweave::workflow {
namespace {

namespace fs = std::filesystem;
using downloader::testing::FaultServer;
using downloader::testing::NginxServer;
using downloader::testing::PatternBytes;
using launchweave::testing::ReadFile;
using launchweave::testing::WriteFile;
using platform::HRESULT;

// One block of the verified download: each .meta built by hand has one digest per MiB of length,
// such as 8 digests for 8 MiB.
constexpr size_t kMiB = 1048576;

// Unsigned decimal CRC-32, the text that the operation compares with the CRC it computes for the
// file; crc32(0, ...) starts from zlib's initial value.
std::string CrcOf(const std::string& bytes) {
  return std::to_string(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

using launchweave::testing::TestMount;

class DownloadOperationTest : public testing::WorkflowTest {
 protected:
  // An ASSERT failure here ends the test before its body runs, so every test body can rely on
  // nginx serving served_.
  void SetUp() override {
    WorkflowTest::SetUp();
    served_ = scratch_ / "www";
    downloads_ = scratch_ / "downloads";
    fs::create_directories(served_);
    fs::create_directories(downloads_);
    std::string error;
    nginx_ = NginxServer::Start(served_, &error);
    ASSERT_TRUE(nginx_) << error;
  }

  // A package on the server with its .meta made by the publisher's tool.
  void Publish(const std::string& name, const std::string& bytes) {
    WriteFile(served_ + "/" + name, bytes);
    // The tool writes name + ".meta" beside the file; the .meta rename in the changing-file test
    // depends on that name.
    const std::string command = std::string(LW_PUBLISH) + " meta '" + served_ + "/" + name + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // Arguments follow the "download" table entry: url, file, crc, secure, resume, callback. The
  // call returns S_OK at once because the work runs on its own thread; WaitForFinal then blocks
  // until the final call arrives.
  testing::RecordingCallback::Call Download(const std::string& url, const std::string& file,
                                            const std::string& crc, bool secure, bool resume) {
    auto callback = std::make_shared<testing::RecordingCallback>();
    last_callback_ = callback;
    EXPECT_EQ(Call("download", {S(url), S(file), S(crc), B(secure), B(resume), F(callback)}),
              platform::S_OK);
    EXPECT_TRUE(callback->WaitForFinal());
    return callback->Final();
  }

  // Requests (method and target) that reached nginx.
  std::vector<std::string> Requests() {
    // A copy of the whole access log; tests compare its size before and after a call to tell
    // whether that call sent any request.
    std::vector<std::string> requests;
    for (const std::string& line : nginx_->AccessLog()) requests.push_back(line);
    return requests;
  }

  std::string served_;
  std::string downloads_;
  std::unique_ptr<NginxServer> nginx_;
  std::shared_ptr<testing::RecordingCallback> last_callback_;
};

// Body of 2 MiB + 300 bytes. An existing file is only checked when a CRC is given, so the
// empty-CRC case fetches again. A damaged plain file fails the check and is replaced by a full
// transfer. The wrong expected CRC gives 6 after a complete transfer.
TEST_F(DownloadOperationTest, ExistingFilesAndChecksums) {
  const std::string body = PatternBytes(2 * kMiB + 300, 7);
  Publish("pkg.bin", body);
  const std::string url = nginx_->Url("/pkg.bin");
  struct Case {
    const char* name;
    std::string existing;  // empty: no file before the call
    std::string crc;
    bool resume;
    int32_t result;
    bool requested;
  };
  std::string damaged = body;
  // The flipped byte lies in the second 1 MiB block, so a repair asks for a range starting at
  // 1048576.
  damaged[kMiB + 5] ^= 0x55;
  const std::vector<Case> cases = {
      {"right crc, verified", body, CrcOf(body), true, 0, false},
      {"right crc, plain", body, CrcOf(body), false, 0, false},
      {"empty crc is always fetched", body, "", true, 0, true},
      {"damaged file is repaired", damaged, CrcOf(body), true, 0, true},
      {"damaged file, plain", damaged, CrcOf(body), false, 0, true},
      {"no file", "", CrcOf(body), false, 0, true},
      {"wrong expected crc", "", "12345", true, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = downloads_ + "/pkg.bin";
    // Without an error_code this overload still returns false, without throwing, when no file
    // exists.
    fs::remove(file);
    if (!c.existing.empty()) WriteFile(file, c.existing);
    const size_t before = Requests().size();
    const auto final_call = Download(url, file, c.crc, false, c.resume);
    EXPECT_EQ(final_call.result, c.result);
    // Cases whose existing file matched its CRC must not reach nginx at all.
    EXPECT_EQ(Requests().size() > before, c.requested);
    EXPECT_EQ(ReadFile(file), body);
    if (!c.existing.empty()) {
      EXPECT_TRUE(Logged("File " + file + " exists"));
    }
    if (c.result == 6) {
      EXPECT_TRUE(Logged("Downloaded File " + file + " crc dismatch"));
    }
    EXPECT_EQ(properties().GetDownloadTotal(), 1);
    EXPECT_EQ(properties().GetDownloadCurrent(), 0);
  }
  // The damaged block was fetched again by range, not the whole file.
  bool ranged = false;
  // Only the verified damaged case can produce this line; the plain damaged case fetches the whole
  // file again without a Range header.
  for (const std::string& line : Requests())
    ranged |= line.find("|bytes=1048576-") != std::string::npos;
  EXPECT_TRUE(ranged);
  // Progress reached the full size before the final call.
  bool complete = false;
  // last_callback_ belongs to the last case, which transferred the whole body before its CRC
  // failed, so its progress still reached full size.
  for (const auto& call : last_callback_->calls()) {
    complete |= call.result == 10 && call.current == static_cast<int32_t>(body.size()) &&
                call.total == static_cast<int32_t>(body.size());
  }
  EXPECT_TRUE(complete);
}

// With resume false the plain transfer appends the timestamp, and it makes exactly one request,
// with no .meta.
TEST_F(DownloadOperationTest, PlainTransfersCarryATimestamp) {
  Publish("a.bin", "abc");
  struct Case {
    std::string path;
    std::string expected_prefix;
  };
  const Case cases[] = {
      {"/a.bin", "GET /a.bin?timestamp="},
      {"/a.bin?channel=test", "GET /a.bin?channel=test&timestamp="},
  };
  for (const Case& c : cases) {
    const size_t before = Requests().size();
    EXPECT_EQ(Download(nginx_->Url(c.path), downloads_ + "/a.bin", "", false, false).result, 0);
    const std::vector<std::string> requests = Requests();
    ASSERT_EQ(requests.size(), before + 1);
    // regex_replace puts a backslash before each '?' and '.' of the prefix. The 17 digits are 4
    // for the year, 2 each for month, day, hour, minute and second, and 3 for milliseconds. The
    // space that follows them starts the request line's protocol part.
    EXPECT_TRUE(std::regex_search(
        requests.back(),
        std::regex("^" + std::regex_replace(c.expected_prefix, std::regex(R"([?.])"), R"(\$&)") +
                   R"(\d{17} )")))
        << requests.back();
  }
  EXPECT_EQ(ReadFile(downloads_ + "/a.bin"), "abc");
}

// Every field is zero-padded: month 1 becomes 01 and millisecond 6 becomes 006; a URL that already
// has a query gets '&'.
TEST(DownloadUrl, TimestampFormat) {
  EXPECT_EQ(TimestampedUrl("http://h/p.exe", 2026, 1, 2, 3, 4, 5, 6),
            "http://h/p.exe?timestamp=20260102030405006");
  EXPECT_EQ(TimestampedUrl("http://h/p.exe?a=b", 2026, 12, 31, 23, 59, 58, 999),
            "http://h/p.exe?a=b&timestamp=20261231235958999");
}

TEST_F(DownloadOperationTest, UnreachableServerIsTriedTenTimesThenChecked) {
  const std::string url =
      "http://127.0.0.1:" + std::to_string(downloader::testing::FindFreePort()) + "/pkg.bin";
  struct Case {
    bool resume;
    bool network_up;
    int32_t result;
  };
  // Both transfers report a refused connection as a failure that is checked against the
  // network once the attempts are over.
  const Case cases[] = {{true, false, 8}, {true, true, 4}, {false, false, 8}, {false, true, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.resume) + " " + std::to_string(c.network_up));
    network_up_ = c.network_up;
    pauses_ = 0;
    connection_checks_ = 0;
    const int attempts_before = CountLogged("TransferDownloadError HRESULT:");
    EXPECT_EQ(Download(url, downloads_ + "/pkg.bin", "", false, c.resume).result, c.result);
    // Ten attempts with a pause after each. The verified loop pauses after every attempt that does
    // not end it, the tenth included. The plain loop pauses, then counts remaining down from 10
    // without progress and stops when the counter reaches 1 after the tenth pause.
    EXPECT_EQ(CountLogged("TransferDownloadError HRESULT:") - attempts_before, 10);
    EXPECT_EQ(pauses_.load(), 10);
    EXPECT_EQ(pause_ms_.load(), 1000);
    // The connection check runs once after all attempts; the expected result depends only on what
    // it answers.
    EXPECT_EQ(connection_checks_.load(), 1);
  }
  // The result is printed with %x, so 8 appears as "8".
  EXPECT_TRUE(
      Logged("Download fail, download path : " + downloads_ + "/pkg.bin, download result : 8"));
}

TEST_F(DownloadOperationTest, StopDuringAVerifiedDownloadEndsWithAbortAndNoRetry) {
  const int64_t length = 8 * kMiB;
  downloader::DownloadMetaSimple meta;
  meta.length = length;
  meta.digests.resize(8);
  const std::vector<uint8_t> meta_bytes = downloader::SerializeDownloadMeta(meta);
  const std::string chunk(64 * 1024, 'q');
  // The server answers the .meta and any data request, ranged or not, with headers for the full 8
  // MiB and then streams chunks.
  FaultServer server([&](FaultServer& s, int fd, const std::string& request) {
    if (request.find(".meta ") != std::string::npos) {
      FaultServer::SendAll(
          fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(meta_bytes.size()) +
                  "\r\n\r\n" + std::string(meta_bytes.begin(), meta_bytes.end()));
      return;
    }
    const bool ranged = !FaultServer::HeaderValue(request, "Range").empty();
    FaultServer::SendAll(
        fd, std::string(ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n") +
                (ranged ? "Content-Range: bytes 0-" + std::to_string(length - 1) + "/" +
                              std::to_string(length) + "\r\n"
                        : "") +
                "Content-Length: " + std::to_string(length) + "\r\n\r\n");
    // A quick first block, then a trickle until the client gives up.
    for (int64_t sent = 0; sent < length && !s.stopping(); sent += chunk.size()) {
      if (!FaultServer::SendAll(fd, chunk)) return;
      // After the first MiB each 64 KiB chunk waits 10 ms; SleepUnlessStopped returns true when
      // the server is shutting down, and a failed send means the client has gone.
      if (sent > static_cast<int64_t>(kMiB) && s.SleepUnlessStopped(10)) return;
    }
  });
  auto callback = std::make_shared<testing::RecordingCallback>();
  ASSERT_EQ(Call("download", {S(server.Url("/big.bin")), S(downloads_ + "/big.bin"), S(""),
                              B(false), B(true), F(callback)}),
            platform::S_OK);
  bool moving = false;
  // Waits up to 2000 × 5 ms for a progress call with bytes received, so the stop lands in the
  // middle of a transfer.
  for (int i = 0; i < 2000 && !moving; ++i) {
    for (const auto& call : callback->calls()) moving |= call.result == 10 && call.current > 0;
    if (!moving) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(moving);
  ASSERT_EQ(Call("stopDownload", {}), platform::S_OK);
  ASSERT_TRUE(callback->WaitForFinal());
  // A stop ends the attempts at once: a single logged attempt and no retry pause.
  EXPECT_EQ(callback->Final().result, 5);
  EXPECT_EQ(pauses_.load(), 0);
  EXPECT_EQ(CountLogged("TransferDownloadError HRESULT:"), 1);
  EXPECT_TRUE(Logged("EMStopDownload"));
}

TEST_F(DownloadOperationTest, ACorruptedBodyIsRepairedAgainstTheMeta) {
  const std::string body = PatternBytes(3 * kMiB + 100, 11);
  WriteFile(scratch_ / "source.bin", body);
  const std::vector<uint8_t> meta =
      downloader::SerializeDownloadMeta(*downloader::MakeDownloadMeta(scratch_ / "source.bin"));
  std::atomic<int> corrupted{0};
  FaultServer server([&](FaultServer&, int fd, const std::string& request) {
    if (request.find(".meta ") != std::string::npos) {
      FaultServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(meta.size()) +
                                   "\r\n\r\n" + std::string(meta.begin(), meta.end()));
      return;
    }
    const std::string range = FaultServer::HeaderValue(request, "Range");
    size_t offset = 0;
    size_t last = body.size() - 1;
    // A Range header without an end, such as "bytes=100-", sets only offset; last keeps the final
    // byte of the body.
    if (!range.empty()) std::sscanf(range.c_str(), "bytes=%zu-%zu", &offset, &last);
    std::string part = body.substr(offset, last - offset + 1);
    // The first answer carries one damaged byte in the second block.
    if (offset <= kMiB + 5 && corrupted.fetch_add(1) == 0) part[kMiB + 5 - offset] ^= 0x20;
    FaultServer::SendAll(
        fd,
        std::string(range.empty() ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 206 Partial Content\r\n") +
            (range.empty()
                 ? ""
                 : "Content-Range: bytes " + std::to_string(offset) + "-" + std::to_string(last) +
                       "/" + std::to_string(body.size()) + "\r\n") +
            "Content-Length: " + std::to_string(part.size()) + "\r\n\r\n" + part);
  });
  const std::string file = downloads_ + "/source.bin";
  EXPECT_EQ(Download(server.Url("/source.bin"), file, CrcOf(body), false, true).result, 0);
  EXPECT_TRUE(ReadFile(file) == body);
  // At least one, since every later answer covering that byte also increments the counter.
  EXPECT_GE(corrupted.load(), 1);
  // Repaired inside one attempt: the block was fetched again, not the whole download retried.
  EXPECT_EQ(CountLogged("TransferDownloadError HRESULT:"), 1);
  EXPECT_EQ(pauses_.load(), 0);
}

// The size probe stores the server's length as the download total, removes its ".temp" file and
// clears the probe flag again.
TEST_F(DownloadOperationTest, InitDownloadSizeReadsTheLengthWithoutKeepingAFile) {
  Publish("size.bin", PatternBytes(3 * kMiB + 11, 3));
  const std::string file = downloads_ + "/size.bin";
  // The third argument false leaves the URL untokenized.
  ASSERT_EQ(Call("initDownloadSize", {S(nginx_->Url("/size.bin")), S(file), B(false)}),
            platform::S_OK);
  EXPECT_EQ(properties().GetDownloadTotal(), static_cast<int32_t>(3 * kMiB + 11));
  EXPECT_FALSE(fs::exists(file + ".temp"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(shared_.operations->size_probe());
  EXPECT_TRUE(Logged("EMInitDownloadSize"));
}

TEST_F(DownloadOperationTest, ZipPackagesAreExtractedDuringTheDownloadUnlessDownloadOnly) {
  zip::testing::FixtureEntry setup =
      zip::testing::FileEntry("bin/setup.exe", "#!/bin/sh\nexit 3010\n");
  // The ZIP convention keeps the Unix mode in the high 16 bits of the external attributes; 0100755
  // marks a regular, executable file.
  setup.external_attributes = 0100755u << 16;
  std::vector<zip::testing::FixtureEntry> entries = {setup};
  for (int i = 0; i < 30; ++i) {
    entries.push_back(zip::testing::FileEntry("data/f" + std::to_string(i), PatternBytes(5000, i)));
  }
  Publish("pkg.zip", zip::testing::BuildArchive(entries));
  const std::string file = downloads_ + "/pkg.zip";
  const std::string record = shared_.context->framework_key() + "\\ResumeRecord\\ExtractFolders";

  properties().SetProperty("__Extract_In_Download__", "true");
  properties().SetProperty("isDownloadOnly", "true");
  // With download-only set, no extraction takes place, so the unzip folder property stays empty.
  EXPECT_EQ(Download(nginx_->Url("/pkg.zip"), file, "", false, true).result, 0);
  EXPECT_EQ(properties().GetProperty(file + "__ZIP_Unzip_Folder__"), "");

  properties().SetProperty("isDownloadOnly", "false");
  fs::remove(file);
  // A second transfer of the same package, this time with extraction, whose folders go both into
  // the properties and into the registry record.
  EXPECT_EQ(Download(nginx_->Url("/pkg.zip"), file, "", false, true).result, 0);
  const std::string folder = properties().GetProperty(file + "__ZIP_Unzip_Folder__");
  const std::string setup_folder = properties().GetProperty(file + "__ZIP_EXE_Path__");
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(fs::exists(setup_folder + "/setup.exe"));
  EXPECT_EQ(registry::ReadAllValues(record)[file + "__ZIP_Unzip_Folder__"], folder);
  EXPECT_EQ(registry::ReadAllValues(record)[file + "__ZIP_EXE_Path__"], setup_folder);
  EXPECT_EQ(properties().GetProperty("__Extract_ZIP_In_Download_Progress__"), "false");
  // The bar goes to 95 % with the transfer, then extraction fills the rest; it never falls back.
  int32_t previous = 0;
  for (const auto& call : last_callback_->calls()) {
    if (call.result != 10) continue;
    EXPECT_GE(call.current, previous);
    previous = call.current;
  }

  // The install takes the folder extracted during the download, runs it and removes it.
  auto callback = std::make_shared<testing::RecordingCallback>();
  // The install receives the downloaded file and finds the folder that was already extracted for
  // it.
  ASSERT_EQ(Call("install", {S(file), S(""), I(0), F(callback)}), platform::S_OK);
  ASSERT_TRUE(callback->WaitForFinal());
  EXPECT_EQ(callback->Final().result, 11);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(DownloadOperationTest, FullAndReadOnlyVolumes) {
  Publish("big.bin", PatternBytes(2 * kMiB, 9));
  Publish("big.zip",
          zip::testing::BuildArchive(
              {zip::testing::FileEntry("setup.exe", PatternBytes(400 * 1024, 4), false),
               zip::testing::FileEntry("more.bin", PatternBytes(400 * 1024, 5), false)}));
  // Each tmpfs holds 256 KiB, far less than the 2 MiB file; the test is skipped where mounting is
  // not possible.
  TestMount small(scratch_ / "small", "size=256k", 0);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();
  TestMount read_only(scratch_ / "ro", "size=256k", MS_RDONLY);
  ASSERT_TRUE(read_only.mounted()) << read_only.error();

  struct Case {
    const char* name;
    std::string url;
    std::string file;
    bool resume;
    int32_t result;
  };
  // A full disk ends the attempts in either mode without a pause. For the read-only case, sub does
  // not exist, so the folder check passes on ENOENT and the read-only check climbs to ro.
  const std::vector<Case> cases = {
      {"plain into a full disk", nginx_->Url("/big.bin"), scratch_ / "small/big.bin", false, 3},
      {"verified into a full disk", nginx_->Url("/big.bin"), scratch_ / "small/v.bin", true, 3},
      {"read-only volume", nginx_->Url("/big.bin"), scratch_ / "ro/sub/big.bin", true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pauses_ = 0;
    EXPECT_EQ(Download(c.url, c.file, "", false, c.resume).result, c.result);
    EXPECT_EQ(pauses_.load(), 0);
    std::error_code ec;
    fs::remove(c.file, ec);
  }
  // The log names ro, the nearest existing folder, not the missing sub folder.
  EXPECT_TRUE(Logged("Download volume is read only " + (scratch_ / "ro")));

  // Extraction into a temporary folder on a full disk.
  setenv("TMPDIR", (scratch_ / "small").c_str(), 1);
  properties().SetProperty("__Extract_In_Download__", "true");
  EXPECT_EQ(Download(nginx_->Url("/big.zip"), downloads_ + "/big.zip", "", false, true).result, 3);
  setenv("TMPDIR", tmp_.c_str(), 1);
}

// The file changes on the server while an attempt is fetching it: the continuation after a cut
// carries If-Range, nginx answers with the whole new version, the attempt fails without mixing
// it into the file, and the next attempt fetches the .meta again and ends with the new version.
TEST_F(DownloadOperationTest, AFileThatChangesDuringAnAttemptIsFetchedAgainFromItsNewMeta) {
  const std::string old_version = PatternBytes(6 * kMiB, 21);
  // The new version is written to scratch_ together with its own .meta, ready to be swapped in.
  const std::string new_version = PatternBytes(6 * kMiB, 22);  // same size: only the ETag differs
  Publish("pkg.bin", old_version);
  WriteFile(scratch_ / "next.bin", new_version);
  ASSERT_EQ(
      std::system((std::string(LW_PUBLISH) + " meta '" + (scratch_ / "next.bin") + "'").c_str()),
      0);
  // A newer modification time, as a republished file has.
  const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + 100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (scratch_ / "next.bin").c_str(), times, 0), 0);
  std::atomic<bool> switched{false};
  // Every answer is cut after 1.5 MiB; the first continuation finds the new version in place.
  downloader::testing::FaultProxy proxy(
      nginx_->port(), 3 * kMiB / 2, [&](const std::string& request) {
        const std::string range = FaultServer::HeaderValue(request, "Range");
        if (request.starts_with("GET /pkg.bin ") && !range.starts_with("bytes=0-") &&
            !switched.exchange(true)) {
          fs::rename(scratch_ / "next.bin.meta", served_ + "/pkg.bin.meta");
          fs::rename(scratch_ / "next.bin", served_ + "/pkg.bin");
        }
      });
  const std::string file = downloads_ + "/pkg.bin";
  const auto final_call = Download(proxy.Url("/pkg.bin"), file, CrcOf(new_version), false, true);
  EXPECT_EQ(final_call.result, 0);
  EXPECT_TRUE(switched);
  EXPECT_TRUE(ReadFile(file) == new_version);
  // Two attempts with one pause: the first fails on the version change, the second completes from
  // the new .meta.
  EXPECT_EQ(CountLogged("TransferDownloadError HRESULT:"), 2);
  EXPECT_EQ(pauses_.load(), 1);
  // nginx's view: the guarded continuation got the whole new file (200), then the .meta was
  // fetched again, and every later continuation was guarded by the new version's ETag (206).
  int metas = 0, refused = 0, guarded = 0;
  std::string first_etag;
  for (const std::string& line : Requests()) {
    // "$request|$http_range|$http_if_range|$status|$body_bytes_sent"
    std::vector<std::string> f;
    // Splits the line on '|'; a becomes npos after the last field, and substr with npos keeps the
    // rest of the line.
    for (size_t a = 0, b; a != std::string::npos; a = b == std::string::npos ? b : b + 1) {
      b = line.find('|', a);
      f.push_back(line.substr(a, b == std::string::npos ? b : b - a));
    }
    if (f[0].starts_with("GET /pkg.bin.meta ")) ++metas;
    // "-" is nginx's empty value, so only requests that carried If-Range are counted; the first
    // If-Range seen holds the old version's ETag.
    if (!f[0].starts_with("GET /pkg.bin ") || f[2] == "-") continue;
    if (first_etag.empty()) first_etag = f[2];
    if (f[2] == first_etag) {
      refused += f[3] == "200";
    } else {
      guarded += f[3] == "206";
    }
  }
  EXPECT_EQ(metas, 2);
  EXPECT_EQ(refused, 1);
  EXPECT_GE(guarded, 1);
}

// Stop while a request receives nothing: the final callback comes right after the stop, long
// before the 30 s receive timeout or the server's 60 s stall would end anything.
TEST_F(DownloadOperationTest, StopEndsADownloadWhoseServerSendsNothing) {
  // Three 1 MiB blocks, which the server never delivers.
  const int64_t length = 3 * kMiB;
  downloader::DownloadMetaSimple meta;
  meta.length = length;
  meta.digests.resize(3);
  const std::vector<uint8_t> meta_bytes = downloader::SerializeDownloadMeta(meta);
  struct Case {
    const char* name;
    bool resume;
    bool stall_meta;  // the .meta request stalls too
  } cases[] = {
      {"verified: the .meta never comes", true, true},
      {"verified: the data never comes after its head", true, false},
      {"plain: the data never comes after its head", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> stalling{0};
    std::atomic<bool> stall_ended{false};
    // A new server in each case; its destruction at the end of the iteration ends the 60 s sleep,
    // which sets stall_ended only if it ran to the end.
    FaultServer server([&](FaultServer& s, int fd, const std::string& request) {
      const bool is_meta = request.find(".meta ") != std::string::npos;
      if (is_meta && !c.stall_meta) {
        FaultServer::SendAll(
            fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(meta_bytes.size()) +
                    "\r\n\r\n" + std::string(meta_bytes.begin(), meta_bytes.end()));
        return;
      }
      if (!is_meta) {
        FaultServer::SendAll(fd, "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" +
                                     std::to_string(length - 1) + "/" + std::to_string(length) +
                                     "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n");
      }
      ++stalling;
      if (!s.SleepUnlessStopped(60000)) stall_ended = true;
    });
    pauses_ = 0;
    const int attempts_before = CountLogged("TransferDownloadError HRESULT:");
    auto callback = std::make_shared<testing::RecordingCallback>();
    ASSERT_EQ(Call("download", {S(server.Url("/big.bin")), S(downloads_ + "/stall.bin"), S(""),
                                B(false), B(c.resume), F(callback)}),
              platform::S_OK);
    for (int i = 0; i < 2000 && stalling == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Exactly one request reached the stall before the stop.
    ASSERT_EQ(stalling.load(), 1);
    ASSERT_EQ(Call("stopDownload", {}), platform::S_OK);
    // 25 s is less than the 30 s receive timeout. The verified wait checks the stop flag every 20
    // ms and cancels, also when no progress call arrives.
    ASSERT_TRUE(callback->WaitForFinal(std::chrono::seconds(25)));
    EXPECT_FALSE(stall_ended) << "the server's stall ended before the final callback";
    EXPECT_EQ(callback->Final().result, 5);
    EXPECT_EQ(CountLogged("TransferDownloadError HRESULT:") - attempts_before, 1);
    EXPECT_EQ(pauses_.load(), 0);
    std::error_code ec;
    fs::remove(downloads_ + "/stall.bin", ec);
  }
}

// Files of 4 GiB and more: the page sees true byte counts. The published file and the local copy
// are sparse (4.5 GiB of zeros, one damaged block in the local copy at 4.39 GiB), so only that
// block travels and the disk holds almost nothing.
TEST_F(DownloadOperationTest, FilesBeyondFourGibibytesShowTrueByteCounts) {
  // 4608 MiB, beyond the 32-bit range; the damaged byte lies in block 4500.
  const int64_t length = 4608 * static_cast<int64_t>(kMiB);  // 4.5 GiB
  const int64_t damaged = 4500 * static_cast<int64_t>(kMiB);
  {
    downloader::DownloadMetaSimple meta;
    meta.length = length;
    meta.digests.resize(4608);
    // Both files are sparse zeros, so one digest of a 1 MiB zero block serves for all 4608 blocks;
    // the .meta is written directly beside the file.
    ASSERT_TRUE(downloader::ZeroBlockSha1(kMiB, &meta.digests[0]));
    for (auto& digest : meta.digests) digest = meta.digests[0];
    const std::vector<uint8_t> bytes = downloader::SerializeDownloadMeta(meta);
    WriteFile(served_ + "/huge.bin.meta", std::string(bytes.begin(), bytes.end()));
  }
  const std::string file = downloads_ + "/huge.bin";
  for (const std::string& path : {served_ + "/huge.bin", file}) {
    // ftruncate gives both files the full length without writing data; only the local copy gets
    // the one 'x'.
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd.get(), length), 0);
    if (path == file) {
      ASSERT_EQ(::pwrite(fd.get(), "x", 1, damaged + 10), 1);
    }
  }
  const auto final_call = Download(nginx_->Url("/huge.bin"), file, "", false, true);
  EXPECT_EQ(final_call.result, 0);
  char byte = 'x';
  platform::UniqueFd fd(::open(file.c_str(), O_RDONLY));
  ASSERT_EQ(::pread(fd.get(), &byte, 1, damaged + 10), 1);
  EXPECT_EQ(byte, '\0');
  EXPECT_EQ(fs::file_size(file), static_cast<uintmax_t>(length));
  std::vector<std::string> fetched;
  for (const std::string& line : Requests()) {
    if (line.starts_with("GET /huge.bin ")) fetched.push_back(line.substr(line.find('|')));
  }
  // Block 4500 runs from 4500 × 1048576 = 4718592000 to 4719640575: one ranged request, without
  // If-Range, answered with 206 and 1048576 bytes.
  EXPECT_EQ(fetched, (std::vector<std::string>{"|bytes=4718592000-4719640575|-|206|1048576"}));
  bool complete = false;
  for (const auto& call : last_callback_->calls()) {
    // The reporter may look before the task read the .meta: the reset counts (0 of 1).
    if (call.result != 10 || (call.total == 1 && call.current == 0)) continue;
    EXPECT_EQ(call.total, length);
    complete |= call.current == length;
  }
  EXPECT_TRUE(complete);
}

TEST_F(DownloadOperationTest, ALinkAtTheTargetIsRefusedAndLeftAsItIs) {
  const std::string body = PatternBytes(kMiB + 10, 4);
  Publish("pkg.bin", body);
  const std::string victim = scratch_ / "victim.txt";
  struct Case {
    const char* name;
    bool resume;
    bool matching_crc;  // the link's target has the expected CRC
  } cases[] = {
      {"verified", true, false},
      {"plain", false, false},
      {"a link to a file with the expected CRC is not taken as the download", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(victim, "keep me");
    const std::string file = downloads_ + "/pkg.bin";
    fs::remove(file);
    fs::create_symlink(victim, file);
    const size_t before = Requests().size();
    // In the third case the link's target has the expected CRC. The existing-file check skips
    // links, and DownloadFile's link check refuses before any attempt, so no case changes the
    // target or reaches nginx.
    const auto final_call = Download(nginx_->Url("/pkg.bin"), file,
                                     c.matching_crc ? CrcOf("keep me") : "", false, c.resume);
    EXPECT_EQ(final_call.result, 4);
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(Requests().size(), before);
    EXPECT_TRUE(
        Logged("Download target " + file + " is a symbolic link; it is not written through"));
  }
}

// A host that answers every request with a head and then closes without a body: each attempt
// gives up after a few such answers instead of asking again for ever.
TEST_F(DownloadOperationTest, AHostThatSendsHeadsButNoBodyEndsAfterTheAttempts) {
  // The .meta declares 3 MiB in three blocks; with the file never delivered, the digests are never
  // compared.
  downloader::DownloadMetaSimple meta;
  meta.length = 3 * kMiB;
  meta.digests.resize(3);
  const std::vector<uint8_t> meta_bytes = downloader::SerializeDownloadMeta(meta);
  struct Case {
    const char* name;
    bool meta_has_body;
    int requests;  // per attempt
  } cases[] = {
      {"the .meta never has a body", false, downloader::kMaxEmptyAnswers},
      {"the file never has a body", true, 1 + downloader::kMaxEmptyAnswers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer server([&](FaultServer&, int fd, const std::string& request) {
      if (request.find(".meta ") != std::string::npos && c.meta_has_body) {
        FaultServer::SendAll(
            fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(meta_bytes.size()) +
                    "\r\n\r\n" + std::string(meta_bytes.begin(), meta_bytes.end()));
        return;
      }
      FaultServer::SendAll(fd, "HTTP/1.1 200 OK\r\nETag: \"x\"\r\nContent-Length: " +
                                   std::to_string(3 * kMiB) + "\r\n\r\n");
    });
    pauses_ = 0;
    // Every answer is a head without a body, so each of the ten attempts fails and is followed by
    // a pause.
    EXPECT_EQ(Download(server.Url("/f.bin"), downloads_ + "/f.bin", "", false, true).result, 4);
    EXPECT_EQ(pauses_.load(), 10);
    // Per attempt kMaxEmptyAnswers requests; in the second case one more, for the .meta that does
    // arrive.
    EXPECT_EQ(static_cast<int>(server.Requests().size()), 10 * c.requests);
    std::error_code ec;
    fs::remove(downloads_ + "/f.bin", ec);
  }
}

// The logs are uploaded with error reports: no line may show a download token.
TEST_F(DownloadOperationTest, TokenizedUrlsNeverReachTheLog) {
  const std::string body = PatternBytes(kMiB + 77, 8);
  Publish("pkg.bin", body);
  // The token service signs each posted URL with a token of its own.
  FaultServer service([&](FaultServer&, int fd, const std::string& request) {
    // The body (the URL to sign) may have come with the head.
    const size_t length = std::stoul(FaultServer::HeaderValue(request, "Content-Length"));
    // The body may arrive partly with the head; recv reads the rest up to Content-Length.
    std::string url = request.substr(request.find("\r\n\r\n") + 4);
    char buffer[4096];
    while (url.size() < length) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      url.append(buffer, static_cast<size_t>(n));
    }
    // .meta URLs and file URLs get different tokens, so both kinds can be found in nginx's log.
    const std::string signed_url =
        url + (url.ends_with(".meta") ? "?sig=MetaSecret4711" : "?token=FileSecret0815");
    const std::string answer = R"({"tokenizedUrl":")" + signed_url + R"("})";
    FaultServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) +
                                 "\r\n\r\n" + answer);
  });
  const std::string saved = services::ServiceBaseUrl();
  // Tokenization posts to this service for the rest of the test; the old base URL is restored even
  // after a failed EXPECT, since EXPECT does not return.
  services::SetServiceBaseUrl(service.Url(""));
  const std::string file = downloads_ + "/pkg.bin";
  EXPECT_EQ(Download(nginx_->Url("/pkg.bin"), file, CrcOf(body), true, true).result, 0);
  fs::remove(file);
  // The plain transfer tokenizes the URL first; the timestamp then follows the token after '&'.
  EXPECT_EQ(Download(nginx_->Url("/pkg.bin"), file, CrcOf(body), true, false).result, 0);
  services::SetServiceBaseUrl(saved);
  // The signed URLs were used...
  int signed_requests = 0;
  for (const std::string& line : Requests()) {
    signed_requests += line.find("Secret") != std::string::npos ? 1 : 0;
  }
  // At least three signed requests: the .meta and the file in the verified download, plus the
  // plain transfer.
  EXPECT_GE(signed_requests, 3);
  // ...and logged, but never with their tokens.
  int redacted = 0;
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.find("Secret"), std::string::npos) << line;
    redacted += line.find("pkg.bin?[redacted]") != std::string::npos ? 1 : 0;
  }
  EXPECT_GT(redacted, 0);
}

}  // namespace
}  // namespace launchweave::workflow
