// The directory watcher of the hot folders: one inotify instance with a service thread
// of its own, watching folders non-recursively and sending the paths of PDF files that
// change there on the ingest channel. It decides nothing about readiness, accounts or
// duplicates; the ingest does.
//
// Files that lie in a folder when its watch starts, and every file after the kernel's
// event queue overflowed, are found by listing the folder; the ingest deduplicates by
// content. A folder that cannot be watched, or that is deleted or renamed while
// watched, is recorded in the watcher's status so the settings can warn.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hotfolder/channel.hpp"

namespace tw::hotfolder {

// How one configured folder fares.
struct FolderWatch {
  std::string path;  // as configured
  bool watched = false;
  std::optional<std::string> problem;  // German, for the settings view
};

class DirectoryWatcher {
 public:
  // None when the system gives no inotify instance.
  static std::unique_ptr<DirectoryWatcher> create(std::shared_ptr<IngestChannel> channel);
  ~DirectoryWatcher();  // stops the service thread and closes the instance
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  // Watches `path` (as written; a relative path against the current directory). The
  // problem text on failure, which is also kept in the status.
  std::optional<std::string> watch(const std::string& path);
  // Starts the service thread: it first lists every watched folder, then follows the
  // changes. Call once, after the last `watch`.
  void start();

  std::vector<FolderWatch> status() const;

 private:
  DirectoryWatcher(int fd, int stop_fd, std::shared_ptr<IngestChannel> channel);
  void run();
  void list_all();
  void list_folder(const std::string& path);
  void handle(const char* buffer, size_t length);
  void lose(int wd, std::string problem);

  int fd_;
  int stop_fd_;
  std::shared_ptr<IngestChannel> channel_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<FolderWatch> folders_;              // guarded by mutex_
  std::unordered_map<int, std::string> by_wd_;    // guarded by mutex_
};

// The handler's rule, also for tests: forwards `path` when its name is a PDF name.
void forward_if_pdf(IngestChannel& channel, std::filesystem::path path, WriteHint hint);

}  // namespace tw::hotfolder
