/*
 * Turns a probability map into quadrilaterals, with no state kept between calls.
 * extract_text_boxes drives the rest: it thresholds the map into a mask, has follow_borders trace
 * that mask, and passes each border's pixels to min_area_rect. The rectangle is scored at its
 * original size and only then grown, so the added margin does not dilute the mean. The grown
 * corners go through min_area_rect again before they are scaled to image pixels and put in reading
 * order.
 */
#include "ocr/ppocr/text_boxes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw::ocr::ppocr {

namespace {

// The eight neighbours, clockwise in image coordinates (y downwards) from the west.
constexpr std::array<std::array<int, 2>, 8> kDirs{
    {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}}};

// Expects one of the eight unit offsets; anything else falls through to 0, the same answer as
// west.
int dir_index(int dx, int dy) {
  for (int i = 0; i < 8; ++i) {
    if (kDirs[i][0] == dx && kDirs[i][1] == dy) return i;
  }
  return 0;
}

double dist(Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// A flat rectangle from min_area_rect gives 0 here, which is how the caller drops collinear
// borders.
double shortest_side(const std::array<Point2, 4>& r) {
  return std::min({dist(r[0], r[1]), dist(r[1], r[2]), dist(r[2], r[3]), dist(r[3], r[0])});
}

// Twice the signed area of triangle o, a, b: zero when the three are collinear, with the sign
// telling which way the path turns at a.
double cross(Point2 o, Point2 a, Point2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Andrew's monotone chain; collinear points are left out.
std::vector<Point2> convex_hull(std::span<const Point2> points) {
  std::vector<Point2> p(points.begin(), points.end());
  std::sort(p.begin(), p.end(), [](Point2 a, Point2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  // Borders can list a pixel more than once; without this, a repeated single point would not
  // reduce to the one-point hull min_area_rect checks for.
  p.erase(std::unique(p.begin(), p.end()), p.end());
  if (p.size() < 3) return p;
  std::vector<Point2> hull(2 * p.size());
  size_t k = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], p[i]) <= 0) --k;
    hull[k++] = p[i];
  }
  // The return pass builds the other chain; t keeps it from popping points of the finished first
  // chain.
  for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(hull[k - 2], hull[k - 1], p[i - 1]) <= 0) --k;
    hull[k++] = p[i - 1];
  }
  // The return pass ends on the starting point again, so the last entry is cut. Three or more
  // collinear points leave just their two ends.
  hull.resize(k - 1);
  return hull;
}

// Even-odd crossing test of a pixel centre against the rectangle's four edges.
bool inside(const std::array<Point2, 4>& r, double xc, double yc) {
  bool in = false;
  for (size_t i = 0; i < 4; ++i) {
    const Point2 a = r[i], b = r[(i + 1) % 4];
    // Counts an edge only if its ends lie on different sides of the centre's row, which skips
    // horizontal edges and keeps a shared vertex from being counted twice when the outline passes
    // through it.
    if ((a.y > yc) != (b.y > yc)) {
      double xi = a.x + (b.x - a.x) * (yc - a.y) / (b.y - a.y + 1e-12);
      if (xc < xi) in = !in;
    }
  }
  return in;
}

}  // namespace

