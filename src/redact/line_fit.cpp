#include "redact/line_fit.hpp"

#include <algorithm>

#include "base/format.hpp"
#include "base/text.hpp"
#include "pdfengine/redact.hpp"

namespace tw {
namespace {

// How far a trimmed edge stays off the shrunk glyph box it must not meet: the engine
// compares single-precision boxes.
constexpr float kClearance = 0.05f;

// Annotations and form fields are not redacted by the engine; only the page's own text.
const pdf::TextPageOptions kContentsOnly{0, true};

// The glyphs of `words` the box removes, as (word, glyph) positions.
std::vector<std::pair<size_t, size_t>> removed_glyphs(const pdf::Rect& box, const std::vector<pdf::GlyphWord>& words) {
  std::vector<std::pair<size_t, size_t>> out;
  const std::vector<pdf::Rect> one{box};
  for (size_t i = 0; i < words.size(); ++i) {
    const pdf::Rect& wb = words[i].word.bbox;
    if (wb.x1 <= box.x0 || wb.x0 >= box.x1 || wb.y1 <= box.y0 || wb.y0 >= box.y1) continue;
    for (size_t g = 0; g < words[i].glyphs.size(); ++g)
      if (pdf::glyph_removed_by(words[i].glyphs[g], one)) out.emplace_back(i, g);
  }
  return out;
}

}  // namespace

bool box_stands_on(const pdf::Rect& box, const pdf::Rect& word) {
  const float height = word.y1 - word.y0;
  const float shared = std::min(box.y1, word.y1) - std::max(box.y0, word.y0);
  return height > 0 && shared >= 0.5f * height;
}

bool word_selected(const pdf::GlyphWord& word, const std::vector<pdf::Rect>& boxes) {
  return !removed_characters(word, boxes).empty();
}

std::string removed_characters(const pdf::GlyphWord& word, const std::vector<pdf::Rect>& boxes) {
  std::vector<pdf::Rect> standing;
  for (const auto& b : boxes)
    if (box_stands_on(b, word.word.bbox)) standing.push_back(b);
  if (standing.empty()) return {};
  // One glyph box for each character of the word's text.
  const std::u32string chars = text::to_u32(word.word.text);
  std::u32string out;
  for (size_t g = 0; g < word.glyphs.size() && g < chars.size(); ++g)
    if (pdf::glyph_removed_by(word.glyphs[g], standing)) out += chars[g];
  return text::to_utf8(out);
}

pdf::Rect fit_box_to_lines(const pdf::Rect& box, const std::vector<pdf::GlyphWord>& words) {
  const auto removed = removed_glyphs(box, words);
  std::vector<std::pair<size_t, size_t>> kept_lines, grazed;
  for (const auto& r : removed)
    (box_stands_on(box, words[r.first].word.bbox) ? kept_lines : grazed).push_back(r);
  if (kept_lines.empty() || grazed.empty()) return box;
  const float centre = 0.5f * (box.y0 + box.y1);
  pdf::Rect fitted = box;
  for (const auto& [w, g] : grazed) {
    const pdf::Rect& glyph = words[w].glyphs[g];
    const float inset = (glyph.y1 - glyph.y0) * pdf::kGlyphShrink;
    if (0.5f * (glyph.y0 + glyph.y1) > centre)
      fitted.y1 = std::min(fitted.y1, glyph.y0 + inset - kClearance);
    else
      fitted.y0 = std::max(fitted.y0, glyph.y1 - inset + kClearance);
  }
  if (!(fitted.y0 < fitted.y1)) return box;
  const std::vector<pdf::Rect> one{fitted};
  for (const auto& [w, g] : kept_lines)
    if (!pdf::glyph_removed_by(words[w].glyphs[g], one)) return box;
  return fitted;
}

std::expected<void, CommandError> fit_boxes_to_lines(const pdf::PdfDocument& doc, std::vector<RedactPage>& pages,
                                                     const std::vector<uint32_t>& ocr_pages) {
  for (RedactPage& entry : pages) {
    if (entry.rects.empty()) continue;
    if (std::find(ocr_pages.begin(), ocr_pages.end(), entry.page_number) != ocr_pages.end()) continue;
    // A page that does not load fails later with its own message.
    auto page = pdf::load_page(doc, static_cast<int32_t>(entry.page_number) - 1);
    if (!page) continue;
    auto tp = pdf::new_text_page(*page, kContentsOnly);
    if (!tp) return std::unexpected(CommandError::msg(format("text page p{}: {}", entry.page_number, tp.error().display())));
    const std::vector<pdf::GlyphWord> words = pdf::text_page_glyph_words(*tp);
    if (words.empty()) continue;
    for (Rect& r : entry.rects) {
      const pdf::Rect fitted = fit_box_to_lines(pdf::Rect{r.x, r.y, r.x + r.width, r.y + r.height}, words);
      r.y = fitted.y0;
      r.height = fitted.y1 - fitted.y0;
    }
  }
  return {};
}

}  // namespace tw
