// An in-test HTTP server on 127.0.0.1 for the faults a real server does not show on demand: a
// connection cut mid-body, wrong bytes, odd headers, a server that never answers. Each connection
// gets one request (read up to the blank line) and is handed to the test's handler on a thread of
// its own; the server records every request it read.
//
// Also FaultProxy: relays requests to another server (nginx) and cuts each connection after a
// given number of response bytes.
//
// Threads: handlers run on connection threads; handlers that wait must use SleepUnlessStopped so
// that destruction (which stops accepting, wakes them and joins every thread) ends promptly.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace downloader::testing {

class FaultServer {
 public:
  using Handler = std::function<void(FaultServer& server, int fd, const std::string& request)>;

  explicit FaultServer(Handler handler);
  ~FaultServer();

  int port() const { return port_; }
  std::string Url(const std::string& path) const;
  // Request heads read so far, in arrival order.
  std::vector<std::string> Requests();

  // Sleeps until the server stops or ms pass; true when the server is stopping.
  bool SleepUnlessStopped(int ms);
  bool stopping() const { return stopping_; }

  // Writes all of text; false when the peer is gone.
  static bool SendAll(int fd, const void* data, size_t size);
  static bool SendAll(int fd, const std::string& text) {
    return SendAll(fd, text.data(), text.size());
  }
  // The value of a request header (case-insensitive name), empty when absent.
  static std::string HeaderValue(const std::string& request, const std::string& name);

 private:
  void AcceptLoop();
  void Serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  std::vector<std::string> requests_;
  std::vector<std::thread> threads_;  // under mutex_
  std::thread acceptor_;
};

// Forwards each request (with "Connection: close") to 127.0.0.1:upstream_port and relays the
// answer, closing the client connection after cut_after response bytes (0: never). before_relay,
// when given, sees each request head before it is forwarded (on the connection's thread).
class FaultProxy {
 public:
  using Hook = std::function<void(const std::string& request)>;
  FaultProxy(int upstream_port, long long cut_after, Hook before_relay = {});

  std::string Url(const std::string& path) const { return server_.Url(path); }
  int connections() const { return connections_; }
  int cuts() const { return cuts_; }

 private:
  void Relay(FaultServer& server, int client, const std::string& request);

  int upstream_port_;
  long long cut_after_;
  Hook before_relay_;
  std::atomic<int> connections_{0};
  std::atomic<int> cuts_{0};
  FaultServer server_;
};

}  // namespace downloader::testing
