// Tests: runs the project's installer-service test server (tools/service-test-server) on
// 127.0.0.1 with a test CA made once per test process, and reads back what it recorded.
// SSL_CERT_FILE is set to that CA, so the real client verifies the server as it would in use.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace launchweave::services {

class ServiceTestServer {
 public:
  ServiceTestServer() = default;
  ~ServiceTestServer() { Stop(); }
  ServiceTestServer(const ServiceTestServer&) = delete;
  ServiceTestServer& operator=(const ServiceTestServer&) = delete;

  // Starts the server with extra options ("--fault", "slow", ...); false when it does not
  // report its port within 20 seconds.
  bool Start(const std::vector<std::string>& options = {});
  void Stop();

  int port() const { return port_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // The requests recorded so far, oldest first.
  std::vector<nlohmann::json> Records() const;
  // Waits (at most timeout) until at least count requests are recorded.
  std::vector<nlohmann::json> WaitForRecords(
      size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // The folder of the test CA (ca.pem) and server certificate shared by every server here.
  static const std::string& CertificateFolder();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string folder_;
};

// A header of a recorded request ("" when absent); names compared without regard to case.
std::string RecordedHeader(const nlohmann::json& record, const std::string& name);
// The raw body bytes of a recorded request.
std::string RecordedBody(const nlohmann::json& record);

}  // namespace launchweave::services
