// ZIP containers of office files (.docx, .xlsx) read from bytes in memory with libzip:
// the archive handle, the reader's faults in our words, and one entry read whole under
// a size limit that the archive's own directory cannot talk its way past.
#pragma once

#include <zip.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tw::imports {

struct ZipArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveCloser>;

std::string describe_zip_error(zip_error_t* error);

// The archive over `bytes` (read in place; they must outlive it), or the fault's text.
std::expected<ZipArchive, std::string> open_zip(std::string_view bytes);

struct ZipReadError {
  enum class Kind { Missing, TooLarge, Broken };
  Kind kind;
  std::string text;  // for Broken: what went wrong
};

// Entry `name` whole. Missing, encrypted and unsupported entries are Missing; an entry
// whose directory size exceeds `limit` is TooLarge before anything is inflated; an
// entry that inflates to more or less than its directory size is Broken.
std::expected<std::string, ZipReadError> read_zip_entry(zip_t* archive, std::string_view name, size_t limit);

}  // namespace tw::imports
