#include "redact/line_boxes.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/text.hpp"

namespace tw {
namespace {

std::string compact_lower(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const char32_t cp = text::next_code_point(s, i);
    if (!text::is_white_space(cp)) text::append_utf8(out, cp);
  }
  return text::to_lower(out);
}

constexpr float kLineInset = 0.2f;

bool centre_inside(const pdf::Rect& w, const Rect& box) {
  const float cx = (w.x0 + w.x1) / 2, cy = (w.y0 + w.y1) / 2;
  return cx >= box.x && cx <= box.x + box.width && cy >= box.y && cy <= box.y + box.height;
}

}  // namespace

std::vector<Rect> split_at_line_ends(const Rect& box, const std::vector<pdf::TextWord>& words) {
  if (!box.detected_text) return {box};
  const std::string value = compact_lower(*box.detected_text);
  if (value.empty()) return {box};

  std::vector<const pdf::TextWord*> inside;
  for (const auto& w : words)
    if (centre_inside(w.bbox, box)) inside.push_back(&w);
  auto same_line = [](const pdf::TextWord* a, const pdf::TextWord* b) {
    return a->block == b->block && a->line == b->line;
  };
  if (inside.size() < 2 ||
      std::all_of(inside.begin(), inside.end(), [&](const pdf::TextWord* w) { return same_line(w, inside.front()); }))
    return {box};

  // The covered words in reading order as one compact text, each byte knowing its word.
  std::string joined;
  std::vector<size_t> word_of_byte;
  for (size_t k = 0; k < inside.size(); ++k) {
    const std::string c = compact_lower(inside[k]->text);
    joined += c;
    word_of_byte.insert(word_of_byte.end(), c.size(), k);
  }
  const size_t at = joined.find(value);
  // Not found: the box is not what its text says (hand-drawn, edited); keep it whole
  // rather than leave part of it standing.
  if (at == std::string::npos) return {box};
  const size_t first = word_of_byte[at], last = word_of_byte[at + value.size() - 1];
  // A box holding nothing but its value loses no other word, and one whose value stands
  // on a single line is the user's own larger box: both stay as drawn.
  if ((first == 0 && last + 1 == inside.size()) || same_line(inside[first], inside[last])) return {box};

  std::vector<Rect> out;
  for (size_t k = first; k <= last; ++k) {
    const pdf::Rect& b = inside[k]->bbox;
    if (k == first || !same_line(inside[k], inside[k - 1])) {
      out.push_back(
          Rect{b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, box.sensitivity_type, box.detected_text, k != first});
      continue;
    }
    Rect& r = out.back();
    const float x0 = std::min(r.x, b.x0), y0 = std::min(r.y, b.y0);
    const float x1 = std::max(r.x + r.width, b.x1), y1 = std::max(r.y + r.height, b.y1);
    r.x = x0;
    r.y = y0;
    r.width = x1 - x0;
    r.height = y1 - y0;
  }
  // The engine's word boxes run from the font's ascent to its descent, taller than the
  // glyphs: on tightly set lines they reach into the next line, whose glyphs the
  // redaction would then take too. A box through the middle of the line still meets
  // every glyph of the value.
  for (Rect& r : out) {
    r.y += kLineInset * r.height;
    r.height *= 1 - 2 * kLineInset;
  }
  return out;
}

size_t split_boxes_at_line_ends(const pdf::PdfDocument& doc, std::vector<RedactPage>& pages,
                                const std::vector<uint32_t>& ocr_pages) {
  size_t added = 0;
  for (auto& page : pages) {
    if (page.rects.empty() || page.page_number == 0) continue;
    if (std::find(ocr_pages.begin(), ocr_pages.end(), page.page_number) != ocr_pages.end()) continue;
    if (std::none_of(page.rects.begin(), page.rects.end(), [](const Rect& r) { return r.detected_text.has_value(); }))
      continue;
    auto loaded = pdf::load_page(doc, static_cast<int32_t>(page.page_number) - 1);
    if (!loaded) continue;  // the redaction itself reports a page it cannot load
    auto tp = pdf::new_text_page(*loaded, pdf::TextPageOptions{0, true});
    if (!tp) continue;
    const auto words = pdf::text_page_words(*tp);
    std::vector<Rect> split;
    for (const Rect& r : page.rects)
      for (Rect& part : split_at_line_ends(r, words)) split.push_back(std::move(part));
    added += split.size() - page.rects.size();
    page.rects = std::move(split);
  }
  return added;
}

}  // namespace tw
