/*
 * Pixel work for OCR on 8-bit images with interleaved channels: scaling, grey conversion,
 * rotation, median filtering, and measures of noise, flatness and skew. Functions take an image by
 * reference and return a new one or a number, with no shared state, so calls do not affect each
 * other. The layout measures first shrink or enlarge the page to a small grey copy and then look
 * at how ink is spread over its rows and columns. The skew search repeats that row measure over
 * many trial rotations, which makes rotation and rounding the hot path.
 */
#include "ocr/image.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tw::ocr {

namespace {

constexpr float kWorkingSize = 400.0f;
constexpr float kDegToRad = 0.017453292f;

// Rounded to the nearest byte, halves away from zero, as clamp(round(v), 0, 255). From 0.5
// up, adding a half and truncating gives the same for every float (checked over all of
// them) without the library call that the skew search otherwise makes millions of times.
uint8_t clamp_round(float v) {
  // The negated comparison sends NaN to 0 along with small and negative values; converting NaN to
  // an integer would be undefined.
  if (!(v >= 0.5f)) return 0;
  if (v >= 254.5f) return 255;
  return static_cast<uint8_t>(v + 0.5f);
}

// The weights add up to 1000 and the 500 rounds to nearest, so equal channels return their own
// value: 255 gives 255500 / 1000 = 255. Pure red gives 76745 / 1000 = 76.
uint8_t luminance(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// Scaled so that the longer side has 400 pixels (each side at least 1).
Image working_copy(const Image& img) {
  // Small images are enlarged as well: 200 by 100 becomes 400 by 200, and 1190 by 1684 becomes 283
  // by 400. The 1u avoids a division by zero for an empty image.
  float factor = kWorkingSize / static_cast<float>(std::max({img.width, img.height, 1u}));
  auto side = [&](uint32_t v) {
    return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(static_cast<float>(v) * factor)));
  };
  return resize_triangle(img, side(img.width), side(img.height));
}

// Divides by the number of values, not by one less: 0 and 10 have mean 5 and variance 25. An empty
// list gives 0.
double population_variance(const std::vector<double>& v) {
  if (v.empty()) return 0.0;
  double mean = 0;
  for (double x : v) mean += x;
  mean /= static_cast<double>(v.size());
  double acc = 0;
  for (double x : v) acc += (x - mean) * (x - mean);
  return acc / static_cast<double>(v.size());
}

// Row and column sums of the inverted grey values of a grey image.
std::pair<std::vector<double>, std::vector<double>> inverted_sums(const Image& grey, bool columns) {
  // The column list stays empty unless asked for, which spares the skew search that work on each
  // trial.
  std::vector<double> rows(grey.height, 0.0), cols(columns ? grey.width : 0, 0.0);
  for (uint32_t y = 0; y < grey.height; ++y) {
    const uint8_t* row = grey.at(0, y);
    uint64_t sum = 0;
    for (uint32_t x = 0; x < grey.width; ++x) {
      // Inverted so that white paper adds nothing and black adds 255 per pixel; the sums then
      // measure ink.
      uint32_t ink = 255u - row[x];
      sum += ink;
      if (columns) cols[x] += ink;
    }
    rows[y] = static_cast<double>(sum);
  }
  return {std::move(rows), std::move(cols)};
}

// Level text alternates between inked rows and empty gaps, which makes the row sums vary strongly.
// A tilt smears lines across the gaps and lowers the score.
double grey_row_score(const Image& grey) { return population_variance(inverted_sums(grey, false).first); }

// One 1-D triangle resample along an axis: for each output index, the source indices and
// their normalised weights.
struct Taps {
  // weights[o][k] belongs to source index first[o] + k.
  std::vector<uint32_t> first;
  std::vector<std::vector<float>> weights;
};