// Works on a label copy of the mask: 0 is background, 1 is foreground not yet followed, and a
// value of 2 or more, positive or negative, names the border that passed. A negative label means
// background was seen to the east (or the image ends there), so the scan starts no further border
// at that pixel. A mask smaller than width × height gives no borders.
std::vector<Border> follow_borders(std::span<const uint8_t> mask, uint32_t width, uint32_t height) {
  std::vector<Border> borders;
  if (width == 0 || height == 0 || mask.size() < static_cast<size_t>(width) * height) return borders;
  const int64_t w = width, h = height;
  std::vector<int32_t> f(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < f.size(); ++i) f[i] = mask[i] != 0 ? 1 : 0;
  auto at = [&](int64_t x, int64_t y) -> int32_t& { return f[static_cast<size_t>(y * w + x)]; };
  // Outside the image counts as background; at() itself does no bounds check.
  auto nonzero = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < w && y < h && at(x, y) != 0; };

  int32_t nbd = 1;
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      if (at(x, y) == 0) continue;
      bool start = false, hole = false;
      int64_t ax = 0;
      // An outer border needs a pixel still labelled 1, while a hole border may also start on a
      // pixel that another border labelled positive, since a thin wall belongs to both.
      if (at(x, y) == 1 && (x == 0 || at(x - 1, y) == 0)) {
        start = true;
        ax = x - 1;
      } else if (at(x, y) >= 1 && x + 1 < w && at(x + 1, y) == 0) {
        start = true;
        hole = true;
        ax = x + 1;
      }
      if (start) {
        ++nbd;
        Border border;
        border.hole = hole;
        // Clockwise from the background neighbour to the first foreground pixel.
        const int from = dir_index(static_cast<int>(ax - x), 0);
        int first = -1;
        for (int k = 0; k < 8; ++k) {
          int d = (from + k) % 8;
          if (nonzero(x + kDirs[d][0], y + kDirs[d][1])) {
            first = d;
            break;
          }
        }
        if (first < 0) {
          border.points.push_back({static_cast<int32_t>(x), static_cast<int32_t>(y)});
          at(x, y) = -nbd;
        } else {
          const int64_t p1x = x + kDirs[first][0], p1y = y + kDirs[first][1];
          int64_t p2x = p1x, p2y = p1y, p3x = x, p3y = y;
          // p2 is the pixel just left, p3 the current one, p4 the next. A one-pixel-high run of
          // three is recorded as columns 0, 1, 2, 1, so points may repeat.
          while (true) {
            border.points.push_back({static_cast<int32_t>(p3x), static_cast<int32_t>(p3y)});
            // Counter-clockwise from the neighbour after p2, p2 itself last.
            const int back = dir_index(static_cast<int>(p2x - p3x), static_cast<int>(p2y - p3y));
            int found = back;
            bool east_examined = false;
            for (int k = 1; k <= 8; ++k) {
              // back - k can fall to -8; adding 16 keeps the remainder non-negative.
              int d = (back - k + 16) % 8;
              if (nonzero(p3x + kDirs[d][0], p3y + kDirs[d][1])) {
                found = d;
                break;
              }
              if (d == 4) east_examined = true;
            }
            // A negative label may replace a positive one, but the branch below touches only
            // unlabelled pixels, so a later pass cannot undo it.
            if (p3x + 1 == w || east_examined) {
              at(p3x, p3y) = -nbd;
            } else if (at(p3x, p3y) == 1) {
              at(p3x, p3y) = nbd;
            }
            const int64_t p4x = p3x + kDirs[found][0], p4y = p3y + kDirs[found][1];
            // Being back at the start is not enough, because a border can cross its start pixel
            // several times; the step into it must also come from p1.
            if (p4x == x && p4y == y && p3x == p1x && p3y == p1y) break;
            p2x = p3x;
            p2y = p3y;
            p3x = p4x;
            p3y = p4y;
          }
        }
        borders.push_back(std::move(border));
      }
    }
  }
  return borders;
}

// A smallest enclosing rectangle has a side along some hull edge, so trying each edge is enough.
// For (0,0), (4,0), (4,2), (0,2) the first edge gives extents 4 and 2, area 8; later edges only
// tie, and the first one stays.
std::array<Point2, 4> min_area_rect(std::span<const Point2> points) {
  if (points.empty()) return {};
  const auto hull = convex_hull(points);
  if (hull.size() == 1) return {hull[0], hull[0], hull[0], hull[0]};
  if (hull.size() == 2) return {hull[0], hull[1], hull[1], hull[0]};
  std::array<Point2, 4> best{};
  double best_area = std::numeric_limits<double>::max();
  for (size_t i = 0; i < hull.size(); ++i) {
    const Point2 a = hull[i], b = hull[(i + 1) % hull.size()];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    if (len == 0) continue;
    // Unit vectors along and across the edge; exact for axis-parallel edges.
    const double ex = (b.x - a.x) / len, ey = (b.y - a.y) / len;
    const double nx = -ey, ny = ex;
    double min_e = std::numeric_limits<double>::max(), max_e = -min_e;
    double min_n = min_e, max_n = -min_e;
    for (const Point2& p : hull) {
      const double e = p.x * ex + p.y * ey, n = p.x * nx + p.y * ny;
      min_e = std::min(min_e, e);
      max_e = std::max(max_e, e);
      min_n = std::min(min_n, n);
      max_n = std::max(max_n, n);
    }
    const double area = (max_e - min_e) * (max_n - min_n);
    if (area < best_area) {
      best_area = area;
      auto back = [&](double e, double n) { return Point2{e * ex + n * nx, e * ey + n * ny}; };
      best = {back(min_e, min_n), back(max_e, min_n), back(max_e, max_n), back(min_e, max_n)};
    }
  }
  return best;
}

