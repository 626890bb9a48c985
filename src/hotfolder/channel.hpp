// The ingest channel: paths from the watchers to the one ingest thread. Unbounded, any
// number of senders, one receiver; sending never blocks beyond a short lock, so the
// watcher's thread never waits for the ingest.
#pragma once

#include <filesystem>
#include <mutex>
#include <vector>

namespace tw::hotfolder {

// What a change says about a writer: `Writing` (the file was written to and not yet
// closed), `Closed` (a writer closed it, or it was renamed into place), `Seen` (no
// writer known: a listing, a deletion, an attribute change).
enum class WriteHint { Seen, Writing, Closed };

struct Arrival {
  std::filesystem::path path;
  WriteHint hint = WriteHint::Seen;
};

class IngestChannel {
 public:
  void send(Arrival a) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(a));
  }
  // Everything sent so far, in order.
  std::vector<Arrival> drain() {
    std::lock_guard lock(mutex_);
    std::vector<Arrival> out;
    out.swap(queue_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Arrival> queue_;  // guarded by mutex_
};

}  // namespace tw::hotfolder
