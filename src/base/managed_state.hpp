// The managed states that exist from the first moment of the process, and the machine
// policies that the start-up adds.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/guarded.hpp"

namespace tw {

// The one shared cancel flag of interactive work; running work keeps a copy of the
// handle, so a later reset does not reach a finished run.
struct CancelState {
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
};

// The current account, empty until the start-up restores one or the front end sets it.
struct UserScope {
  Guarded<std::optional<std::string>> current;
};

// One cancel flag per running job.
struct JobCancelRegistry {
  Guarded<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> jobs;
};

// Machine policies, read once per process.
struct GroupPolicies {
  std::optional<std::string> auto_update_mode;
  std::optional<bool> block_model_download;
  std::optional<std::string> hot_folder_path;
};

// The machine policies as managed state. The start-up hands over how to read them; they
// are read when something first asks and kept for the rest of the process. Reading them
// starts the registry program once per value, a large share of a start that mostly never
// needs them (nothing of the start itself consults them).
class PolicyState {
 public:
  using Reader = std::function<GroupPolicies()>;

  // The first reader given is kept; a later one is dropped, like a second managed value.
  void manage(Reader read) {
    std::lock_guard lock(mutex_);
    if (!read_) read_ = std::move(read);
  }
  bool managed() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(read_);
  }
  // The values, read on the first call; none while no reader is managed. Callers that
  // arrive during the first read wait for it rather than start the program again.
  std::optional<GroupPolicies> get() {
    std::lock_guard lock(mutex_);
    if (!read_) return std::nullopt;
    if (!values_) values_ = read_();
    return values_;
  }

 private:
  mutable std::mutex mutex_;
  Reader read_;
  std::optional<GroupPolicies> values_;
};

}  // namespace tw
