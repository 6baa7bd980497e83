/*
 * Runs a loopback HTTP test server. Its acceptor thread gives each connection a thread of its own,
 * which reads the request head, records it, passes it to the test's handler, then half-closes and
 * closes the socket. Stopping rests on one shared flag: the destructor sets it, wakes sleeping
 * handlers, shuts the listening socket to break accept and joins every thread. FaultProxy is a
 * FaultServer whose handler relays to an upstream port and counts relayed bytes to cut the
 * connection.
 */
#include "downloader/testing/fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace downloader::testing {

FaultServer::FaultServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname then reads.
  // If any step fails, port_ stays 0.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::listen(listen_fd_, 64) == 0 &&
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port_ = ntohs(addr.sin_port);
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FaultServer::~FaultServer() {
  {
    std::lock_guard lock(mutex_);
    // The flag is set under the mutex so that a handler inside SleepUnlessStopped cannot test it
    // and then miss the notify.
    stopping_ = true;
  }
  stop_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The acceptor is joined before threads_ is taken, so no connection thread can be added after
  // the swap.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

std::string FaultServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> FaultServer::Requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FaultServer::SleepUnlessStopped(int ms) {
  std::unique_lock lock(mutex_);
  return stop_cv_.wait_for(lock, std::chrono::milliseconds(ms),
                           [this] { return stopping_.load(); });
}

bool FaultServer::SendAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. Partial sends loop, and a
    // 0 return counts as failure.
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string FaultServer::HeaderValue(const std::string& request, const std::string& name) {
  size_t pos = 0;
  while ((pos = request.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    // Matching starts after each CRLF, so the request line is never taken for a header, and the
    // size check keeps the ':' index in range. Example: name "range" on "Range: bytes=0-9\r\n"
    // yields "bytes=0-9".
    if (request.size() - pos > name.size() &&
        strncasecmp(request.c_str() + pos, name.c_str(), name.size()) == 0 &&
        request[pos + name.size()] == ':') {
      size_t start = pos + name.size() + 1;
      while (start < request.size() && request[start] == ' ') ++start;
      size_t end = request.find("\r\n", start);
      return request.substr(start, end - start);
    }
  }
  return {};
}

void FaultServer::AcceptLoop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    // A connection accepted while stopping is closed at once instead of starting a thread.
    if (stopping_) {
      ::close(fd);
      return;
    }
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void FaultServer::Serve(int fd) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && !stopping_) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms poll lets the loop notice stopping_ even when the client sends nothing.
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  // A head without the blank line (the peer closed early, or the server stopped) is neither
  // recorded nor handled.
  if (request.find("\r\n\r\n") != std::string::npos) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    handler_(*this, fd, request);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

FaultProxy::FaultProxy(int upstream_port, long long cut_after, Hook before_relay)
    : upstream_port_(upstream_port),
      cut_after_(cut_after),
      before_relay_(std::move(before_relay)),
      server_([this](FaultServer& server, int fd, const std::string& request) {
        Relay(server, fd, request);
      }) {}

void FaultProxy::Relay(FaultServer& server, int client, const std::string& request) {
  ++connections_;
  if (before_relay_) before_relay_(request);
  int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(upstream_port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(upstream);
    return;
  }
  // The head keeps the last header's CRLF and drops the blank line, so "Connection: close" can be
  // appended and the head ended again. The upstream then closes after its answer, and recv
  // returning 0 ends the loop.
  std::string head = request.substr(0, request.find("\r\n\r\n") + 2);
  FaultServer::SendAll(upstream, head + "Connection: close\r\n\r\n");
  long long relayed = 0;
  thread_local char local[65536];
  while (!server.stopping()) {
    pollfd p{upstream, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(upstream, local, sizeof local, 0);
    if (n <= 0) break;
    size_t size = static_cast<size_t>(n);
    bool cut = false;
    // Example: cut_after 100, relayed 60, n 50 sends only 40 bytes, relayed becomes 100 and the
    // connection ends. Reaching the limit exactly also counts as a cut.
    if (cut_after_ > 0 && relayed + n >= cut_after_) {
      size = static_cast<size_t>(cut_after_ - relayed);
      cut = true;
    }
    if (!FaultServer::SendAll(client, local, size)) break;
    relayed += static_cast<long long>(size);
    if (cut) {
      ++cuts_;
      break;
    }
  }
  ::close(upstream);
}

}  // namespace downloader::testing
