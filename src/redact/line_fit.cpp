#include "redact/line_fit.hpp"

#include <algorithm>
#include <cmath>

#include "base/format.hpp"
#include "base/text.hpp"
#include "pdfengine/redact.hpp"

namespace tw {
namespace {

// How far a trimmed edge stays off the shrunk glyph box it must (or must still) meet,
// for a glyph `extent` points across: the engine builds its boxes along another path in
// single precision, a few tenths of a point apart from ours on giant turned letters.
float clearance(float extent) { return 0.05f + 0.01f * std::fabs(extent); }

// Annotations and form fields are not redacted by the engine; only the page's own text.
const pdf::TextPageOptions kContentsOnly{0, true};

// Whether glyph `g` of `word` is chosen by `standing` (the boxes that stand on its line).
bool glyph_chosen(const pdf::GlyphWord& word, size_t g, const std::vector<pdf::Rect>& standing) {
  if (g < word.cells.size()) return pdf::glyph_cell_meets(word.cells[g], standing);
  return pdf::glyph_removed_by(word.glyphs[g], standing);
}

// The glyphs of `words` the box removes by the engine's rule, as (word, glyph)
// positions, parted into those the box chooses and those it only reaches.
struct Reach {
  std::vector<std::pair<size_t, size_t>> chosen, reached;
};

Reach reach_of(const pdf::Rect& box, const std::vector<pdf::GlyphWord>& words) {
  Reach out;
  const std::vector<pdf::Rect> one{box};
  for (size_t i = 0; i < words.size(); ++i) {
    const pdf::Rect& wb = words[i].word.bbox;
    if (wb.x1 <= box.x0 || wb.x0 >= box.x1 || wb.y1 <= box.y0 || wb.y0 >= box.y1) continue;
    const bool stands = box_stands_on(box, wb);
    for (size_t g = 0; g < words[i].glyphs.size(); ++g) {
      if (!pdf::glyph_removed_by(words[i].glyphs[g], one)) continue;
      (stands && glyph_chosen(words[i], g, one) ? out.chosen : out.reached).emplace_back(i, g);
    }
  }
  return out;
}

float area(const pdf::Rect& r) { return (r.x1 - r.x0) * (r.y1 - r.y0); }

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
    if (glyph_chosen(word, g, standing)) out += chars[g];
  return text::to_utf8(out);
}

std::optional<pdf::Rect> fit_box_to_lines(const pdf::Rect& box, const std::vector<pdf::GlyphWord>& words) {
  const Reach reach = reach_of(box, words);
  // A box that chooses no glyph is no text box: whatever it covers besides stays covered.
  if (reach.chosen.empty() || reach.reached.empty()) return box;
  const std::vector<pdf::GlyphWord>& w = words;
  // Every chosen glyph still meets the box by more than its clearance.
  auto keeps_chosen = [&](const pdf::Rect& r) {
    return std::all_of(reach.chosen.begin(), reach.chosen.end(), [&](const auto& c) {
      const pdf::Rect& g = w[c.first].glyphs[c.second];
      const float cx = clearance(g.x1 - g.x0), cy = clearance(g.y1 - g.y0);
      const pdf::Rect inner{r.x0 + cx, r.y0 + cy, r.x1 - cx, r.y1 - cy};
      return inner.x0 < inner.x1 && inner.y0 < inner.y1 && pdf::glyph_removed_by(g, {inner});
    });
  };
  pdf::Rect fitted = box;
  for (const auto& [i, g] : reach.reached) {
    const pdf::Rect& glyph = w[i].glyphs[g];
    if (!pdf::glyph_removed_by(glyph, {fitted})) continue;  // an earlier cut cleared it
    // The engine's shrunk box of the glyph; the box must end short of one of its sides.
    const float w_g = glyph.x1 - glyph.x0, h_g = glyph.y1 - glyph.y0;
    const float dx = w_g * pdf::kGlyphShrink - clearance(w_g), dy = h_g * pdf::kGlyphShrink - clearance(h_g);
    pdf::Rect cuts[4] = {fitted, fitted, fitted, fitted};
    cuts[0].y1 = std::min(fitted.y1, glyph.y0 + dy);  // above it
    cuts[1].y0 = std::max(fitted.y0, glyph.y1 - dy);  // below it
    cuts[2].x1 = std::min(fitted.x1, glyph.x0 + dx);  // before it
    cuts[3].x0 = std::max(fitted.x0, glyph.x1 - dx);  // after it
    // Of the cuts that still remove every chosen glyph, the one that keeps most of the box.
    const pdf::Rect* best = nullptr;
    for (const auto& c : cuts)
      if (keeps_chosen(c) && (!best || area(c) > area(*best))) best = &c;
    if (!best) return std::nullopt;
    fitted = *best;
  }
  return fitted;
}

std::expected<std::vector<uint32_t>, CommandError> fit_boxes_to_lines(const pdf::PdfDocument& doc,
                                                                      std::vector<RedactPage>& pages,
                                                                      const std::vector<uint32_t>& ocr_pages) {
  std::vector<uint32_t> unparted;
  for (RedactPage& entry : pages) {
    if (entry.rects.empty()) continue;
    if (std::find(ocr_pages.begin(), ocr_pages.end(), entry.page_number) != ocr_pages.end()) continue;
    // A page that does not load fails later with its own message.
    auto page = pdf::load_page(doc, static_cast<int32_t>(entry.page_number) - 1);
    if (!page) continue;
    auto tp = pdf::new_text_page(*page, kContentsOnly);
    if (!tp) return std::unexpected(CommandError::msg(format("text page p{}: {}", entry.page_number, tp.error().display())));
    if (!fit_page_boxes(entry, pdf::text_page_glyph_words(*tp))) unparted.push_back(entry.page_number);
  }
  return unparted;
}

bool fit_page_boxes(RedactPage& entry, const std::vector<pdf::GlyphWord>& words) {
  if (words.empty()) return true;
  bool parted = true;
  for (Rect& r : entry.rects) {
    const auto fitted = fit_box_to_lines(pdf::Rect{r.x, r.y, r.x + r.width, r.y + r.height}, words);
    if (!fitted) {
      parted = false;
      continue;
    }
    r.x = fitted->x0;
    r.y = fitted->y0;
    r.width = fitted->x1 - fitted->x0;
    r.height = fitted->y1 - fitted->y0;
  }
  return parted;
}

std::string unparted_boxes_message(uint32_t page_number) {
  return format(
      "Verifizierung fehlgeschlagen: Eine Schwärzung lässt sich nicht von nicht ausgewähltem Text trennen; er würde "
      "mit entfernt (Seite {}).",
      page_number);
}

}  // namespace tw
