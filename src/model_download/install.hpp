// A downloaded file lands in a partial file beside its place and replaces the installed
// file only after its SHA-256 and size agree with the signed manifest; the previous copy
// is kept as a rollback file until the new one is in place.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "models/sha256.hpp"

namespace tw::models {

// "gliner/model.onnx" → "gliner/model.onnx.part" / ".rollback"; a name without an
// extension gets "model" as one ("vocab" → "vocab.model.part").
std::filesystem::path partial_file_path(const std::filesystem::path& destination);
std::filesystem::path rollback_file_path(const std::filesystem::path& destination);

// Feeds everything `fd` yields into `state`; answers the byte count or the read error.
std::expected<uint64_t, IoError> sha256_of_reader(int fd, Sha256& state);

// The checks before anything on disk changes: listed, digest, size (an expected size of
// 0 skips the size check). A failed check deletes the partial file.
std::expected<void, CommandError> check_partial_file(std::string_view digest, uint64_t size,
                                                     const std::optional<std::string>& expected_sha256,
                                                     uint64_t expected_size, const std::filesystem::path& partial,
                                                     std::string_view relative);

// Moves the installed file (if any) to its rollback name and the partial file to the
// destination; a failed rename restores the previous file. With `keep_rollback` the
// rollback file stays for the caller to drop or restore.
std::expected<void, CommandError> swap_in_partial_file(const std::filesystem::path& partial,
                                                       const std::filesystem::path& destination,
                                                       std::string_view relative, bool keep_rollback);

// Undoes a swap made with `keep_rollback`: the new file goes back to its partial name
// (so the next run installs it without downloading again), the rollback file back to
// the destination.
void undo_swap(const std::filesystem::path& partial, const std::filesystem::path& destination);

// "{rel}: {size} bytes  sha256={16 hex}…  verified"
std::string installed_line(std::string_view relative, uint64_t size, std::string_view digest);

// The checks, then the swap; answers the installed line.
std::expected<std::string, CommandError> install_model_file(std::string_view digest, uint64_t size,
                                                            const std::optional<std::string>& expected_sha256,
                                                            uint64_t expected_size,
                                                            const std::filesystem::path& partial,
                                                            const std::filesystem::path& destination,
                                                            std::string_view relative);

}  // namespace tw::models
