// A fake local model server for the tests: it listens on a loopback port of its own, answers
// one request per connection from a handler, and remembers every request's bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dustpail::testing {

// What the fake server does with one request.
struct Reply {
  std::string bytes;
  bool hold_open = false;  // keep the connection open after replying, until the client goes
};

// A 200 reply with a JSON body.
inline Reply ok(const std::string& body) {
  return {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + body};
}

// Serves one request per connection on 127.0.0.1 and remembers every request's bytes.
class FakeModelServer {
 public:
  using Handler = std::function<Reply(const std::string& method, const std::string& path)>;

  explicit FakeModelServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "the fake server couldn't listen";
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~FakeModelServer() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  std::uint16_t port() const { return port_; }

  std::vector<std::string> requests() {
    std::lock_guard guard(lock_);
    return requests_;
  }

 private:
  void serve() {
    while (!done_) {
      pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      handle(c);
      ::close(c);
    }
  }

  // Reads the head and a body of Content-Length bytes.
  static std::string read_request(int c) {
    std::string in;
    char buf[4096];
    for (;;) {
      const auto end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        const auto at = in.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(in.substr(at + 16));
        if (in.size() >= end + 4 + length) return in;
      }
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return in;
      in.append(buf, static_cast<std::size_t>(n));
    }
  }

  void handle(int c) {
    const std::string request = read_request(c);
    {
      std::lock_guard guard(lock_);
      requests_.push_back(request);
    }
    const auto sp1 = request.find(' ');
    const auto sp2 = request.find(' ', sp1 + 1);
    const Reply reply = handler_(request.substr(0, sp1), request.substr(sp1 + 1, sp2 - sp1 - 1));
    std::size_t done = 0;
    while (done < reply.bytes.size()) {
      const ssize_t n = ::send(c, reply.bytes.data() + done, reply.bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (reply.hold_open) {
      // Until the client gives up and closes its end.
      char buf[64];
      while (!done_ && ::recv(c, buf, sizeof buf, 0) > 0) {
      }
    }
  }

  Handler handler_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> requests_;
};

}  // namespace dustpail::testing
