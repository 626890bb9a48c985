// The managed states that exist from the first moment of the process, and the machine
// policies that the start-up adds.
#pragma once

#include <atomic>
#include <map>
#include <memory>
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

// Machine policies, read once at start.
struct GroupPolicies {
  std::optional<std::string> auto_update_mode;
  std::optional<bool> block_model_download;
  std::optional<std::string> hot_folder_path;
};

}  // namespace tw
