// The pixel dimensions an image declares, read from its header before any decoding, so
// that a small file announcing a gigantic picture (a decompression bomb) is refused
// before the engine allocates for it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tw::imports {

// Largest picture per page, and largest sum over the pages of a multi-page TIFF.
// 100 megapixels hold an A3 page scanned at 600 dpi (70 megapixels) with room to spare.
// The converted PDF holds every page's pixels decoded, at least a byte each, and the
// import's engine memory is 1 GiB: 800 megapixels are about 90 grey A4 pages at 300 dpi.
inline constexpr uint64_t kMaxImagePixels = 100'000'000;
inline constexpr uint64_t kMaxImageTotalPixels = 800'000'000;

struct ImageDimensions {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The dimensions of every page of a PNG, JPEG or TIFF (by content, whatever the file is
// called); a German description when the header cannot be read.
std::expected<std::vector<ImageDimensions>, std::string> read_image_dimensions(std::string_view bytes);

// Refuses an image whose header cannot be read or whose pages exceed the caps.
std::expected<void, CommandError> check_image_size(std::string_view bytes);

}  // namespace tw::imports
