// A real nginx for tests: serves a folder on 127.0.0.1 at a free port with nginx's own Range,
// ETag and If-Range handling, from a generated configuration in a private temporary folder. The
// access log records "$request|$http_range|$http_if_range|$status|$body_bytes_sent" per line.
//
// Threads: create, query and destroy on one thread. Destruction stops nginx and removes the
// temporary folder (not the served folder).
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace downloader::testing {

class NginxServer {
 public:
  // With TLS: certificate and key files (PEM); Url then starts with "https://".
  struct Tls {
    std::string certificate;
    std::string key;
  };

  // nullptr (and *error set) when nginx cannot be started within a few seconds. locations:
  // extra server-block directives placed before the catch-all "location /" (a redirect, ...).
  static std::unique_ptr<NginxServer> Start(const std::string& root, std::string* error = nullptr,
                                            const Tls* tls = nullptr,
                                            const std::string& locations = {});
  ~NginxServer();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https) + path (path starts with "/").
  std::string Url(const std::string& path) const;
  // Lines of the access log so far (nginx writes each line when a request ends).
  std::vector<std::string> AccessLog() const;
  const std::string& folder() const { return folder_; }

 private:
  NginxServer() = default;
  pid_t pid_ = -1;
  bool tls_ = false;
  int port_ = 0;
  std::string folder_;
};

// Makes a private authority (folder/ca.pem) and a server certificate for 127.0.0.1 signed by it,
// in folder (created); the server's files, or nullopt when openssl fails.
std::optional<NginxServer::Tls> MakeTestAuthority(const std::string& folder);

// Sets SSL_CERT_FILE for its lifetime and puts the earlier value back.
class ScopedCertificateFile {
 public:
  explicit ScopedCertificateFile(const std::string& file);
  ~ScopedCertificateFile();
  ScopedCertificateFile(const ScopedCertificateFile&) = delete;
  ScopedCertificateFile& operator=(const ScopedCertificateFile&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A port on 127.0.0.1 that was free a moment ago.
int FindFreePort();

}  // namespace downloader::testing
