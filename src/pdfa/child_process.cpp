/*
 * Starts a program with its output on two pipes, gathers both streams in one poll loop and then
 * reaps the child. One steady-clock deadline, set after the spawn, governs both the reading and
 * the waiting. Passing it in either phase sets timed_out, which turns the final wait into a group
 * kill followed by a blocking waitpid. The pipe descriptors have a move-only owner, so early
 * returns close them too.
 */
#include "pdfa/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace tw::pdfa {

namespace {

// Sole owner of one descriptor; -1 means none. Moving leaves -1 in the source, so the descriptor
// is closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::expected<std::pair<Fd, Fd>, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return std::pair{Fd(fds[0]), Fd(fds[1])};
}

}  // namespace

std::expected<ChildResult, std::string> run_child(const std::string& program, const std::vector<std::string>& args,
                                                  std::chrono::milliseconds time_limit, size_t max_output) {
  auto out_pipe = make_pipe();
  auto err_pipe = make_pipe();
  if (!out_pipe || !err_pipe) return std::unexpected(std::strerror(out_pipe ? err_pipe.error() : out_pipe.error()));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copies at 1 and 2, so these survive exec while the pipe's own
  // descriptors close.
  posix_spawn_file_actions_adddup2(&actions, out_pipe->second.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe->second.get(), 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so the time limit also ends what the child started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = program.find('/') == std::string::npos
                     ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                     : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its write ends, or read would never report end of file after the child
  // has finished.
  out_pipe->second.reset();
  err_pipe->second.reset();
  if (rc != 0) return std::unexpected(std::strerror(rc));

  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  std::array<pollfd, 2> fds{pollfd{out_pipe->first.get(), POLLIN, 0}, pollfd{err_pipe->first.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open = 2;
  std::array<char, 65536> buf{};
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    // The wait is capped to fit an int: with 1,500,000 ms left, poll returns after at most
    // 1,000,000 and the loop works out the rest.
    const int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<int64_t>(left.count(), 1'000'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buf.data(), buf.size());
      if (got > 0) {
        // With a limit of 100 and 90 bytes stored, a read of 30 appends 10 and drops 20.
        const size_t room = max_output > sinks[i]->size() ? max_output - sinks[i]->size() : 0;
        sinks[i]->append(buf.data(), std::min(room, static_cast<size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // poll skips negative descriptors; the Fd still owns the real one and closes it.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // A child that closed its pipes may still be running: the limit holds for the wait too.
  int status = 0;
  for (;;) {
    // The negative pid addresses the whole group, and the kill comes before the reap, while the
    // pid still belongs to this child.
    if (result.timed_out) ::kill(-pid, SIGKILL);
    const pid_t done = ::waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (done == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
        continue;
      }
      ::usleep(10'000);
    }
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace tw::pdfa
