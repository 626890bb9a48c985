// Boxes read on a turned page image, mapped back onto the unturned page (the cascade's
// rotation retry turns an empty page and keeps the orientation that reads).
#include <algorithm>

#include "ocr/ppocr/ppocr.hpp"

namespace tw::ocr::ppocr {

namespace {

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


}  // namespace tw::ocr::ppocr
