/*
 * Passes a second launch's arguments to the running instance over a Unix socket.
 * `instance_socket_path` prepares the private folder, then `send_to_running_instance` connects,
 * writes one JSON message, closes its sending side and waits for "1". On the other end
 * `InstanceListener::bind` owns the socket file and `accept_one` checks the peer, reads to the end
 * of the stream, decodes and acknowledges. The end of the stream is the sole message boundary, so
 * one connection carries one hand-over.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/app_identity.hpp"
#include "base/format.hpp"
#include "base/json.hpp"

namespace tw::platform {
namespace {

// A hand-over is a few paths; anything larger is not ours.
constexpr size_t kMaxMessage = 1 << 20;
constexpr int kReadTimeoutMs = 2000;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Gives up ownership, so that the descriptor outlives this object; `bind` uses it to fill the
  // listener.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Reads `errno`, so call it before any other system call can change the value.
std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

// Creates the folder first and inspects it afterwards, so a new and an existing folder pass the
// same checks.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(format("cannot create {}: {}", dir.string(), errno_text()));
  struct stat st {};
  // `lstat` does not follow links, so a link to a directory fails the directory test below.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(format("cannot stat {}: {}", dir.string(), errno_text()));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(format("{} is not a directory", dir.string()));
  if (st.st_uid != ::getuid()) return std::unexpected(format("{} belongs to another user", dir.string()));
  // Mode 0755 leaves 055 under the mask and is narrowed to 0700; mode 0700 leaves 0 and is not
  // touched.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(format("cannot restrict {}: {}", dir.string(), errno_text()));
  return {};
}

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The terminating zero must fit as well, so a path exactly as long as `sun_path` is refused
  // instead of cut.
  if (s.size() >= sizeof(addr.sun_path)) return std::nullopt;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // `send` may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer
    // into an error return, where SIGPIPE would end the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string encode(const HandOver& h) {
  json::Writer w;
  w.begin_object().key("args").begin_array();
  for (const auto& a : h.args) w.string(a);
  w.end_array().key("cwd").string(h.cwd).end_object();
  return w.str();
}

// Unknown keys are skipped and missing ones leave their field empty, so a message with other
// fields still decodes. A repeated "args" appends to the list, while a repeated "cwd" replaces the
// value.
std::optional<HandOver> decode(const std::string& text) {
  try {
    json::Reader r(text, json::Mode::Text);
    HandOver h;
    r.begin_object("a hand-over");
    std::string key;
    while (r.next_key(key)) {
      if (key == "args") {
        r.begin_array("a list");
        while (r.next_element()) h.args.push_back(r.read_string());
      } else if (key == "cwd") {
        h.cwd = r.read_string();
      } else {
        r.skip_value();
      }
    }
    r.finish();
    return h;
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
}

}  // namespace

std::expected<std::filesystem::path, std::string> instance_socket_path() {
  std::filesystem::path base;
  // An empty variable counts as unset. The fallback lies in the shared temp folder, so its
  // per-user base gets the same ownership checks as the folder below it.
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt) {
    base = rt;
  } else {
    std::error_code ec;
    base = std::filesystem::temp_directory_path(ec) / format("tarnwerk-{}", static_cast<long>(::getuid()));
    if (auto r = ensure_private_dir(base); !r) return std::unexpected(r.error());
  }
  std::filesystem::path dir = base / kAppIdentifier;
  if (auto r = ensure_private_dir(dir); !r) return std::unexpected(r.error());
  return dir / "instance.sock";
}

// Also answers false when the write fails or no "1" arrives within two seconds of waiting. The
// shutdown after writing is what lets the listener's read loop end.
bool send_to_running_instance(const std::filesystem::path& socket_path, const HandOver& handover) {
  auto addr = socket_address(socket_path);
  if (!addr) return false;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) return false;
  std::string msg = encode(handover);
  if (!write_all(fd.get(), msg)) return false;
  ::shutdown(fd.get(), SHUT_WR);
  // Wait for the listener's acknowledgement so that the first instance has the
  // hand-over before this process reports success.
  pollfd p{fd.get(), POLLIN, 0};
  if (::poll(&p, 1, kReadTimeoutMs) <= 0) return false;
  char ack = 0;
  return ::recv(fd.get(), &ack, 1, 0) == 1 && ack == '1';
}

std::expected<InstanceListener, std::string> InstanceListener::bind(const std::filesystem::path& socket_path) {
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(std::string("socket path too long"));
  // The second round exists for a stale socket file: the first finds the address in use, gets no
  // answer, removes the file, and the next bind can succeed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return std::unexpected(format("socket: {}", errno_text()));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      ::chmod(socket_path.c_str(), 0600);
      if (::listen(fd.get(), 8) != 0) return std::unexpected(format("listen: {}", errno_text()));
      // `release` keeps `fd` from closing the descriptor that the listener now owns.
      return InstanceListener(fd.release(), socket_path);
    }
    if (errno != EADDRINUSE) return std::unexpected(format("bind: {}", errno_text()));
    // A socket file whose owner died stays behind; replace it only when nobody answers.
    Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.get() >= 0 && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0)
      return std::unexpected(std::string("another instance is running"));
    ::unlink(socket_path.c_str());
  }
  return std::unexpected(std::string("socket stays in use"));
}

// The source keeps -1, so its destructor neither closes the descriptor nor unlinks the file the
// new owner is using.
InstanceListener::InstanceListener(InstanceListener&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

InstanceListener& InstanceListener::operator=(InstanceListener&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(path_.c_str());
    }
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

InstanceListener::~InstanceListener() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

std::optional<HandOver> InstanceListener::accept_one() const {
  // The listening socket is non-blocking, so with nobody waiting this fails at once and the caller
  // gets nothing.
  Fd conn(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  if (conn.get() < 0) return std::nullopt;
  ucred cred{};
  socklen_t len = sizeof(cred);
  // Checked before any byte is read, so a foreign peer's data never reaches the decoder.
  if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid())
    return std::nullopt;
  std::string msg;
  char buf[4096];
  for (;;) {
    pollfd p{conn.get(), POLLIN, 0};
    if (::poll(&p, 1, kReadTimeoutMs) <= 0) return std::nullopt;
    ssize_t n = ::recv(conn.get(), buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    msg.append(buf, static_cast<size_t>(n));
    // Exactly 1048576 bytes still pass; one more drops the connection without an acknowledgement.
    if (msg.size() > kMaxMessage) return std::nullopt;
  }
  auto h = decode(msg);
  if (!h) return std::nullopt;
  // Sent only after decoding succeeded; on the earlier returns the connection closes and the
  // sender reads no "1". The result is ignored, since the hand-over is valid even if the sender
  // has gone.
  write_all(conn.get(), "1");
  return h;
}

std::optional<std::string> handed_over_path(const std::vector<std::string>& args) {
  // Index 0 is the program path, so {"prog"} and {"prog", "-x"} both give nothing. An empty
  // argument passes the dash test but names no existing file.
  if (args.size() < 2) return std::nullopt;
  const std::string& first = args[1];
  if (!first.empty() && first.front() == '-') return std::nullopt;
  std::error_code ec;
  auto st = std::filesystem::status(first, ec);
  if (ec || !std::filesystem::exists(st)) return std::nullopt;
  return first;
}

}  // namespace tw::platform