Taps triangle_taps(uint32_t src, uint32_t dst) {
  Taps t;
  t.first.resize(dst);
  t.weights.resize(dst);
  const float ratio = static_cast<float>(src) / static_cast<float>(dst);
  // Half-width of the triangle in source pixels. When shrinking it grows with the ratio so that
  // every source pixel contributes; when enlarging it stays at 1, which is linear interpolation
  // between neighbours.
  const float r = std::max(1.0f, ratio);
  for (uint32_t o = 0; o < dst; ++o) {
    // Centre of the output pixel in source coordinates. Going from 4 pixels to 2, output 0 has p =
    // 1 and r = 2, so sources 0 to 3 get 0.75, 0.75, 0.25 and 0, divided below by their sum of
    // 1.75.
    float p = (static_cast<float>(o) + 0.5f) * ratio;
    int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(p - r - 0.5f)));
    int64_t hi = std::min<int64_t>(static_cast<int64_t>(src) - 1, static_cast<int64_t>(std::ceil(p + r)));
    std::vector<float> w;
    float total = 0;
    for (int64_t i = lo; i <= hi; ++i) {
      float wi = std::max(0.0f, 1.0f - std::fabs(static_cast<float>(i) + 0.5f - p) / r);
      w.push_back(wi);
      total += wi;
    }
    // At the borders part of the triangle falls outside the image. Without this division the
    // remaining weights would not add up to 1 and the edges would change brightness.
    if (total > 0) {
      for (float& wi : w) wi /= total;
    }
    t.first[o] = static_cast<uint32_t>(lo);
    t.weights[o] = std::move(w);
  }
  return t;
}

// The bilinear rotation about the centre onto a white canvas, on any channel count.
Image rotate_channels(const Image& src, float degrees) {
  const float rad = degrees * kDegToRad;
  const float c = std::cos(rad);
  const float s = std::sin(rad);
  const float W = static_cast<float>(src.width);
  const float H = static_cast<float>(src.height);
  // The canvas grows to hold the turned corners: 100 by 50 at 30° needs 111.6 by 93.3 and gets 112
  // by 94.
  const uint32_t wr = std::max<uint32_t>(1, static_cast<uint32_t>(std::ceil(std::fabs(s) * H + std::fabs(c) * W)));
  const uint32_t hr = std::max<uint32_t>(1, static_cast<uint32_t>(std::ceil(std::fabs(c) * H + std::fabs(s) * W)));
  Image out = Image::filled(wr, hr, src.channels, 255);
  if (src.width == 0 || src.height == 0) return out;
  const float half_wr = static_cast<float>(wr) / 2.0f;
  const float half_hr = static_cast<float>(hr) / 2.0f;
  for (uint32_t y = 0; y < hr; ++y) {
    for (uint32_t x = 0; x < wr; ++x) {
      const float dx = static_cast<float>(x) - half_wr;
      const float dy = static_cast<float>(y) - half_hr;
      // Works backwards from each output pixel to its source position, so the result has no holes.
      // Positive angles turn the picture clockwise, as y grows downwards; unrotate_point uses the
      // same formula and must change with it.
      const float sx = c * dx + s * dy + W / 2.0f;
      const float sy = c * dy - s * dx + H / 2.0f;
      // Pixels that come from outside keep the white fill. The bounds also leave room for the
      // right and lower neighbours used in the blend.
      if (sx < 0 || sy < 0 || sx >= W - 1 || sy >= H - 1) continue;
      const uint32_t x0 = static_cast<uint32_t>(std::floor(sx));
      const uint32_t y0 = static_cast<uint32_t>(std::floor(sy));
      const uint32_t x1 = std::min(x0 + 1, src.width - 1);
      const uint32_t y1 = std::min(y0 + 1, src.height - 1);
      const float fx = sx - static_cast<float>(x0);
      const float fy = sy - static_cast<float>(y0);
      uint8_t* o = out.at(x, y);
      for (uint32_t ch = 0; ch < src.channels; ++ch) {
        // Each horizontal blend is rounded to a byte before the vertical one: 100 and 200 at fx =
        // 0.25 give 125. Blending in floats throughout could shift results by a grey level.
        float top = static_cast<float>(clamp_round(static_cast<float>(src.at(x1, y0)[ch]) * fx +
                                                   static_cast<float>(src.at(x0, y0)[ch]) * (1 - fx)));
        float bottom = static_cast<float>(clamp_round(static_cast<float>(src.at(x1, y1)[ch]) * fx +
                                                      static_cast<float>(src.at(x0, y1)[ch]) * (1 - fx)));
        o[ch] = clamp_round(bottom * fy + top * (1 - fy));
      }
    }
  }
  return out;
}

}  // namespace

