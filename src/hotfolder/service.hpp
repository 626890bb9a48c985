// The hot folders' running parts for one process: the ingest channel, the ingest
// thread "vx-hotfolder" and the directory watcher in force. Start-up creates one and
// the owner destroys it before the store it works on; `reload` builds a new watcher
// from the current list and puts it in place of the old one.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "hotfolder/channel.hpp"
#include "hotfolder/config.hpp"
#include "hotfolder/ingest.hpp"
#include "hotfolder/watcher.hpp"

namespace tw::hotfolder {

class HotfolderService {
 public:
  // Starts the ingest thread, then the first watcher.
  explicit HotfolderService(IngestPorts ports);
  ~HotfolderService();  // stops the watcher, then the ingest thread
  HotfolderService(const HotfolderService&) = delete;
  HotfolderService& operator=(const HotfolderService&) = delete;

  // Builds a watcher for the enabled folders of the current list (an unreadable list
  // counts as empty, which stops all watching) and installs it; the new one is complete
  // before the old one stops, so no change falls between them. Reports nothing.
  void reload();

  // Each configured folder with whether it is watched now and why not.
  std::vector<FolderWatch> folder_status();

 private:
  IngestPorts ports_;
  std::shared_ptr<IngestChannel> channel_ = std::make_shared<IngestChannel>();
  std::atomic<bool> stopping_{false};
  std::thread ingest_thread_;
  std::mutex slot_mutex_;
  std::unique_ptr<DirectoryWatcher> watcher_;  // guarded by slot_mutex_
};

// The status of every entry of `list`, in its order: disabled entries are not watched
// and have no problem; enabled ones take their watcher's record (none: not watched); an
// output folder that leads back into the watched folder is named as a problem.
struct FolderStatus {
  HotfolderCfg cfg;
  bool watched = false;
  std::optional<std::string> problem;
};
std::vector<FolderStatus> folder_statuses(const std::vector<HotfolderCfg>& list,
                                          const std::vector<FolderWatch>& watches);

}  // namespace tw::hotfolder
