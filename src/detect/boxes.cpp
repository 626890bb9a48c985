/*
 * Turns the character range of a candidate into a rectangle on its page, and thins out suggestions
 * whose rectangles pile up. Placing stops at the first source that yields a box: the text items
 * the range overlaps, an item with the same text, and for origin 0 a guess from line and column. A
 * mapper keeps the decoded text of its current page between calls, so several threads must not
 * share one. The overlap pass and the conversion of image regions stand apart and need no mapper.
 */
#include "detect/boxes.hpp"

#include <cmath>
#include <limits>
#include <map>

#include <unicode/uchar.h>

#include "base/clock.hpp"
#include "base/text.hpp"

namespace tw::detect {
namespace {

// Drops white space as well as case, so a value broken over two lines still equals the item that
// holds it in one piece: "Am Markt" and "ammarkt" compare equal.
std::string compact_lower(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp = text::next_code_point(s, i);
    if (!text::is_white_space(cp)) text::append_utf8(out, cp);
  }
  return text::to_lower(out);
}

// Yields at least one line, even for empty text, so callers can divide by the count. A trailing
// newline adds an empty last line. The views point into `s`.
std::vector<std::u32string_view> split_lines(std::u32string_view s) {
  std::vector<std::u32string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = s.find(U'\n', start);
    if (nl == std::u32string_view::npos) {
      lines.push_back(s.substr(start));
      return lines;
    }
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

struct Box {
  float x, y, w, h;
};

// Lays an even grid over the page inside margins of 8 % and 6 %: the line number gives y, the
// column gives x, and the longest line sets the character width. On a page 595.28 wide about 500
// remain, so a longest line of 100 characters makes each column 5 wide.
Box estimate_line_box(const ParsedPage& page, std::u32string_view text, uint32_t start, const std::string& detected) {
  const float pw = page.width > 0 ? page.width : 595.28f;
  const float ph = page.height > 0 ? page.height : 841.89f;
  const float mx = 0.08f * pw;
  const float my = 0.06f * ph;
  const float cw = pw - 2 * mx;
  const float ch = ph - 2 * my;
  const auto lines = split_lines(text);
  const float L = static_cast<float>(lines.size());
  size_t longest = 1;
  for (auto l : lines) longest = std::max(longest, l.size());
  float h0 = std::fmin(ch / L, ch * 0.025f);
  if (std::isnan(h0)) h0 = ch / L;
  const float w0 = cw / static_cast<float>(longest);
  size_t row = 0;
  size_t col = 0;
  size_t s = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (s + lines[i].size() >= start) {
      row = i;
      col = start - s;
      break;
    }
    s += lines[i].size() + 1;
  }
  const float x = mx + static_cast<float>(col) * w0;
  const float y = my + static_cast<float>(row) * h0;
  const std::u32string dt = text::to_u32(detected);
  const float T = static_cast<float>(dt.size());
  const float K = static_cast<float>(split_lines(dt).size());
  float width = std::fmin(w0 * T, cw - static_cast<float>(col) * w0);
  if (std::isnan(width)) width = w0 * T;
  float height = h0 * K;
  width = std::fmax(20.0f, width);
  height = std::fmax(height, h0);
  return {x, y, width, height};
}

}  // namespace

BoxMapper::BoxMapper(const ParseResult& parsed) : parsed_(parsed) {
  for (const auto& p : parsed.pages) {
    // The first page of a number wins, as a search from the front would find it. A far
    // too large number is left to that search, so the index stays small.
    if (p.page_number >= by_number_.size()) {
      if (p.page_number > 2 * parsed.pages.size() + 1) continue;
      by_number_.resize(p.page_number + 1, nullptr);
    }
    if (!by_number_[p.page_number]) by_number_[p.page_number] = &p;
  }
}

// A number skipped by the constructor is above 2n + 1 for n pages, and the index never reaches
// beyond that, so a null inside the index truly means no such page.
const ParsedPage* BoxMapper::page_of(uint32_t page_number) const {
  if (page_number < by_number_.size()) return by_number_[page_number];
  for (const auto& p : parsed_.pages)
    if (p.page_number == page_number) return &p;
  return nullptr;
}

std::optional<PlacedBox> map_match_to_box(const RawMatch& m, const ParseResult& parsed) {
  return BoxMapper(parsed).place(m);
}