Image Image::filled(uint32_t width, uint32_t height, uint32_t channels, uint8_t value) {
  Image img;
  img.width = width;
  img.height = height;
  img.channels = channels;
  // Widened before multiplying, so the byte count of a large page does not overflow 32 bits.
  img.data.assign(static_cast<size_t>(width) * height * channels, value);
  return img;
}

// A grey image is returned as a copy; anything else must have at least three channels, of which
// the first three are read as red, green and blue.
Image to_grey(const Image& img) {
  if (img.channels == 1) return img;
  Image out = Image::filled(img.width, img.height, 1, 0);
  const size_t n = static_cast<size_t>(img.width) * img.height;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = img.data.data() + i * img.channels;
    out.data[i] = luminance(p[0], p[1], p[2]);
  }
  return out;
}

Image to_rgb(const Image& img) {
  if (img.channels == 3) return img;
  Image out = Image::filled(img.width, img.height, 3, 0);
  const size_t n = static_cast<size_t>(img.width) * img.height;
  for (size_t i = 0; i < n; ++i) {
    uint8_t v = img.data[i * img.channels];
    out.data[i * 3] = out.data[i * 3 + 1] = out.data[i * 3 + 2] = v;
  }
  return out;
}

Image resize_triangle(const Image& img, uint32_t width, uint32_t height) {
  if (width == img.width && height == img.height) return img;
  // There are no source pixels to weigh, so the result is plain white.
  if (img.width == 0 || img.height == 0) return Image::filled(width, height, img.channels, 255);
  const uint32_t ch = img.channels;
  // Vertical pass into floats, then the horizontal pass.
  Taps vt = triangle_taps(img.height, height);
  // Holds the full source width at the target height. It stays in floats so that rounding happens
  // once, after the second pass.
  std::vector<float> mid(static_cast<size_t>(img.width) * height * ch, 0.0f);
  for (uint32_t y = 0; y < height; ++y) {
    const auto& w = vt.weights[y];
    for (size_t k = 0; k < w.size(); ++k) {
      const uint8_t* row = img.at(0, vt.first[y] + static_cast<uint32_t>(k));
      float* out = mid.data() + static_cast<size_t>(y) * img.width * ch;
      for (size_t i = 0; i < static_cast<size_t>(img.width) * ch; ++i) out[i] += w[k] * static_cast<float>(row[i]);
    }
  }
  Taps ht = triangle_taps(img.width, width);
  Image out = Image::filled(width, height, ch, 0);
  for (uint32_t y = 0; y < height; ++y) {
    const float* row = mid.data() + static_cast<size_t>(y) * img.width * ch;
    for (uint32_t x = 0; x < width; ++x) {
      const auto& w = ht.weights[x];
      for (uint32_t c = 0; c < ch; ++c) {
        float acc = 0;
        for (size_t k = 0; k < w.size(); ++k) acc += w[k] * row[(ht.first[x] + k) * ch + c];
        out.at(x, y)[c] = clamp_round(acc);
      }
    }
  }
  return out;
}

