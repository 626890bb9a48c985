#include "redact/integrity.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/file_io.hpp"
#include "base/format.hpp"
#include "pdfengine/redact.hpp"
#include "redact/line_fit.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr size_t kNamedWords = 5;
// Annotations and form fields leave the output by design; only the page's own text counts.
const pdf::TextPageOptions kContentsOnly{0, true};
// Runs narrower than this (about two letters) name nothing; below it kerning numbers of
// the page would match by chance.
constexpr float kMinRevealingWidth = 400;
// The engine writes displacements with a few decimals; a rewritten one is at least a
// quarter point away.
constexpr float kWidthMatch = 0.5f;

// The numbers that equal, as a displacement, the advance of a run on their own line.
std::vector<float> revealing_numbers(const std::vector<pdf::TextArrayNumber>& numbers,
                                     const std::vector<pdf::RemovedRunWidths>& runs) {
  std::vector<float> out;
  for (const auto& n : numbers) {
    const bool reveals = std::any_of(runs.begin(), runs.end(), [&](const pdf::RemovedRunWidths& r) {
      return pdf::stands_on_run_line(n, r) &&
             std::any_of(r.widths.begin(), r.widths.end(), [&](float w) { return std::fabs(-n.value - w) < kWidthMatch; });
    });
    if (reveals) out.push_back(n.value);
  }
  return out;
}

// The boxes of a page ordered by their top edge, so that a word is tested only against
// the boxes whose band it meets: on a long page most words meet none and cost one search.
class BoxBands {
 public:
  explicit BoxBands(const std::vector<pdf::Rect>& boxes) {
    for (const auto& b : boxes) {
      // A box without a finite top or bottom has no place in the order: always a candidate.
      if (std::isfinite(b.y0) && std::isfinite(b.y1)) {
        sorted_.push_back(b);
        tallest_ = std::max(tallest_, b.y1 - b.y0);
      } else {
        unordered_.push_back(b);
      }
    }
    std::sort(sorted_.begin(), sorted_.end(), [](const pdf::Rect& a, const pdf::Rect& b) { return a.y0 < b.y0; });
  }

  // The boxes that may overlap `r`. A glyph inside `r` can meet no other box, so the
  // engine's rule on these alone gives the rule on all boxes. Only what surely misses is
  // left out: a comparison with a NaN keeps the box.
  const std::vector<pdf::Rect>& meeting(const pdf::Rect& r) {
    found_ = unordered_;
    // A point more than the tallest box above: rounding can never cut off a box that meets.
    const float from = r.y0 - tallest_ - 1.0f;
    auto it = sorted_.begin();
    if (!sorted_.empty() && from > sorted_.front().y0)
      it = std::lower_bound(sorted_.begin(), sorted_.end(), from, [](const pdf::Rect& b, float y) { return b.y0 < y; });
    for (; it != sorted_.end() && !(it->y0 >= r.y1); ++it)
      if (!(it->y1 <= r.y0 || it->x1 <= r.x0 || it->x0 >= r.x1)) found_.push_back(*it);
    return found_;
  }

 private:
  std::vector<pdf::Rect> sorted_;
  std::vector<pdf::Rect> unordered_;
  float tallest_ = 0;
  std::vector<pdf::Rect> found_;
};

bool near(const pdf::Rect& a, const pdf::Rect& b, float tol) {
  return std::fabs(a.x0 - b.x0) <= tol && std::fabs(a.y0 - b.y0) <= tol && std::fabs(a.x1 - b.x1) <= tol &&
         std::fabs(a.y1 - b.y1) <= tol;
}