std::optional<PlacedBox> BoxMapper::place(const RawMatch& m) {
  const ParsedPage* page = page_of(m.page_number);
  if (!page) return std::nullopt;
  if (page != current_) {
    current_text_ = text::to_u32(page->text);
    current_ = page;
  }
  PlacedBox out;
  if (m.origin != 0) {
    out.detected_text = m.text;
  } else {
    const std::u32string& t = current_text_;
    size_t n = t.size();
    // Clamping comes first because `substr` throws when its start lies past the end; an inverted
    // range gives an empty text.
    size_t a = std::min<size_t>(m.start, n);
    size_t b = std::min<size_t>(m.end, n);
    out.detected_text = b > a ? text::to_utf8(std::u32string_view(t).substr(a, b - a)) : std::string();
  }

  constexpr float kInf = std::numeric_limits<float>::infinity();
  float left = kInf, top = kInf, right = -kInf, bottom = -kInf;
  for (const auto& it : page->items) {
    if (it.page_number != m.page_number) continue;
    if (!(it.char_end > m.start && it.char_start < m.end)) continue;
    if (!(it.width > 0)) continue;
    const float d = static_cast<float>(std::max<size_t>(1, text::scalar_count(it.text)));
    // Shares of the item's width: for an item of ten characters at 20 to 30 and a match from 24 to
    // 27, `fs` becomes 0.4 and `fe` 0.7. A match that starts before the item gives 0.
    const float from = static_cast<float>(std::max<int64_t>(int64_t(m.start) - int64_t(it.char_start), 0));
    float fs = std::clamp(from / d, 0.0f, 1.0f);
    const float upto = static_cast<float>(int64_t(std::min(it.char_end, m.end)) - int64_t(it.char_start));
    float fe = std::fmin(std::fmax(upto / d, fs), 1.0f);
    // The cut by character count assumes equal widths; a comma or a bracket beside the
    // value is narrower than a letter, so the cut would fall inside the value's last (or
    // first) letter and leave part of it visible, on a scan above all. Punctuation alone
    // between the value and the word's edge goes under the box with the value.
    const std::u32string word = text::to_u32(it.text);
    auto punctuation_only = [&](size_t a, size_t b) {
      for (size_t i = a; i < b && i < word.size(); ++i)
        if (u_isalnum(static_cast<UChar32>(word[i]))) return false;
      return true;
    };
    // For "Platz," with the match on the first five characters, `fe` is 5/6; only a comma follows,
    // so it becomes 1.
    if (fe < 1.0f && upto >= 1 && punctuation_only(static_cast<size_t>(upto), word.size())) fe = 1.0f;
    if (fs > 0.0f && from < d && punctuation_only(0, static_cast<size_t>(from))) fs = 0.0f;
    left = std::fmin(left, it.x + fs * it.width);
    top = std::fmin(top, it.y);
    right = std::fmax(right, it.x + fe * it.width);
    bottom = std::fmax(bottom, it.y + it.height);
  }
  Box raw{};
  bool placed = false;
  // Infinity left in place means no item contributed. A match over two lines gets one rectangle
  // around both parts.
  if (left < kInf) {
    raw = {left, top, right - left, bottom - top};
    placed = true;
  } else {
    const std::string needle = compact_lower(out.detected_text);
    if (text::scalar_count(needle) >= 3) {
      const TextItem* found = nullptr;
      // An equal item anywhere on the page beats an earlier one that merely contains the needle;
      // within a pass the first item wins, and its whole box is taken.
      for (int pass = 0; pass < 2 && !found; ++pass) {
        for (const auto& it : page->items) {
          if (it.page_number != m.page_number || !(it.width > 0)) continue;
          std::string c = compact_lower(it.text);
          if (pass == 0 ? c == needle : c.find(needle) != std::string::npos) {
            found = &it;
            break;
          }
        }
      }
      if (found) {
        raw = {found->x, found->y, found->width, found->height};
        placed = true;
      }
    }
  }
  if (!placed) {
    if (m.origin != 0) return std::nullopt;
    raw = estimate_line_box(*page, current_text_, m.start, out.detected_text);
  }
  // Must be read before the clamp, which raises width and height to at least 1 and would hide an
  // empty box.
  out.degraded = raw.w <= 0 || raw.h <= 0;
  if (page->width > 0 && page->height > 0) {
    raw.x = std::fmin(std::fmax(raw.x, 0.0f), page->width);
    raw.y = std::fmin(std::fmax(raw.y, 0.0f), page->height);
    raw.w = std::fmax(std::fmin(raw.w, std::fmax(page->width - raw.x, 1.0f)), 1.0f);
    raw.h = std::fmax(std::fmin(raw.h, std::fmax(page->height - raw.y, 1.0f)), 1.0f);
  }
  out.x = raw.x;
  out.y = raw.y;
  out.width = raw.w;
  out.height = raw.h;
  return out;
}

