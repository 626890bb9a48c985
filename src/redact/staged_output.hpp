// Fail-closed writing of a redaction output.
//
// The output is written to a private file next to its destination and only moved onto
// the destination once every check on it has passed. A cancel, a failed save or a
// failed check therefore never leaves a half-proven file at the destination, and never
// touches a file that was there before the run.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tw {

// The user-facing refusal of an output that would overwrite its own input.
inline constexpr const char* kOutputIsInputMessage =
    "Die Ausgabedatei darf nicht die Eingabedatei sein. Bitte einen anderen Speicherort wählen.";

// True when `out_path` names the same file as `in_path`: equal canonical paths, or the
// same file reached through another name (link).
bool output_is_input(const std::filesystem::path& in_path, const std::filesystem::path& out_path);

class StagedOutput {
 public:
  // Creates the private file in the destination's folder: a new name, created
  // exclusively without following links, mode 0600.
  static std::expected<StagedOutput, IoError> create(const std::filesystem::path& out_path);

  StagedOutput(StagedOutput&& other) noexcept;
  StagedOutput& operator=(StagedOutput&&) = delete;
  StagedOutput(const StagedOutput&) = delete;
  ~StagedOutput();

  const std::filesystem::path& path() const { return temp_path_; }
  const std::filesystem::path& destination() const { return out_path_; }

  // Writes `bytes` as the whole content of the private file and flushes it to disk.
  std::expected<void, IoError> write_all(std::string_view bytes);
  // Moves the private file onto the destination, replacing what is there.
  std::expected<void, IoError> commit();
  // Removes the private file; a file already gone counts as removed.
  std::expected<void, IoError> discard();

 private:
  StagedOutput(std::filesystem::path out_path, std::filesystem::path temp_path, int fd)
      : out_path_(std::move(out_path)), temp_path_(std::move(temp_path)), fd_(fd) {}
  void close_fd();

  std::filesystem::path out_path_;
  std::filesystem::path temp_path_;
  int fd_ = -1;
  bool settled_ = false;  // committed or discarded
};

}  // namespace tw
