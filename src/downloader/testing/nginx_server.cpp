/*
 * Runs a real nginx for tests. Start writes a configuration into a private temporary folder and
 * launches nginx in the foreground on a port that was just free. It then waits until the port
 * accepts a connection, and retries with a new port when nginx exits. The destructor stops the
 * process and deletes that folder. MakeTestAuthority builds a test authority and a server
 * certificate with openssl, and ScopedCertificateFile swaps SSL_CERT_FILE for a scope.
 */
#include "downloader/testing/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/temp_folder.h"

namespace downloader::testing {
namespace {

bool CanConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string NginxProgram() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  // When neither usual path is executable, the bare name is handed to StartProcessArgv.
  return "nginx";
}

}  // namespace

int FindFreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  int port = 0;
  // Binding port 0 makes the kernel pick a port. The socket is closed before returning, so another
  // process may take the port before nginx binds it. Returns 0 when the socket or the bind fails.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

std::unique_ptr<NginxServer> NginxServer::Start(const std::string& root, std::string* error,
                                                const Tls* tls, const std::string& locations) {
  auto folder = launchweave::platform::CreateUniqueTempFolder();
  if (!folder) {
    if (error) *error = "no temporary folder";
    return nullptr;
  }
  // On every failing return below, this object is destroyed with pid_ still -1, so its destructor
  // only removes the temporary folder.
  std::unique_ptr<NginxServer> server(new NginxServer);
  server->folder_ = *folder;
  // Paths are built as f + name, so they land inside the folder only when its path ends with a
  // separator.
  const std::string& f = server->folder_;
  for (int attempt = 0; attempt < 5; ++attempt) {
    int port = FindFreePort();
    std::ofstream conf(f + "nginx.conf", std::ios::trunc);
    // "daemon off" and "master_process off" keep nginx as the started process, the one pid_
    // signals and waits for. The pid file, logs and temporary paths all go into the private
    // folder, and the log format separates fields with '|'.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << f << "nginx.pid;\nerror_log " << f << "error.log warn;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n"
         << "  log_format lw '$request|$http_range|$http_if_range|$status|$body_bytes_sent';\n"
         << "  access_log " << f << "access.log lw;\n"
         << "  client_body_temp_path " << f << "body;\n  proxy_temp_path " << f << "proxy;\n"
         << "  fastcgi_temp_path " << f << "fastcgi;\n  uwsgi_temp_path " << f << "uwsgi;\n"
         << "  scgi_temp_path " << f << "scgi;\n"
         << "  default_type application/octet-stream;\n  sendfile on;\n  tcp_nopush on;\n"
         << "  keepalive_requests 100000;\n"
         << "  server {\n    listen 127.0.0.1:" << port << (tls ? " ssl" : "") << ";\n"
         << "    root " << root << ";\n";
    if (tls) {
      conf << "    ssl_certificate " << tls->certificate << ";\n"
           << "    ssl_certificate_key " << tls->key << ";\n";
    }
    conf << locations << "    location / { }\n  }\n}\n";
    conf.close();
    auto pid = launchweave::platform::StartProcessArgv(
        NginxProgram(), {"nginx", "-p", f, "-e", f + "error.log", "-c", f + "nginx.conf"},
        {.working_dir = "", .null_stdio = true});
    // A launch failure is not retried with another port.
    if (!pid) {
      if (error) *error = "nginx cannot be started";
      return nullptr;
    }
    // Up to 100 probes 50 ms apart, about five seconds per attempt.
    for (int i = 0; i < 100; ++i) {
      if (CanConnect(port)) {
        server->pid_ = *pid;
        server->port_ = port;
        server->tls_ = tls != nullptr;
        return server;
      }
      int status = 0;
      if (::waitpid(*pid, &status, WNOHANG) == *pid) break;  // exited: port taken, try another
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
  }
  // After five attempts, the error carries the contents of nginx's error log.
  if (error) {
    std::ifstream log(f + "error.log");
    std::stringstream text;
    text << log.rdbuf();
    *error = "nginx did not start: " + text.str();
  }
  return nullptr;
}

NginxServer::~NginxServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // The process is sent SIGTERM and waited for, so it has ended before its folder is deleted.
    launchweave::platform::WaitProcess(pid_);
  }
  if (!folder_.empty()) launchweave::platform::DeleteFolderTree(folder_);
}

std::string NginxServer::Url(const std::string& path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::vector<std::string> NginxServer::AccessLog() const {
  std::vector<std::string> lines;
  std::ifstream log(folder_ + "access.log");
  // The file is read afresh on each call, so later calls see requests that ended since.
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

std::optional<NginxServer::Tls> MakeTestAuthority(const std::string& folder) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/server.ext") << "subjectAltName=IP:127.0.0.1\n";
  // Three openssl steps run in folder. The first makes a self-signed one-day CA allowed to sign
  // certificates. The second makes a server key and request for CN 127.0.0.1. The third has the CA
  // sign that request with the subjectAltName from server.ext. Any failing step makes the chain's
  // status non-zero.
  const std::string make =
      "cd '" + folder +
      "' && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=Test Publisher CA' "
      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
      "-keyout ca.key -out ca.pem && "
      "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key "
      "-out server.csr && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 "
      "-extfile server.ext -out server.pem";
  // All output is discarded, so on failure only nullopt reaches the caller.
  if (std::system(("(" + make + ") >/dev/null 2>&1").c_str()) != 0) return std::nullopt;
  return NginxServer::Tls{folder + "/server.pem", folder + "/server.key"};
}

ScopedCertificateFile::ScopedCertificateFile(const std::string& file) {
  // An unset variable leaves saved_ empty, so the destructor unsets it instead of restoring a
  // value.
  if (const char* value = std::getenv("SSL_CERT_FILE")) saved_ = value;
  ::setenv("SSL_CERT_FILE", file.c_str(), 1);
}

ScopedCertificateFile::~ScopedCertificateFile() {
  if (saved_) {
    ::setenv("SSL_CERT_FILE", saved_->c_str(), 1);
  } else {
    ::unsetenv("SSL_CERT_FILE");
  }
}

}  // namespace downloader::testing
