/*
 * Runs the Python service test server as a child process for tests. Start spawns it on a port it
 * picks itself, with the shared certificate folder and a request record file in a fresh folder,
 * and reads the bound port from the first line of its output. Records rereads that JSON-lines file
 * on each call, and WaitForRecords polls it until enough records are there. Stop ends the child
 * and removes its folder; Start calls Stop first, so one object can be started again.
 * CertificateFolder is one folder per test process and points SSL_CERT_FILE at its ca.pem.
 */
#include "service_test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/text.h"

// Passed to posix_spawn so the server inherits this process's environment, including the
// SSL_CERT_FILE that CertificateFolder sets before it.
extern char** environ;

namespace launchweave::services {
namespace {

namespace fs = std::filesystem;

// mkdtemp fills in the XXXXXX in place; on failure an empty string is returned, which Start treats
// as failure.
std::string MakeTempFolder(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Skips any character outside the alphabet, such as '=' padding or newlines, and drops trailing
// bits that do not fill a byte. Example: "QQ==" gives 16, then (16 << 6) | 16 = 1040 with 12 bits
// pending, which emits (1040 >> 4) & 0xFF = 65, 'A', and leaves 4 bits that are dropped.
std::string DecodeBase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned int buffer = 0;
  int bits = 0;
  for (char c : text) {
    size_t value = kAlphabet.find(c);
    if (value == std::string::npos) continue;  // padding
    buffer = (buffer << 6) | static_cast<unsigned int>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

// The static local is built once, on the first call, and destroyed when the process exits; its
// constructor sets SSL_CERT_FILE with overwrite on.
const std::string& ServiceTestServer::CertificateFolder() {
  // Made on first use and removed when the test process ends.
  struct Folder {
    Folder() : path(MakeTempFolder("lw-service-ca-")) {
      setenv("SSL_CERT_FILE", (path + "/ca.pem").c_str(), 1);
    }
    ~Folder() {
      std::error_code ec;
      if (!path.empty()) fs::remove_all(path, ec);
    }
    std::string path;
  };
  static const Folder folder;
  return folder.path;
}

bool ServiceTestServer::Start(const std::vector<std::string>& options) {
  Stop();
  folder_ = MakeTempFolder("lw-service-server-");
  if (folder_.empty()) return false;
  // Port 0 lets the server choose a free port; --make-ca gets the shared folder, and --record the
  // file that Records reads.
  std::vector<std::string> args = {
      LW_PYTHON3,  LW_SERVICE_TEST_SERVER, "--port",   "0",
      "--make-ca", CertificateFolder(),    "--record", folder_ + "/requests.jsonl"};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // argv points into the strings in args, so args must stay alive and unchanged until posix_spawn
  // returns.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int fds[2];
  // Both pipe ends are close-on-exec; dup2 in the child gives the new stdout a descriptor without
  // that flag, so the server keeps only the write end, as its stdout.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, LW_PYTHON3, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end, so a read returns end of file once the child exits or closes
  // its stdout.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  // Set before the port is read, so Stop can kill the child if no port arrives.
  pid_ = pid;
  // The first line of its output is the port it bound.
  std::string line;
  // Waits up to 20 seconds in total for a full first line, polling 200 ms at a time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd poll_fd{fds[0], POLLIN, 0};
    if (poll(&poll_fd, 1, 200) <= 0) continue;
    char buffer[64];
    ssize_t got = read(fds[0], buffer, sizeof buffer);
    // End of file or a read error stops the wait early, with whatever part of the line has been
    // read.
    if (got <= 0) break;
    line.append(buffer, static_cast<size_t>(got));
  }
  close(fds[0]);
  port_ = static_cast<int>(platform::ParseLeadingInteger(line));
  // A missing or non-positive port counts as a failed start: Stop kills the child and removes its
  // folder.
  if (port_ <= 0) {
    Stop();
    return false;
  }
  return true;
}

// Sends SIGTERM and blocks until the child has exited; the pid, folder and port are reset, so
// calling Stop again does nothing.
void ServiceTestServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
    folder_.clear();
  }
  port_ = 0;
}

// Rereads the whole record file on each call; lines that do not parse, such as a last line still
// being written, are skipped, since exceptions are off and a bad line is marked discarded.
std::vector<nlohmann::json> ServiceTestServer::Records() const {
  std::vector<nlohmann::json> records;
  std::ifstream in(folder_ + "/requests.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_discarded()) records.push_back(record);
  }
  return records;
}

// Polls every 20 ms until at least count records are there or the timeout passes; it can return
// fewer than count, so callers must check the size.
std::vector<nlohmann::json> ServiceTestServer::WaitForRecords(
    size_t count, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto records = Records();
  while (records.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    records = Records();
  }
  return records;
}

// Headers are recorded as [name, value] pairs; the first name that matches, ignoring case, wins,
// and an empty string means no header matched. at() throws if the record has no headers field.
std::string RecordedHeader(const nlohmann::json& record, const std::string& name) {
  for (const auto& header : record.at("headers")) {
    if (platform::EqualsIgnoreCase(header.at(0).get<std::string>(), name)) {
      return header.at(1).get<std::string>();
    }
  }
  return {};
}

// The recorded body is stored base64-encoded under body_base64 and is decoded here.
std::string RecordedBody(const nlohmann::json& record) {
  return DecodeBase64(record.at("body_base64").get<std::string>());
}

}  // namespace launchweave::services
