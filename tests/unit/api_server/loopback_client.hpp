// A deliberately plain HTTP/1.1 client over loopback sockets: it sends exactly the bytes
// a test writes (odd methods, raw targets, repeated fields, partial requests), so the
// server is seen as any other program would see it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tw::test {

class Conn {
 public:
  explicit Conn(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  Conn(Conn&& o) noexcept : fd_(std::exchange(o.fd_, -1)), buf_(std::move(o.buf_)) {}

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool send(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads until `pred(buffer)` holds, the peer closes, or the wait runs out.
  template <class Pred>
  bool read_until(Pred pred, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred(buf_)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return pred(buf_);
      buf_.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }

  // One whole response (status line, head, body by Content-Length), taken off the buffer.
  struct Response {
    int status = 0;
    std::string head;
    std::string body;
  };
  // `head`: the answer to a HEAD request, whose Content-Length announces no body.
  std::optional<Response> response(int timeout_ms = 30000, bool head = false) {
    auto complete = [head](const std::string& b) {
      auto end = b.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      if (head || b.compare(9, 3, "100") == 0) return true;
      return b.size() >= end + 4 + content_length(b.substr(0, end));
    };
    if (!read_until(complete, timeout_ms)) return std::nullopt;
    auto end = buf_.find("\r\n\r\n");
    Response r;
    r.head = buf_.substr(0, end);
    r.status = std::stoi(buf_.substr(9, 3));
    size_t len = r.status == 100 || head ? 0 : content_length(r.head);
    r.body = buf_.substr(end + 4, len);
    buf_.erase(0, end + 4 + len);
    return r;
  }

  // True when the peer has closed (reads end) within the wait.
  bool closed_by_peer(int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return true;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  const std::string& buffered() const { return buf_; }

  static size_t content_length(const std::string& head) {
    for (const char* name : {"Content-Length: ", "content-length: "}) {
      auto at = head.find(name);
      if (at != std::string::npos) return std::stoul(head.substr(at + 16));
    }
    return 0;
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

// One request on a fresh connection; the response or none.
inline std::optional<Conn::Response> http_exchange(uint16_t port, const std::string& raw, int timeout_ms = 60000) {
  Conn c(port);
  if (!c.ok() || !c.send(raw)) return std::nullopt;
  return c.response(timeout_ms, raw.starts_with("HEAD "));
}

inline std::string request(const std::string& method, const std::string& target, const std::string& headers,
                           const std::string& body = "") {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
  if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

}  // namespace tw::test
