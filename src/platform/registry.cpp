/*
 * Runs the `reg` program as a child process and collects its exit status and both output streams.
 * `run_reg` picks the program, builds two pipes, spawns the child, reads until both streams end
 * and only then reaps it. Errors before and during the start come back as system text, whereas a
 * child that ran and failed is a normal result with its own exit status.
 */
#include "platform/registry.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/error.hpp"
#include "platform/environment.hpp"

extern char** environ;

namespace tw::platform {

namespace fs = std::filesystem;

namespace {

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  // Setting -1 makes a second call harmless; `run_reg` closes the write ends early and the
  // destructor runs again later.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  // Close-on-exec, so a child started at the same time by another thread does not
  // inherit our ends and keep the pipe open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Destroys the action list only if its initialisation succeeded. Copying is forbidden because two
// owners would destroy the same list twice.
class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&a_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&a_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_;
  bool ok_ = false;
};

std::string os_error_text(int err) { return IoError::from_errno(err).display; }

}  // namespace

fs::path reg_program() {
  // The override is taken without looking for the file, so a wrong path shows up only when the
  // spawn fails.
  if (auto v = unicode_env("VX_REG")) return fs::path(*v);
  std::error_code ec;
  if (auto dir = program_dir()) {
    fs::path beside = *dir / "reg";
    if (fs::is_regular_file(beside, ec)) return beside;
  }
#ifdef TW_DEV_TOOLS_DIR
  fs::path dev = fs::path(TW_DEV_TOOLS_DIR) / "reg";
  if (fs::is_regular_file(dev, ec)) return dev;
#endif
  return fs::path("reg");
}

std::expected<RegOutput, std::string> run_reg(const std::vector<std::string>& args) {
  fs::path program = reg_program();
  // Refuses the bare "reg" that `reg_program` returns when it found no file; `posix_spawn` would
  // take it relative to the current folder. "./reg" has a slash and passes.
  if (!program.is_absolute() && program.string().find('/') == std::string::npos)
    return std::unexpected(os_error_text(ENOENT));  // never searched on PATH

  auto out = make_pipe();
  if (!out) return std::unexpected(os_error_text(out.error()));
  auto err = make_pipe();
  if (!err) return std::unexpected(os_error_text(err.error()));

  SpawnActions actions;
  if (!actions.ok()) return std::unexpected(os_error_text(ENOMEM));
  // The copies on 1 and 2 lose the close-on-exec flag and survive into the program, while the
  // original pipe ends close there. Reading from /dev/null gives the child an immediate end of
  // input.
  if (::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
      ::posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), 1) != 0 ||
      ::posix_spawn_file_actions_adddup2(actions.get(), err->write.get(), 2) != 0)
    return std::unexpected(os_error_text(ENOMEM));

  std::string program_text = program.string();
  std::vector<std::string> argv_text;
  argv_text.push_back(program_text);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // `argv` points into these strings, so `argv_text` must be complete before this loop and stay
  // unchanged until the spawn.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program_text.c_str(), actions.get(), nullptr, argv.data(), environ);
  // `posix_spawn` returns the error number itself, so `errno` is not consulted.
  if (rc != 0) return std::unexpected(os_error_text(rc));
  // While this process holds a write end, the read end never reports end of file and the loop
  // below would not finish.
  out->write.reset();
  err->write.reset();

  RegOutput result;
  // Both streams are drained together: a child that fills one pipe while we wait on
  // the other would never end.
  pollfd fds[2] = {{out->read.get(), POLLIN, 0}, {err->read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.standard_output, &result.standard_error};
  int open_streams = 2;
  char buf[4096];
  while (open_streams > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // `poll` skips negative descriptors, which retires this stream while the other goes on. An
        // interrupted read leaves it in place for the next round.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::optional<RegOutput> reg_query(std::string_view key, std::string_view value_name) {
  auto r = run_reg({"query", std::string(key), "/v", std::string(value_name)});
  // Only a failed run is dropped here; a non-zero exit status still reaches the caller.
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace tw::platform
