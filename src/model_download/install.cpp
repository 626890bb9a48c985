/*
 * Checks a finished partial file against its signed digest and size, then exchanges it for the
 * installed file by renames. install_model_file runs check_partial_file first and
 * swap_in_partial_file second, so a refused download leaves the installed file untouched. The swap
 * parks the old copy under the name from rollback_file_path and drops it after success, unless the
 * caller keeps it so that undo_swap can reverse the exchange.
 */
#include "model_download/install.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/format.hpp"
#include "base/text.hpp"

namespace tw::models {

namespace fs = std::filesystem;

namespace {

constexpr size_t kReaderChunk = 8192;

// Splits at the last dot and adds the suffix after the extension, staying in the destination's
// folder. A name such as ".bin" has its only dot at position 0, so the whole name is the stem and
// the result is ".bin.model.part"; an extension that is not valid UTF-8 is treated the same way.
fs::path with_companion_extension(const fs::path& destination, std::string_view suffix) {
  const std::string name = destination.filename().string();
  auto dot = name.rfind('.');
  std::string ext = "model";
  std::string stem = name;
  if (dot != std::string::npos && dot != 0 && name != "..") {
    std::string candidate = name.substr(dot + 1);
    if (text::is_valid_utf8(candidate)) {
      ext = candidate;
      stem = name.substr(0, dot);
    }
  }
  fs::path out = destination;
  out.replace_filename(stem + "." + ext + std::string(suffix));
  return out;
}

// Looks at the entry itself, so a dangling symbolic link still counts as present.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

std::string first16(std::string_view s) { return std::string(s.substr(0, 16)); }

}  // namespace

fs::path partial_file_path(const fs::path& destination) { return with_companion_extension(destination, ".part"); }
fs::path rollback_file_path(const fs::path& destination) {
  return with_companion_extension(destination, ".rollback");
}

// Starts at the descriptor's current position and leaves it open. `state` may already hold earlier
// bytes; the returned count covers only those read here.
std::expected<uint64_t, IoError> sha256_of_reader(int fd, Sha256& state) {
  std::vector<char> buf(kReaderChunk);
  uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // A signal arrived before any data was read, so repeating the read loses nothing.
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) return total;
    state.update(std::string_view(buf.data(), static_cast<size_t>(n)));
    total += static_cast<uint64_t>(n);
  }
}

std::expected<void, CommandError> check_partial_file(std::string_view digest, uint64_t size,
                                                     const std::optional<std::string>& expected_sha256,
                                                     uint64_t expected_size, const fs::path& partial,
                                                     std::string_view relative) {
  if (!expected_sha256) {
    remove_quietly(partial);
    return std::unexpected(CommandError::msg(format(
        "Das signierte Manifest führt {} nicht auf — Datei nicht vertrauenswürdig, übersprungen.", relative)));
  }
  // Compared character by character, so the manifest's hex must use the same letter case as the
  // computed digest.
  if (digest != *expected_sha256) {
    remove_quietly(partial);
    return std::unexpected(CommandError::msg(
        format("Integritätsprüfung fehlgeschlagen für {}: SHA256 stimmt nicht mit dem signierten Manifest überein "
               "(erwartet {}…, erhalten {}…). Datei NICHT gespeichert.",
               relative, first16(*expected_sha256), first16(digest))));
  }
  if (expected_size != 0 && size != expected_size) {
    remove_quietly(partial);
    return std::unexpected(CommandError::msg(
        format("Größenprüfung fehlgeschlagen für {}: {} statt {} Bytes.", relative, size, expected_size)));
  }
  return {};
}

std::expected<void, CommandError> swap_in_partial_file(const fs::path& partial, const fs::path& destination,
                                                       std::string_view relative, bool keep_rollback) {
  const fs::path rollback = rollback_file_path(destination);
  std::error_code ec;
  // Without an installed file, a rollback file left by an interrupted run is not touched here: it
  // may be the last good copy.
  if (exists_no_follow(destination)) {
    if (exists_no_follow(rollback) && !fs::remove(rollback, ec)) {
      return std::unexpected(
          io_error_to_command_error(IoError::from_error_code(ec), format("Rollback löschen {}", relative)));
    }
    fs::rename(destination, rollback, ec);
    if (ec) {
      return std::unexpected(
          io_error_to_command_error(IoError::from_error_code(ec), format("altes Modell sichern {}", relative)));
    }
  }
  fs::rename(partial, destination, ec);
  if (ec) {
    std::error_code ignored;
    // Restores only into an empty place. The second error code keeps `ec` intact, so the message
    // names the failed install and not the outcome of the restore.
    if (exists_no_follow(rollback) && !exists_no_follow(destination)) fs::rename(rollback, destination, ignored);
    remove_quietly(partial);
    return std::unexpected(io_error_to_command_error(IoError::from_error_code(ec), format("installieren {}", relative)));
  }
  // Reached only with the new file in place, so the old copy is no longer needed; this also clears
  // a leftover from an earlier run.
  if (!keep_rollback && exists_no_follow(rollback)) remove_quietly(rollback);
  return {};
}

void undo_swap(const fs::path& partial, const fs::path& destination) {
  const fs::path rollback = rollback_file_path(destination);
  std::error_code ec;
  // The new file must move away first, since renaming the rollback file onto the destination would
  // replace it. After a first install there is no rollback file and the destination ends up
  // absent.
  fs::rename(destination, partial, ec);
  if (exists_no_follow(rollback)) fs::rename(rollback, destination, ec);
}

std::string installed_line(std::string_view relative, uint64_t size, std::string_view digest) {
  return format("{}: {} bytes  sha256={}…  verified", relative, size, first16(digest));
}

std::expected<std::string, CommandError> install_model_file(std::string_view digest, uint64_t size,
                                                            const std::optional<std::string>& expected_sha256,
                                                            uint64_t expected_size, const fs::path& partial,
                                                            const fs::path& destination, std::string_view relative) {
  if (auto ok = check_partial_file(digest, size, expected_sha256, expected_size, partial, relative); !ok)
    return std::unexpected(ok.error());
  if (auto ok = swap_in_partial_file(partial, destination, relative, false); !ok) return std::unexpected(ok.error());
  return installed_line(relative, size, digest);
}

}  // namespace tw::models