// Whether the output still shows `w`: the same word in the same place, or a word that
// now runs into a neighbour but still holds it where it was.
bool still_shown(const pdf::TextWord& w, const std::multimap<std::string, const pdf::TextWord*>& by_text,
                 const std::vector<pdf::TextWord>& after) {
  const float tol = untouched_word_tolerance(w.bbox);
  auto [lo, hi] = by_text.equal_range(w.text);
  for (auto it = lo; it != hi; ++it)
    if (near(w.bbox, it->second->bbox, tol)) return true;
  const float cx = 0.5f * (w.bbox.x0 + w.bbox.x1);
  const float cy = 0.5f * (w.bbox.y0 + w.bbox.y1);
  for (const auto& o : after) {
    if (o.text.size() <= w.text.size() || o.text.find(w.text) == std::string::npos) continue;
    if (cx >= o.bbox.x0 - tol && cx <= o.bbox.x1 + tol && cy >= o.bbox.y0 - tol && cy <= o.bbox.y1 + tol) return true;
  }
  return false;
}

}  // namespace

float untouched_word_tolerance(const pdf::Rect&) {
  // The width masking moves the text after a removed run by two points at most, on any
  // size of type; on large type a quarter of the height would pass a word moved by a
  // whole space.
  return 2.5f;
}

namespace {

// Sizes the per-page records of `out` for a document of `count` pages.
void size_untouched(UntouchedText& out, int32_t count) {
  out.page_count = count;
  out.words.resize(static_cast<size_t>(count));
  out.removed_widths.resize(static_cast<size_t>(count));
  out.input_matches.resize(static_cast<size_t>(count));
  out.wide_numbers.resize(static_cast<size_t>(count));
}

// One page's share of the untouched text; `words` are its glyph words (contents only),
// taken over.
void collect_page(UntouchedText& out, int32_t i, const pdf::PdfPage& page, std::vector<pdf::GlyphWord>&& words,
                  const std::vector<Rect>& boxes) {
  std::vector<pdf::Rect> areas;
  for (const auto& b : boxes) areas.push_back(pdf::Rect{b.x, b.y, b.x + b.width, b.y + b.height});
  BoxBands bands(areas);
  // Every word the user did not choose is compared, also one a box touches: the
  // engine's glyph rule, not the distance to a box, says whether it may lose a glyph.
  for (auto& w : words) {
    const auto& meeting = bands.meeting(w.word.bbox);
    std::string removed = meeting.empty() ? std::string() : removed_characters(w, meeting);
    if (removed.empty())
      out.words[static_cast<size_t>(i)].push_back(std::move(w.word));
    else
      out.removed_values.push_back(std::move(removed));
  }
  if (boxes.empty()) return;
  auto& wide = out.wide_numbers[static_cast<size_t>(i)].emplace();
  if (auto numbers = pdf::text_array_numbers(page)) {
    // Only a number beyond the narrowest revealing advance can match one.
    std::erase_if(*numbers, [](const pdf::TextArrayNumber& n) { return -n.value <= kMinRevealingWidth - kWidthMatch; });
    wide = std::move(*numbers);
  }
}

bool is_ocr(const std::vector<uint32_t>& ocr_pages, uint32_t number) {
  return std::find(ocr_pages.begin(), ocr_pages.end(), number) != ocr_pages.end();
}

const std::vector<Rect>& drawn_boxes(const std::vector<RedactPage>& pages, uint32_t number) {
  static const std::vector<Rect> kNoBoxes;
  const std::vector<Rect>* boxes = &kNoBoxes;
  for (const auto& p : pages)
    if (p.page_number == number) boxes = &p.rects;
  return *boxes;
}

}  // namespace

std::expected<UntouchedText, CommandError> collect_untouched_text(const pdf::PdfDocument& doc,
                                                                  const std::vector<RedactPage>& pages,
                                                                  const std::vector<uint32_t>& ocr_pages,
                                                                  bool compare_words) {
  UntouchedText out;
  auto count = pdf::page_count(doc);
  if (!count) return std::unexpected(CommandError::msg(format("page count: {}", count.error().display())));
  out.page_count = *count;
  if (!compare_words) return out;
  size_untouched(out, *count);
  for (int32_t i = 0; i < *count; ++i) {
    const auto number = static_cast<uint32_t>(i) + 1;
    if (is_ocr(ocr_pages, number)) continue;
    auto page = pdf::load_page(doc, i);
    if (!page) continue;
    auto tp = pdf::new_text_page(*page, kContentsOnly);
    if (!tp) continue;
    collect_page(out, i, *page, pdf::text_page_glyph_words(*tp), drawn_boxes(pages, number));
  }
  return out;
}

