/*
 * Cuts text boxes out of an image by sampling backwards. The edge lengths of a box give the crop
 * size, a homography from crop to image is solved for its corners, and each crop pixel is then
 * blended from the four source pixels around its mapped position. Tall crops are turned at the
 * end. Corners must run top-left, top-right, bottom-right, bottom-left, because both the size and
 * the homography rely on that order.
 */
#include "ocr/ppocr/crops.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tw::ocr::ppocr {

namespace {

uint32_t to_u32_saturated(double v) {
  // Written as a negated comparison so that NaN also gives 0.
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

double dist(Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The homography (M33 = 1) taking (0,0), (w,0), (w,h), (0,h) onto the box's corners, by
// Gauss-Jordan elimination with partial pivoting on the 8 × 9 system.
std::array<double, 8> perspective(const TextQuad& q, double w, double h) {
  const std::array<Point2, 4> src{Point2{0, 0}, Point2{w, 0}, Point2{w, h}, Point2{0, h}};
  double a[8][9] = {};
  for (int i = 0; i < 4; ++i) {
    const double u = src[i].x, v = src[i].y, X = q.corners[i].x, Y = q.corners[i].y;
    double* r1 = a[2 * i];
    double* r2 = a[2 * i + 1];
    // Each corner gives two equations, from X = (m0·u + m1·v + m2) / (m6·u + m7·v + 1) and its
    // counterpart for Y, multiplied out to be linear in m. An unskewed 100 × 50 box at (10, 20)
    // solves to m = 1, 0, 10, 0, 1, 20, 0, 0.
    r1[0] = u, r1[1] = v, r1[2] = 1, r1[6] = -u * X, r1[7] = -v * X, r1[8] = X;
    r2[3] = u, r2[4] = v, r2[5] = 1, r2[6] = -u * Y, r2[7] = -v * Y, r2[8] = Y;
  }
  for (int col = 0; col < 8; ++col) {
    const int row = col;
    int piv = row;
    for (int r = row + 1; r < 8; ++r) {
      if (std::fabs(a[r][col]) > std::fabs(a[piv][col])) piv = r;
    }
    // A degenerate box, such as one with coinciding corners, can leave no usable pivot; the column
    // is skipped instead of dividing by almost zero.
    if (std::fabs(a[piv][col]) < 1e-12) continue;
    std::swap(a[piv], a[row]);
    const double p = a[row][col];
    for (int c = 0; c < 9; ++c) a[row][c] /= p;
    // Clearing the column above the pivot as well as below makes back substitution unnecessary:
    // column 8 then holds the solution.
    for (int r = 0; r < 8; ++r) {
      if (r == row) continue;
      const double f = a[r][col];
      if (std::fabs(f) > 1e-15) {
        for (int c = 0; c < 9; ++c) a[r][c] -= f * a[row][c];
      }
    }
  }
  std::array<double, 8> m{};
  for (int i = 0; i < 8; ++i) m[i] = a[i][8];
  return m;
}

uint8_t blend(float a, float b, float t) {
  return static_cast<uint8_t>(std::clamp(std::round(a * (1.0f - t) + b * t), 0.0f, 255.0f));
}

}  // namespace

RgbImage rotate_counter_clockwise(const RgbImage& image) {
  RgbImage out(image.height, image.width);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) std::copy_n(image.at(x, y), 3, out.at(y, image.width - 1 - x));
  }
  return out;
}

std::vector<RgbImage> crop_text_boxes(const std::vector<TextQuad>& boxes, const RgbImage& image) {
  std::vector<RgbImage> crops;
  crops.reserve(boxes.size());
  const int64_t max_x = static_cast<int64_t>(image.width) - 1, max_y = static_cast<int64_t>(image.height) - 1;
  for (const TextQuad& q : boxes) {
    const auto& p = q.corners;
    // The longer of two opposite edges sets the size, so a trapezoid is not squeezed; the minimum
    // of 1 keeps a collapsed box as a crop, in step with `boxes`.
    const uint32_t w =
        std::max<uint32_t>(1, to_u32_saturated(std::round(std::max(dist(p[1], p[0]), dist(p[2], p[3])))));
    const uint32_t h =
        std::max<uint32_t>(1, to_u32_saturated(std::round(std::max(dist(p[3], p[0]), dist(p[2], p[1])))));
    RgbImage crop(w, h);
    // For an empty image max_x or max_y is −1, which would give the clamps below reversed bounds.
    if (image.width != 0 && image.height != 0) {
      const auto m = perspective(q, w, h);
      for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
          // Mapping runs between pixel centres: with a plain shift by 10, crop pixel 0 becomes
          // 0.5, then 10.5, then 10 after the subtraction, and hits source pixel 10 without blur.
          const double u = x + 0.5, v = y + 0.5;
          const double den = m[6] * u + m[7] * v + 1.0;
          float sx = static_cast<float>((m[0] * u + m[1] * v + m[2]) / den) - 0.5f;
          float sy = static_cast<float>((m[3] * u + m[4] * v + m[5]) / den) - 0.5f;
          const float fx = std::isnan(sx) ? 0.0f : std::floor(sx);
          const float fy = std::isnan(sy) ? 0.0f : std::floor(sy);
          const float ax = sx - fx, ay = sy - fy;
          // Far-off points only repeat the edge; the bound keeps the integer conversion defined.
          const int64_t x0 = static_cast<int64_t>(std::clamp(fx, -1e9f, 1e9f));
          const int64_t y0 = static_cast<int64_t>(std::clamp(fy, -1e9f, 1e9f));
          const int64_t cx0 = std::clamp<int64_t>(x0, 0, max_x), cx1 = std::clamp<int64_t>(x0 + 1, 0, max_x);
          const int64_t cy0 = std::clamp<int64_t>(y0, 0, max_y), cy1 = std::clamp<int64_t>(y0 + 1, 0, max_y);
          const uint8_t* p00 = image.at(static_cast<uint32_t>(cx0), static_cast<uint32_t>(cy0));
          const uint8_t* p10 = image.at(static_cast<uint32_t>(cx1), static_cast<uint32_t>(cy0));
          const uint8_t* p01 = image.at(static_cast<uint32_t>(cx0), static_cast<uint32_t>(cy1));
          const uint8_t* p11 = image.at(static_cast<uint32_t>(cx1), static_cast<uint32_t>(cy1));
          uint8_t* o = crop.at(x, y);
          for (int c = 0; c < 3; ++c) {
            // Rounded to a byte after the horizontal blend and again after the vertical one, so
            // results can differ slightly from a single rounding.
            const uint8_t top = blend(p00[c], p10[c], ax);
            const uint8_t bottom = blend(p01[c], p11[c], ax);
            o[c] = blend(top, bottom, ay);
          }
        }
      }
    }
    // A 40 × 60 crop has ratio 1.5 and becomes 60 × 40; 40 × 59 stays as it is.
    if (static_cast<float>(h) / static_cast<float>(w) >= kUprightTurnRatio) crop = rotate_counter_clockwise(crop);
    crops.push_back(std::move(crop));
  }
  return crops;
}

}  // namespace tw::ocr::ppocr