std::vector<TextQuad> extract_text_boxes(std::span<const float> map, uint32_t map_h, uint32_t map_w, uint32_t img_h,
                                         uint32_t img_w) {
  std::vector<TextQuad> boxes;
  const size_t cells = static_cast<size_t>(map_h) * map_w;
  if (img_h == 0 || img_w == 0 || map_h == 0 || map_w == 0 || map.size() < cells) return boxes;

  std::vector<uint8_t> mask(cells);
  for (size_t i = 0; i < cells; ++i) mask[i] = map[i] > kMaskThreshold ? 255 : 0;
  auto borders = follow_borders(mask, map_w, map_h);
  // Keeps the first borders in scan order, before any size or score test.
  if (borders.size() > kCandidateLimit) borders.resize(kCandidateLimit);

  for (const Border& border : borders) {
    if (border.points.size() < 3) continue;
    std::vector<Point2> pts;
    pts.reserve(border.points.size());
    for (const auto& p : border.points) pts.push_back({static_cast<double>(p[0]), static_cast<double>(p[1])});
    const auto r = min_area_rect(pts);
    // Sides run between pixel coordinates, so an upright region 4 pixels high measures 3 and
    // passes, while one 3 pixels high measures 2 and is dropped.
    if (shortest_side(r) < 3.0) continue;

    // Mean map value over the pixel centres inside the rectangle.
    double lo_x = r[0].x, hi_x = r[0].x, lo_y = r[0].y, hi_y = r[0].y;
    for (const Point2& p : r) {
      lo_x = std::min(lo_x, p.x);
      hi_x = std::max(hi_x, p.x);
      lo_y = std::min(lo_y, p.y);
      hi_y = std::max(hi_y, p.y);
    }
    const int64_t c0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(lo_x)));
    const int64_t c1 = std::min<int64_t>(static_cast<int64_t>(map_w) - 1, static_cast<int64_t>(std::ceil(hi_x)));
    const int64_t r0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(lo_y)));
    const int64_t r1 = std::min<int64_t>(static_cast<int64_t>(map_h) - 1, static_cast<int64_t>(std::ceil(hi_y)));
    if (c0 > c1 || r0 > r1) continue;
    float sum = 0.0f;
    uint64_t count = 0;
    for (int64_t row = r0; row <= r1; ++row) {
      for (int64_t col = c0; col <= c1; ++col) {
        if (inside(r, static_cast<double>(col) + 0.5, static_cast<double>(row) + 0.5)) {
          sum += map[static_cast<size_t>(row) * map_w + static_cast<size_t>(col)];
          ++count;
        }
      }
    }
    // The zero count is tested first to avoid dividing by it; a mean equal to the threshold is
    // kept.
    if (count == 0 || sum / static_cast<float>(count) < kBoxThreshold) continue;

    // Grow every side by 2d about the centre, keeping the angle.
    const double l1 = std::max(dist(r[1], r[0]), 1e-9);
    const double l2 = std::max(dist(r[3], r[0]), 1e-9);
    // Area times 1.5 over the perimeter: sides 40 and 10 give 400 * 1.5 / 100 = 6, so the box
    // becomes 52 by 22.
    const double d = l1 * l2 * 1.5 / (2.0 * (l1 + l2));
    const Point2 c{(r[0].x + r[2].x) / 2.0, (r[0].y + r[2].y) / 2.0};
    const Point2 u{(r[1].x - r[0].x) / l1 * (l1 / 2.0 + d), (r[1].y - r[0].y) / l1 * (l1 / 2.0 + d)};
    const Point2 v{(r[3].x - r[0].x) / l2 * (l2 / 2.0 + d), (r[3].y - r[0].y) / l2 * (l2 / 2.0 + d)};
    const std::array<Point2, 4> grown{
        Point2{c.x - u.x - v.x, c.y - u.y - v.y}, Point2{c.x + u.x - v.x, c.y + u.y - v.y},
        Point2{c.x + u.x + v.x, c.y + u.y + v.y}, Point2{c.x - u.x + v.x, c.y - u.y + v.y}};
    const auto q = min_area_rect(grown);
    if (shortest_side(q) < 5.0) continue;

    std::array<Point2, 4> scaled{};
    for (size_t i = 0; i < 4; ++i) {
      // Growth can push corners off the map, hence the clamp after rounding: with a map 320 wide
      // and an image 640 wide, x = -4 becomes 0 and x = 330 becomes 639.
      double x = std::round(q[i].x * static_cast<double>(img_w) / static_cast<double>(map_w));
      double y = std::round(q[i].y * static_cast<double>(img_h) / static_cast<double>(map_h));
      scaled[i] = {std::clamp(x, 0.0, static_cast<double>(img_w - 1)),
                   std::clamp(y, 0.0, static_cast<double>(img_h - 1))};
    }
    // Each place picks its corner by itself; on a tie the earlier corner wins.
    auto pick = [&](auto key, bool smallest) {
      size_t best = 0;
      for (size_t i = 1; i < 4; ++i) {
        const double k = key(scaled[i]), kb = key(scaled[best]);
        if (smallest ? k < kb : k > kb) best = i;
      }
      return scaled[best];
    };
    auto sum_xy = [](Point2 p) { return p.x + p.y; };
    auto diff_yx = [](Point2 p) { return p.y - p.x; };
    // With y downwards, x + y is smallest at the top left and largest at the bottom right; y - x
    // is smallest at the top right and largest at the bottom left. For (10,20), (50,20), (50,40),
    // (10,40) the sums are 30, 70, 90, 50 and the differences 10, -30, -10, 30.
    boxes.push_back(TextQuad{{pick(sum_xy, true), pick(diff_yx, true), pick(sum_xy, false), pick(diff_yx, false)}});
  }
  return boxes;
}

}  // namespace tw::ocr::ppocr