// Greedy: the best suggestion of a page removes its rivals first, then the next survivor does the
// same. Removal is only flagged, as the groups hold positions in `s`; survivors keep their input
// order.
void resolve_bbox_overlaps(std::vector<Suggestion>& s) {
  if (s.size() < 2) return;
  std::map<uint32_t, std::vector<size_t>> groups;
  for (size_t i = 0; i < s.size(); ++i) groups[s[i].page_number].push_back(i);
  std::vector<bool> removed(s.size(), false);
  for (auto& [page, idx] : groups) {
    // A box that is not degraded beats a degraded one whatever the confidence; the stable sort
    // lets input order settle ties.
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
      if (s[a].bbox_degraded != s[b].bbox_degraded) return !s[a].bbox_degraded;
      return s[a].confidence > s[b].confidence;
    });
    for (size_t ia = 0; ia < idx.size(); ++ia) {
      Suggestion& a = s[idx[ia]];
      if (removed[idx[ia]]) continue;
      for (size_t ib = ia + 1; ib < idx.size(); ++ib) {
        if (removed[idx[ib]]) continue;
        const Suggestion& b = s[idx[ib]];
        const float l = std::fmax(a.bbox_x, b.bbox_x);
        const float t = std::fmax(a.bbox_y, b.bbox_y);
        const float r = std::fmin(a.bbox_x + a.bbox_width, b.bbox_x + b.bbox_width);
        const float btm = std::fmin(a.bbox_y + a.bbox_height, b.bbox_y + b.bbox_height);
        if (l >= r || btm <= t) continue;
        const float inter = (r - l) * (btm - t);
        const float area_b = b.bbox_width * b.bbox_height;
        const float area_a = a.bbox_width * a.bbox_height;
        const double uni = double(area_b) + double(area_a) - double(inter);
        // Two boxes of 100 by 10 shifted by 40 share 600 of 1400, about 0.43, and one can go;
        // shifted by 50 they share 500 of 1500 and both stay.
        if (!(uni > 0) || !(double(inter) / uni > 0.4)) continue;
        if (a.sensitivity_type != b.sensitivity_type) continue;
        removed[idx[ib]] = true;
        // Later rivals in this loop are measured against the grown box, since `a` refers to the
        // stored element.
        if (a.detected_text == b.detected_text) {
          const float x = std::fmin(a.bbox_x, b.bbox_x);
          const float y = std::fmin(a.bbox_y, b.bbox_y);
          const float rr = std::fmax(a.bbox_x + a.bbox_width, b.bbox_x + b.bbox_width);
          const float bb = std::fmax(a.bbox_y + a.bbox_height, b.bbox_y + b.bbox_height);
          a.bbox_x = x;
          a.bbox_y = y;
          a.bbox_width = rr - x;
          a.bbox_height = bb - y;
        }
      }
    }
  }
  std::vector<Suggestion> kept;
  kept.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i)
    if (!removed[i]) kept.push_back(std::move(s[i]));
  s = std::move(kept);
}

std::vector<Suggestion> region_suggestions(const std::vector<ParsedPage>& pages) {
  std::vector<Suggestion> out;
  for (const auto& p : pages) {
    for (const auto& r : p.image_regions) {
      Suggestion s;
      s.id = new_record_id();
      // A region without a type gets "image" as both type and source.
      s.sensitivity_type = r.sensitivity_type.value_or("image");
      s.detected_text = r.detected_text;
      s.confidence = 80;
      s.page_number = p.page_number;
      s.bbox_x = std::round(r.x);
      s.bbox_y = std::round(r.y);
      s.bbox_width = std::round(r.width);
      s.bbox_height = std::round(r.height);
      s.status = "suggested";
      const bool barcode = r.sensitivity_type && (*r.sensitivity_type == "qr_code" || *r.sensitivity_type == "barcode");
      s.source = barcode ? "barcode" : "image";
      out.push_back(std::move(s));
    }
  }
  return out;
}

}  // namespace tw::detect