float noise_outlier_ratio(const Image& img) {
  const Image grey_copy = img.channels == 1 ? Image{} : to_grey(img);
  const Image& g = img.channels == 1 ? img : grey_copy;
  // No pixel has all eight neighbours in an image this small, so it counts as free of noise.
  if (g.width < 3 || g.height < 3) return 0.0f;
  const size_t w = g.width;
  // Sum of the 3×3 block less the centre is the sum of the 8 neighbours; the column sums of
  // three rows are computed once per row, so each pixel costs a few additions.
  std::vector<uint16_t> col(w);
  uint64_t outliers = 0;
  for (uint32_t y = 1; y + 1 < g.height; ++y) {
    const uint8_t* up = g.at(0, y - 1);
    const uint8_t* mid = g.at(0, y);
    const uint8_t* down = g.at(0, y + 1);
    for (size_t x = 0; x < w; ++x) col[x] = static_cast<uint16_t>(up[x] + mid[x] + down[x]);
    uint32_t count = 0;
    for (size_t x = 1; x + 1 < w; ++x) {
      const int32_t neighbours = col[x - 1] + col[x] + col[x + 1] - mid[x];
      // Compares the pixel with the mean of its neighbours. A black dot on white gives 0 - 255 and
      // counts; a black pixel on the straight edge of a solid area has three white neighbours,
      // mean 95, and does not.
      const int32_t diff = static_cast<int32_t>(mid[x]) - neighbours / 8;
      count += (diff > 150) | (diff < -150);
    }
    outliers += count;
  }
  // Divides by all pixels, including the border that is not tested.
  return static_cast<float>(outliers) / static_cast<float>(static_cast<uint64_t>(g.width) * g.height);
}

namespace {

// Leaves the smaller value in a. That value is kept aside first, because the maximum still needs
// the old a.
inline void sort2(uint8_t& a, uint8_t& b) {
  const uint8_t lo = std::min(a, b);
  b = std::max(a, b);
  a = lo;
}

// Median of one channel plane (`stride` bytes between pixels). Each column of three is
// sorted once per row; the median of the nine values is then the median of the largest
// of the three minima, the median of the three middles and the smallest of the three
// maxima, which equals the fifth of the nine sorted values.
void median_plane(const Image& src, Image& out, uint32_t channel) {
  const uint32_t ch = src.channels;
  const size_t w = src.width;
  std::vector<uint8_t> lo(w), mid(w), hi(w);
  for (uint32_t y = 1; y + 1 < src.height; ++y) {
    const uint8_t* r0 = src.at(0, y - 1) + channel;
    const uint8_t* r1 = src.at(0, y) + channel;
    const uint8_t* r2 = src.at(0, y + 1) + channel;
    for (size_t x = 0; x < w; ++x) {
      uint8_t a = r0[x * ch], b = r1[x * ch], c = r2[x * ch];
      sort2(a, b);
      sort2(b, c);
      sort2(a, b);
      lo[x] = a;
      mid[x] = b;
      hi[x] = c;
    }
    uint8_t* o = out.at(0, y) + channel;
    for (size_t x = 1; x + 1 < w; ++x) {
      // Example with columns 1 9 2, 3 4 5 and 8 6 7: the minima 1, 3, 6 give 6, the middles 2, 4,
      // 7 give 4, the maxima 9, 5, 8 give 5. The median of 6, 4 and 5 is 5, the fifth of the
      // values 1 to 9.
      const uint8_t max_lo = std::max({lo[x - 1], lo[x], lo[x + 1]});
      const uint8_t min_hi = std::min({hi[x - 1], hi[x], hi[x + 1]});
      uint8_t m0 = mid[x - 1], m1 = mid[x], m2 = mid[x + 1];
      sort2(m0, m1);
      sort2(m1, m2);
      sort2(m0, m1);
      uint8_t a = max_lo, b = m1, c = min_hi;
      sort2(a, b);
      sort2(b, c);
      sort2(a, b);
      o[x * ch] = b;
    }
  }
}

}  // namespace

Image median3x3(const Image& img) {
  // A grey page has three equal channels once turned RGB: one plane's median serves all.
  if (img.channels == 1) return to_rgb(median3x3_grey(img));
  Image src = to_rgb(img);
  Image out = src;
  if (src.width < 3 || src.height < 3) return out;
  for (uint32_t c = 0; c < 3; ++c) median_plane(src, out, c);
  return out;
}

// An image with more than one channel, or with a side under 3 pixels, comes back unchanged.
Image median3x3_grey(const Image& grey) {
  Image out = grey;
  if (grey.channels != 1 || grey.width < 3 || grey.height < 3) return out;
  median_plane(grey, out, 0);
  return out;
}

// Returns the variance of the row sums first, then that of the column sums. Measuring on the
// working copy keeps the values comparable between renderings of different resolution, which a
// fixed threshold needs.
std::pair<double, double> projection_variances(const Image& img) {
  Image g = to_grey(working_copy(img));
  auto [rows, cols] = inverted_sums(g, true);
  return {population_variance(rows), population_variance(cols)};
}

