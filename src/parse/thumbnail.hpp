// A PNG data URL of a document's first page, for the library and the review header.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tw {

// Widths above this are rendered at this width: a thumbnail never needs more, and an
// unbounded width would let one argument allocate gigabytes of pixels.
inline constexpr uint32_t kThumbnailMaxWidth = 4096;

// Heights above this are rendered at this height, the width shrinking with it: together
// with the width bound no thumbnail has more than 4096 × 4096 pixels.
inline constexpr uint32_t kThumbnailMaxHeight = 4096;

// A thumbnail's own ceilings, below those of a document's run: a picture of at most
// 4096 × 4096 pixels needs some 50 MB, and the window asks for many at once, so one
// crafted page (glyphs drawing glyphs drawing patterns) must not take gigabytes or keep
// a worker for a minute. Memory counts what the rendering thread holds, not what its
// neighbours hold.
inline constexpr size_t kThumbnailMemoryBytes = size_t{256} << 20;
inline constexpr std::chrono::seconds kThumbnailTime{10};

// The width actually rendered: 200 when absent, at least 40, at most kThumbnailMaxWidth.
uint32_t thumbnail_target_width(std::optional<uint32_t> max_width);

// The render scale of a page of the given size (0 for an empty page box): the target
// width over the page width, 0.3 for an empty box, lowered until the height fits.
float thumbnail_scale(float page_width, float page_height, std::optional<uint32_t> max_width);

// "data:image/png;base64,…" of page 1 rendered at the target width, under the thumbnail's
// ceilings (or the per-document limits where those are lower); past either, the German
// limit text.
std::expected<std::string, CommandError> render_thumbnail_data_url(std::string_view pdf_bytes,
                                                                   std::optional<uint32_t> max_width,
                                                                   std::optional<std::string_view> password);

}  // namespace tw
