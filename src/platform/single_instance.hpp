// One running instance per user: a second launch hands its command line to the first.
//
// The running instance listens on a Unix socket inside a private directory below
// $XDG_RUNTIME_DIR (mode 0700). A second launch connects, sends its argument list and
// working directory, and ends. The listener accepts only peers of its own uid
// (SO_PEERCRED), so another local user cannot push paths into the window.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

struct HandOver {
  std::vector<std::string> args;  // the second launch's argv, program path first
  std::string cwd;
};

// The socket path: <runtime dir>/<app-id>/instance.sock. The runtime dir is
// $XDG_RUNTIME_DIR, else a per-uid folder below the temp dir. The private folder is
// created with mode 0700 and refused when it belongs to someone else or is a link.
std::expected<std::filesystem::path, std::string> instance_socket_path();

// Sends the hand-over to a running instance. Answers true when one took it, false when
// none listens (no socket, or a stale one).
bool send_to_running_instance(const std::filesystem::path& socket_path, const HandOver& handover);

// The listening end of the running instance. Closes and unlinks its socket when
// destroyed.
class InstanceListener {
 public:
  // Binds the socket; a stale socket file (nobody listening) is replaced. Fails when
  // another instance listens there.
  static std::expected<InstanceListener, std::string> bind(const std::filesystem::path& socket_path);

  InstanceListener(InstanceListener&& o) noexcept;
  InstanceListener& operator=(InstanceListener&& o) noexcept;
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  ~InstanceListener();

  int fd() const { return fd_; }

  // Accepts one connection and reads its hand-over. Answers nothing for a peer of
  // another uid, a malformed message or a failed accept; never blocks longer than the
  // read time-out once a peer is connected.
  std::optional<HandOver> accept_one() const;

 private:
  InstanceListener(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// The path a second launch hands over, or nothing: the first argument after the
// program path, when it does not begin with "-" and names something that exists.
std::optional<std::string> handed_over_path(const std::vector<std::string>& args);

}  // namespace tw::platform