// Scores the image at its own size, so only scores of images of similar size can be compared.
double row_projection_score(const Image& img) { return grey_row_score(to_grey(img)); }

// Returns the angle to turn the image by, not the tilt it has. Whole degrees from -15 to 15 are
// tried first, then quarter degrees around the best of them.
float estimate_skew(const Image& img) {
  // Turning a grey image gives the grey of the turned RGB image, so the search stays grey.
  const Image g = to_grey(working_copy(img));
  float best = 0.0f;
  double score = grey_row_score(g);
  for (int a = -15; a <= 15; ++a) {
    double s = grey_row_score(rotate_channels(g, static_cast<float>(a)));
    // Only a strictly better score replaces the best, so a blank page, where all scores are 0,
    // stays at 0°.
    if (s > score) {
      score = s;
      best = static_cast<float>(a);
    }
  }
  // Fixed before the fine search, because best moves during it. With a coarse result of 3 the
  // trials run from 2.0 to 4.0 in steps of 0.25.
  const float coarse = best;
  for (int step = 0; step <= 8; ++step) {
    float v = coarse - 1.0f + 0.25f * static_cast<float>(step);
    // Skips the angle that already holds the best score.
    if (std::fabs(v - best) <= 0.001f) continue;
    double s = grey_row_score(rotate_channels(g, v));
    if (s > score) {
      score = s;
      best = v;
    }
  }
  // Tilts under half a degree are reported as none, so a best angle of 0.25 leaves the page
  // unturned.
  return std::fabs(best) < 0.5f ? 0.0f : best;
}

Image rotate_by_degrees(const Image& img, float degrees) {
  // For a negligible angle the input is returned with its own channel count; otherwise the result
  // is RGB on a larger canvas.
  if (std::fabs(degrees) < 0.001f) return img;
  return rotate_channels(to_rgb(img), degrees);
}

Image rotate_grey_by_degrees(const Image& grey, float degrees) {
  if (std::fabs(degrees) < 0.001f) return grey;
  return rotate_channels(grey.channels == 1 ? grey : to_grey(grey), degrees);
}

Image rotate_quarter_turns(const Image& img, int32_t degrees) {
  // Brings negative and large angles into 0 to 359: -90 becomes 270 and 450 becomes 90. An angle
  // that is not a quarter turn returns the image unchanged.
  int32_t d = ((degrees % 360) + 360) % 360;
  if (d != 90 && d != 180 && d != 270) return img;
  const uint32_t W = img.width, H = img.height, ch = img.channels;
  Image out = Image::filled(d == 180 ? W : H, d == 180 ? H : W, ch, 0);
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      uint32_t nx = 0, ny = 0;
      if (d == 90) {
        // Clockwise, as in rotate_channels: the top left pixel lands at H - 1, 0, the top right
        // corner. Pixels are moved, not blended, so nothing is lost.
        nx = H - 1 - y;
        ny = x;
      } else if (d == 180) {
        nx = W - 1 - x;
        ny = H - 1 - y;
      } else {
        nx = y;
        ny = W - 1 - x;
      }
      std::copy_n(img.at(x, y), ch, out.at(nx, ny));
    }
  }
  return out;
}

// Maps a point in an image turned by rotate_by_degrees back to the source. Both sizes are needed
// because each image is turned about its own centre. With 90°, a turned size of 50 by 100 and a
// source of 100 by 50, the point 50, 0 returns to 0, 0.
std::pair<float, float> unrotate_point(float x, float y, float degrees, float rotated_w, float rotated_h, float src_w,
                                       float src_h) {
  const float rad = degrees * kDegToRad;
  const float c = std::cos(rad);
  const float s = std::sin(rad);
  const float X = x - rotated_w / 2.0f;
  const float Y = y - rotated_h / 2.0f;
  return {c * X + s * Y + src_w / 2.0f, -s * X + c * Y + src_h / 2.0f};
}

}  // namespace tw::ocr
