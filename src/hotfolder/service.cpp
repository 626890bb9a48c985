/*
 * Runs the ingest thread and the watcher now in force, joined by one channel: watchers send paths
 * into it and the ingest takes them out. The channel and the thread last as long as the service
 * while a reload swaps only the watcher, so files still waiting in the ingest survive it. The
 * watcher pointer is shared between callers under slot_mutex_.
 */
#include "hotfolder/service.hpp"

#include <pthread.h>
#include <signal.h>

namespace tw::hotfolder {

namespace {

// A read lease that a writer breaks is announced with SIGIO, whose default action ends
// the process. Nothing else here uses SIGIO, so it is ignored unless someone already
// handles it.
void ignore_lease_breaks() {
  struct sigaction current{};
  if (::sigaction(SIGIO, nullptr, &current) != 0) return;
  if (current.sa_handler != SIG_DFL) return;
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  (void)::sigaction(SIGIO, &ignore, nullptr);
}

}  // namespace

HotfolderService::HotfolderService(IngestPorts ports) : ports_(ports) {
  ignore_lease_breaks();
  // The Ingest lives on this thread's stack, so its pending map is touched by one thread alone.
  ingest_thread_ = std::thread([this] {
    Ingest ingest(ports_, channel_);
    ingest.loop(stopping_);
  });
  (void)::pthread_setname_np(ingest_thread_.native_handle(), "vx-hotfolder");
  reload();
}

HotfolderService::~HotfolderService() {
  {
    std::lock_guard lock(slot_mutex_);
    watcher_.reset();
  }
  stopping_.store(true);
  if (ingest_thread_.joinable()) ingest_thread_.join();
}

void HotfolderService::reload() {
  // The two failures differ: an unreadable list installs a watcher without folders, while a failed
  // create leaves the old watcher running.
  auto list = load_hotfolders(ports_.db);
  std::vector<HotfolderCfg> folders = list ? std::move(*list) : std::vector<HotfolderCfg>{};
  auto fresh = DirectoryWatcher::create(channel_);
  if (!fresh) return;
  for (const auto& cfg : folders) {
    if (cfg.enabled) (void)fresh->watch(cfg.path);
  }
  // Old and new watcher overlap from here, so a file may be sent twice; the ingest deduplicates by
  // content.
  fresh->start();
  std::unique_ptr<DirectoryWatcher> old;
  {
    std::lock_guard lock(slot_mutex_);
    old = std::exchange(watcher_, std::move(fresh));
  }
  // Stopped outside the lock: its thread may be finishing a listing.
  old.reset();
}

std::vector<FolderWatch> HotfolderService::folder_status() {
  std::lock_guard lock(slot_mutex_);
  return watcher_ ? watcher_->status() : std::vector<FolderWatch>{};
}

std::vector<FolderStatus> folder_statuses(const std::vector<HotfolderCfg>& list,
                                          const std::vector<FolderWatch>& watches) {
  std::vector<FolderStatus> out;
  for (const auto& cfg : list) {
    FolderStatus s{cfg, false, std::nullopt};
    if (cfg.enabled) {
      // Stands when no record matches, as for a folder enabled since the last reload.
      s.problem = "Noch nicht überwacht — Hotfolder neu laden.";
      for (const auto& w : watches) {
        if (w.path != cfg.path) continue;
        s.watched = w.watched;
        s.problem = w.problem;
        break;
      }
    }
    // A watch problem takes precedence over the loop-back message.
    if (!s.problem && output_loops_back(cfg)) s.problem = kOutputLoopsBackMessage;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tw::hotfolder
