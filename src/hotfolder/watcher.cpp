/*
 * Turns inotify events into arrivals on the ingest channel. Folders are added first, then the
 * service thread lists them once and waits in poll for events or for the stop descriptor. Each
 * event is resolved from its watch number to a folder path through by_wd_, which together with
 * folders_ is shared with status callers under mutex_. When the kernel drops events, the folders
 * are listed again.
 */
#include "hotfolder/watcher.hpp"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

#include "base/error.hpp"
#include "base/format.hpp"
#include "hotfolder/config.hpp"

namespace tw::hotfolder {

namespace fs = std::filesystem;

namespace {

// IN_ONLYDIR makes adding a watch on a plain file fail with ENOTDIR, which watch_problem reports.
// IN_EXCL_UNLINK ends events for files already unlinked from the folder.
constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

WriteHint hint_of(uint32_t mask) {
  if (mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) return WriteHint::Closed;
  if (mask & IN_MODIFY) return WriteHint::Writing;
  // Deletions and moves out of the folder also end here, so a path sent as Seen may no longer
  // exist.
  return WriteHint::Seen;
}

std::string watch_problem(const std::string& path, int err) {
  if (err == ENOENT) return format("Ordner nicht gefunden: {}", path);
  if (err == ENOTDIR) return format("Kein Ordner: {}", path);
  if (err == ENOSPC) return "Ordner nicht überwachbar: Grenze der überwachten Ordner des Systems erreicht";
  return format("Ordner nicht überwachbar: {}", IoError::from_errno(err).display);
}

}  // namespace

void forward_if_pdf(IngestChannel& channel, fs::path path, WriteHint hint) {
  if (!is_pdf_name(path)) return;
  try {
    // An exception leaving the service thread would end the process, so a failed send costs only
    // this arrival.
    channel.send(Arrival{std::move(path), hint});
  } catch (...) {
  }
}

std::unique_ptr<DirectoryWatcher> DirectoryWatcher::create(std::shared_ptr<IngestChannel> channel) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  int stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<DirectoryWatcher>(new DirectoryWatcher(fd, stop, std::move(channel)));
}

DirectoryWatcher::DirectoryWatcher(int fd, int stop_fd, std::shared_ptr<IngestChannel> channel)
    : fd_(fd), stop_fd_(stop_fd), channel_(std::move(channel)) {}

DirectoryWatcher::~DirectoryWatcher() {
  // The thread exists only after start; a watcher that never started just closes its descriptors.
  // Otherwise the write makes stop_fd_ readable and wakes poll, and the join comes before the
  // closes because the thread still uses both descriptors.
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  ::close(fd_);
  ::close(stop_fd_);
}

std::optional<std::string> DirectoryWatcher::watch(const std::string& path) {
  FolderWatch entry{path, false, std::nullopt};
  int wd = path.empty() ? -1 : ::inotify_add_watch(fd_, path.c_str(), kMask);
  // An empty path never reaches the kernel and is reported as a folder not found. errno is read
  // before anything else can change it.
  if (wd < 0) entry.problem = watch_problem(path, path.empty() ? ENOENT : errno);
  std::lock_guard lock(mutex_);
  if (wd >= 0) {
    entry.watched = true;
    // The same folder listed twice shares one watch; both entries read as watched.
    by_wd_.emplace(wd, path);
  }
  folders_.push_back(entry);
  return entry.problem;
}

void DirectoryWatcher::start() {
  thread_ = std::thread([this] { run(); });
}

std::vector<FolderWatch> DirectoryWatcher::status() const {
  std::lock_guard lock(mutex_);
  return folders_;
}

void DirectoryWatcher::list_folder(const std::string& path) {
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    forward_if_pdf(*channel_, it->path(), WriteHint::Seen);
  }
}

void DirectoryWatcher::list_all() {
  // Paths are copied out so that mutex_ is not held during slow directory reads, and forwarding
  // happens unlocked.
  std::vector<std::string> paths;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [wd, path] : by_wd_) paths.push_back(path);
  }
  for (const auto& p : paths) list_folder(p);
}

void DirectoryWatcher::lose(int wd, std::string problem) {
  std::lock_guard lock(mutex_);
  auto it = by_wd_.find(wd);
  // The kernel sends IN_IGNORED after a deletion or a removed watch, so a second call for the same
  // number is normal and must keep the first problem text.
  if (it == by_wd_.end()) return;
  for (auto& f : folders_) {
    if (f.path == it->second) {
      f.watched = false;
      f.problem = problem;
    }
  }
  by_wd_.erase(it);
}

void DirectoryWatcher::handle(const char* buffer, size_t length) {
  size_t off = 0;
  bool overflow = false;
  // Records vary in length: a 16-byte header, then ev.len bytes of NUL-padded name. With ev.len 16
  // the next record starts 32 bytes on.
  while (off + sizeof(inotify_event) <= length) {
    inotify_event ev;
    std::memcpy(&ev, buffer + off, sizeof ev);
    const char* name = buffer + off + sizeof(inotify_event);
    off += sizeof(inotify_event) + ev.len;
    // An overflow event belongs to no watch. It is only noted here, so several in one buffer cause
    // a single listing after the remaining events.
    if (ev.mask & IN_Q_OVERFLOW) {
      overflow = true;
      continue;
    }
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
      // A renamed folder would still be followed by its inode, under a path the
      // configuration no longer names; the watch is given up either way.
      if (ev.mask & IN_MOVE_SELF) (void)::inotify_rm_watch(fd_, ev.wd);
      lose(ev.wd, "Ordner gelöscht, umbenannt oder ausgehängt — wird nicht mehr überwacht. Ordner wiederherstellen "
                  "und Hotfolder neu laden.");
      continue;
    }
    // An event without a name concerns the watched folder itself.
    if (ev.len == 0 || ((ev.mask & IN_ISDIR) && !(ev.mask & (IN_CREATE | IN_MOVED_TO)))) continue;
    std::string dir;
    {
      std::lock_guard lock(mutex_);
      auto it = by_wd_.find(ev.wd);
      // Events queued before a watch was lost can still arrive after it; they are dropped.
      if (it == by_wd_.end()) continue;
      dir = it->second;
    }
    fs::path p = fs::path(without_trailing_slashes(dir)) / std::string(name);
    forward_if_pdf(*channel_, std::move(p), hint_of(ev.mask));
  }
  if (overflow) list_all();
}

void DirectoryWatcher::run() {
  // Listing comes after the watches are in place, so a file arriving in between is found by one or
  // both, never missed between the two.
  list_all();
  alignas(inotify_event) char buffer[64 * 1024];
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  while (true) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is checked before events, so unread events are abandoned at shutdown.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    // The descriptor is non-blocking: reading goes on until the queue is empty, then poll waits
    // again.
    while (true) {
      ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      handle(buffer, static_cast<size_t>(got));
    }
  }
}

}  // namespace tw::hotfolder
