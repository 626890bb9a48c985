// The program's self-update: a signed announcement on the update servers, the installer
// downloaded with a stall watch and a failover host, its Ed25519 signature checked, and
// the verified file staged privately under the data folder.
//
// The announcement at an endpoint is JSON {"version","notes","url","signature"}; beside
// it, at the same address with ".sig" appended, the base64 Ed25519 signature of those
// exact bytes. `signature` is the base64 Ed25519 signature of the installer's bytes.
// Both are checked with the one public key the program is built with.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::update {

struct UpdaterConfig {
  // The configured endpoint list as the application context holds it (a JSON array).
  nlohmann::json endpoints = nlohmann::json::array();
  // Base64 of the 32-byte Ed25519 public key.
  std::string pubkey;
  // A CA bundle in place of the system store; empty in the shipped program.
  std::string ca_file;
  std::chrono::milliseconds request_timeout{20000};
  std::chrono::milliseconds stall_limit{20000};
  std::string current_version;
  // The data folder; the verified installer goes to its "updates" folder.
  std::filesystem::path data_dir;
};

// The values this program was built with.
UpdaterConfig shipped_updater_config(std::filesystem::path data_dir);

struct UpdateCheckResult {
  bool available = false;
  std::string version;
  std::string current_version;
  std::string notes;
};

// The two things the update reports outward; the command layer writes them into the
// audit chain and the "update-progress" event.
class UpdateReporter {
 public:
  virtual ~UpdateReporter() = default;
  virtual void audit(std::string_view action, const nlohmann::json& detail) = 0;
  virtual void progress(const nlohmann::json& payload) = 0;
};

// Texts of http and https entries, in order, without repeats; other entries are skipped.
std::vector<std::string> configured_update_endpoints(const nlohmann::json& endpoints);

// The first entry whose host differs from `failed_host`.
std::optional<std::string> pick_failover_endpoint(const std::vector<std::string>& endpoints, std::string_view failed_host);

// -1, 0 or 1; absent when either text is not a dotted version of numbers.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Errors are the display texts the front end shows.
std::expected<UpdateCheckResult, std::string> check_for_updates(const UpdaterConfig& config, UpdateReporter& reporter);

// Ends in an error in every case on this platform: a Windows installer cannot be started
// here, so the last step names the verified file it staged.
std::expected<void, std::string> download_and_install_update(const UpdaterConfig& config, UpdateReporter& reporter);

}  // namespace tw::update