std::expected<InputText, CommandError> read_input_text(const pdf::PdfDocument& doc, std::vector<RedactPage>& pages,
                                                       const std::vector<RedactPage>& drawn,
                                                       const std::vector<uint32_t>& ocr_pages, bool compare_words) {
  InputText out;
  auto count = pdf::page_count(doc);
  if (!count) return std::unexpected(CommandError::msg(format("page count: {}", count.error().display())));
  if (!compare_words) {
    out.untouched.page_count = *count;
    auto unparted = fit_boxes_to_lines(doc, pages, ocr_pages);
    if (!unparted) return std::unexpected(unparted.error());
    out.unparted = std::move(*unparted);
    return out;
  }
  size_untouched(out.untouched, *count);
  // The entries to fit, by page; a page outside the document is never read, as before.
  std::vector<std::vector<size_t>> to_fit(static_cast<size_t>(std::max(*count, 0)));
  for (size_t e = 0; e < pages.size(); ++e) {
    const uint32_t n = pages[e].page_number;
    if (!pages[e].rects.empty() && n >= 1 && n <= static_cast<uint32_t>(*count) && !is_ocr(ocr_pages, n))
      to_fit[n - 1].push_back(e);
  }
  std::vector<size_t> unparted_entries;
  for (int32_t i = 0; i < *count; ++i) {
    const auto number = static_cast<uint32_t>(i) + 1;
    if (is_ocr(ocr_pages, number)) continue;
    auto page = pdf::load_page(doc, i);
    if (!page) continue;  // fails later with its own message
    auto tp = pdf::new_text_page(*page, kContentsOnly);
    if (!tp) {
      if (to_fit[static_cast<size_t>(i)].empty()) continue;
      return std::unexpected(CommandError::msg(format("text page p{}: {}", number, tp.error().display())));
    }
    std::vector<pdf::GlyphWord> words = pdf::text_page_glyph_words(*tp);
    for (size_t e : to_fit[static_cast<size_t>(i)])
      if (!fit_page_boxes(pages[e], words)) unparted_entries.push_back(e);
    collect_page(out.untouched, i, *page, std::move(words), drawn_boxes(drawn, number));
  }
  // In the order of the request, as the pages are reported.
  std::sort(unparted_entries.begin(), unparted_entries.end());
  for (size_t e : unparted_entries) out.unparted.push_back(pages[e].page_number);
  return out;
}

void record_removed_runs(UntouchedText& text, uint32_t page_number, std::vector<pdf::RemovedRunWidths> runs) {
  const size_t i = static_cast<size_t>(page_number) - 1;
  if (page_number == 0 || i >= text.wide_numbers.size() || !text.wide_numbers[i]) return;
  auto& kept = text.removed_widths[i];
  kept.clear();
  for (auto& r : runs) {
    std::erase_if(r.widths, [](float w) { return w < kMinRevealingWidth; });
    if (!r.widths.empty()) kept.push_back(std::move(r));
  }
  text.input_matches[i] = kept.empty() ? std::vector<float>{} : revealing_numbers(*text.wide_numbers[i], kept);
}

std::vector<std::string> output_document_problems(const pdf::PdfDocument& doc, const UntouchedText& before,
                                                  bool& pages_match) {
  std::vector<std::string> problems;
  pages_match = false;
  if (auto r = pdf::was_repaired(doc); !r || *r) problems.push_back("output does not open cleanly (repaired on load)");
  if (auto e = pdf::is_encrypted(doc); !e || *e) problems.push_back("output is encrypted");
  auto count = pdf::page_count(doc);
  if (!count) {
    problems.push_back(format("output page count: {}", count.error().display()));
    return problems;
  }
  if (*count != before.page_count) {
    problems.push_back(format("output has {} pages, input {}", *count, before.page_count));
    return problems;
  }
  pages_match = true;
  return problems;
}

