// The rotation retry of the Paddle pass: a page that reads as empty is tried in the
// other three orientations, and the winner's boxes are mapped back onto the page.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/format.hpp"
#include "base/text.hpp"
#include "ocr/ppocr/ppocr.hpp"

namespace tw::ocr::ppocr {

namespace {

bool rotation_retry_enabled() {
  const char* v = std::getenv("VX_OCR_ROTATION_RETRY");
  if (!v) return true;
  std::string t = text::trim_white_space(v);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return !(t == "false" || t == "off" || t == "0");
}

size_t non_blank_items(const PaddlePage& p) {
  return static_cast<size_t>(std::count_if(p.items.begin(), p.items.end(),
                                           [](const TextItem& i) { return !text::trim_white_space(i.text).empty(); }));
}

struct Box {
  double left, top, right, bottom;
};

// A box of the turned image back onto the unturned one; `wp`, `hp` are the unturned
// extent less one unit.
Box turn_back(double x, double y, double w, double h, int rotation, double wp, double hp) {
  Box b{};
  switch (rotation) {
    case 90:
      b = {y, hp - (x + w), y + h, hp - x};
      break;
    case 180:
      b = {wp - (x + w), hp - (y + h), wp - x, hp - y};
      break;
    default:
      b = {wp - (y + h), x, wp - y, x + w};
      break;
  }
  b.left = std::max(b.left, 0.0);
  b.top = std::max(b.top, 0.0);
  b.right = std::max(b.right, 0.0);
  b.bottom = std::max(b.bottom, 0.0);
  return b;
}

bool item_before(const TextItem& a, const TextItem& b) {
  if (a.y < b.y) return true;
  if (b.y < a.y) return false;
  return a.x < b.x;
}

}  // namespace

std::vector<TextItem> map_items_from_rotation(std::vector<TextItem> items, int rotation, uint32_t width,
                                              uint32_t height, float point_size) {
  const double s = point_size;
  const double wp = s * width - 1.0, hp = s * height - 1.0;
  for (TextItem& it : items) {
    const Box b = turn_back(it.x, it.y, it.width, it.height, rotation, wp, hp);
    it.x = static_cast<float>(b.left);
    it.y = static_cast<float>(b.top);
    it.width = static_cast<float>(b.right - b.left);
    it.height = static_cast<float>(b.bottom - b.top);
  }
  std::stable_sort(items.begin(), items.end(), item_before);
  return items;
}

std::expected<PaddlePage, CommandError> paddle_page_rotation_retry(const RgbImage& image, uint32_t page_number,
                                                                   float point_size) {
  auto upright = paddle_ocr_page(image, page_number, point_size);
  if (!upright || !upright->items.empty()) return upright;
  if (!rotation_retry_enabled()) return upright;
  std::fprintf(stderr, "[ocr] p%u Paddle 0° pass empty — rotation retry (90/180/270°)\n", page_number);

  PaddlePage best = std::move(*upright);
  int best_rotation = 0;
  size_t best_count = non_blank_items(best);
  for (int rotation : {90, 180, 270}) {
    auto turned = paddle_ocr_page(rotate_clockwise(image, rotation), page_number, point_size);
    if (!turned) return std::unexpected(turned.error());
    const size_t count = non_blank_items(*turned);
    if (count > best_count) {
      best = std::move(*turned);
      best_rotation = rotation;
      best_count = count;
    }
  }
  if (best_rotation == 0) {
    std::fprintf(stderr, "[ocr] p%u rotation retry: all orientations empty\n", page_number);
    return best;
  }
  std::fprintf(stderr, "[ocr] p%u rotation retry: %d° won with %zu words — mapping bboxes back\n", page_number,
               best_rotation, best.items.size());

  // Lines and items travel together; the pixel lines use the pixel extent.
  std::vector<std::pair<TextItem, PaddleLine>> both;
  const double wpx = static_cast<double>(image.width) - 1.0, hpx = static_cast<double>(image.height) - 1.0;
  for (size_t i = 0; i < best.items.size(); ++i) {
    PaddleLine line = best.lines[i];
    const Box b = turn_back(line.x, line.y, line.width, line.height, best_rotation, wpx, hpx);
    line = PaddleLine{line.text, line.confidence, b.left, b.top, b.right - b.left, b.bottom - b.top, {}};
    line.corners = {Point2{b.left, b.top}, Point2{b.right, b.top}, Point2{b.right, b.bottom}, Point2{b.left, b.bottom}};
    TextItem item = best.items[i];
    const Box ib = turn_back(item.x, item.y, item.width, item.height, best_rotation, point_size * image.width - 1.0,
                             point_size * image.height - 1.0);
    item.x = static_cast<float>(ib.left);
    item.y = static_cast<float>(ib.top);
    item.width = static_cast<float>(ib.right - ib.left);
    item.height = static_cast<float>(ib.bottom - ib.top);
    both.emplace_back(std::move(item), std::move(line));
  }
  std::stable_sort(both.begin(), both.end(),
                   [](const auto& a, const auto& b) { return item_before(a.first, b.first); });
  best.items.clear();
  best.lines.clear();
  for (auto& [item, line] : both) {
    best.items.push_back(std::move(item));
    best.lines.push_back(std::move(line));
  }
  best.stats.rotation = static_cast<int16_t>(best_rotation);
  return best;
}

}  // namespace tw::ocr::ppocr
