// The pictures that the styles "blur" and "pixelate" draw into emptied boxes.
//
// Each overlay is cut from a render of the page taken before the redaction, so the
// file only ever receives the pixels of the effect, never the objects that were under
// the box. Everything here works on plain RGB buffers; the pipeline moves them in and
// out of the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tw {

// 3 bytes per pixel, rows without padding, origin top-left.
struct RgbRaster {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> samples;
};

// A box in page space: points, origin top-left, y downwards.
struct PageBox {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
};

// The scale of the page render the overlays are cut from: 150 dpi.
inline constexpr float kOverlayScale = 150.0f / 72.0f;

// Float to int the way the pixel geometry needs it: toward zero, NaN gives 0, values
// beyond the range saturate.
int32_t saturating_i32(float v);

// The pixel rectangle of `box` in a render of `render_width` x `render_height`, or none
// when the box lies outside the render or is empty there.
struct PixelRect {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;
};
std::optional<PixelRect> overlay_pixel_rect(const PageBox& box, int32_t render_width, int32_t render_height);

// Copies the pixels under `box` out of `render`; none when the box is skipped.
std::optional<RgbRaster> cut_overlay(const RgbRaster& render, const PageBox& box);

// Averages b x b blocks, 6 <= b <= 32 chosen from the overlay's size.
void pixelate_overlay(RgbRaster& overlay);
int32_t pixelate_block_size(int32_t width, int32_t height);

// Two box-filter passes (rows, then columns) of radius 2..16 chosen from the size;
// overlays under 3 pixels either way stay as cut.
void blur_overlay(RgbRaster& overlay);
int32_t blur_radius(int32_t width, int32_t height);

}  // namespace tw