std::vector<std::string> output_width_problems(const pdf::PdfDocument& doc, const UntouchedText& before) {
  std::vector<std::string> problems;
  for (size_t i = 0; i < before.removed_widths.size(); ++i) {
    const auto& widths = before.removed_widths[i];
    if (widths.empty()) continue;
    auto page = pdf::load_page(doc, static_cast<int32_t>(i));
    if (!page) continue;  // reported with the words
    auto numbers = pdf::text_array_numbers(*page);
    if (!numbers) {
      problems.push_back(format("output page {}: content not readable: {}", i + 1, numbers.error().display()));
      continue;
    }
    std::vector<float> found = revealing_numbers(*numbers, widths);
    // The engine rewrites every number it passes on; equal within the match distance is
    // the same number.
    std::vector<float> before_run = before.input_matches[i];
    size_t revealing = 0;
    for (float n : found) {
      auto it = std::find_if(before_run.begin(), before_run.end(),
                             [&](float b) { return std::fabs(b - n) < kWidthMatch; });
      if (it != before_run.end())
        before_run.erase(it);
      else
        ++revealing;
    }
    if (revealing)
      problems.push_back(format("removed text width readable on page {}: {} displacement(s) equal a removed run", i + 1,
                                revealing));
  }
  return problems;
}

std::optional<std::string> untouched_words_problem(size_t index, const std::vector<pdf::TextWord>& expected,
                                                   const std::vector<pdf::TextWord>& after) {
  std::multimap<std::string, const pdf::TextWord*> by_text;
  for (const auto& w : after) by_text.emplace(w.text, &w);
  std::vector<std::string> missing;
  for (const auto& w : expected)
    if (!still_shown(w, by_text, after)) missing.push_back(w.text);
  if (missing.empty()) return std::nullopt;
  std::string named;
  for (size_t k = 0; k < std::min(missing.size(), kNamedWords); ++k)
    named += format("{}\"{}\"", k ? ", " : "", missing[k]);
  return format("Verifizierung fehlgeschlagen: Nicht ausgewählter Text fehlt oder ist verschoben (Seite {}: "
                "{} von {} Wörtern, {}).",
                index + 1, missing.size(), expected.size(), named);
}

std::vector<std::string> output_integrity_problems(const fs::path& out_path, const UntouchedText& before) {
  auto bytes = read_file_bytes(out_path);
  if (!bytes) return {format("read output: {}", bytes.error().display)};
  auto doc = pdf::pdf_document_from_bytes(*bytes);
  if (!doc) return {format("output does not open: {}", doc.error().display())};
  bool pages_match = false;
  std::vector<std::string> problems = output_document_problems(*doc, before, pages_match);
  if (!pages_match) return problems;
  for (auto& p : output_width_problems(*doc, before)) problems.push_back(std::move(p));
  for (size_t i = 0; i < before.words.size(); ++i) {
    const auto& expected = before.words[i];
    if (expected.empty()) continue;
    auto page = pdf::load_page(*doc, static_cast<int32_t>(i));
    if (!page) {
      problems.push_back(output_page_load_problem(i, page.error().display()));
      continue;
    }
    auto tp = pdf::new_text_page(*page, kContentsOnly);
    if (!tp) {
      problems.push_back(output_text_problem(i, tp.error().display()));
      continue;
    }
    if (auto p = untouched_words_problem(i, expected, pdf::text_page_words(*tp))) problems.push_back(std::move(*p));
  }
  return problems;
}

std::string output_page_load_problem(size_t index, std::string_view why) {
  return format("output page {} does not load: {}", index + 1, why);
}

std::string output_text_problem(size_t index, std::string_view why) {
  return format("output page {} has no readable text: {}", index + 1, why);
}

}  // namespace tw
