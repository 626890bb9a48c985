// Reading a whole file into memory: the one reader of the back end.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>

#include "base/error.hpp"

namespace tw {

// The file's bytes. A file larger than `max_bytes` is refused with EFBIG before it is
// read, so a caller's cap also bounds memory; a growing file is cut at the cap + 1 and
// refused the same way.
std::expected<std::string, IoError> read_file_bytes(const std::filesystem::path& path,
                                                    size_t max_bytes = std::numeric_limits<size_t>::max());

}  // namespace tw
