/*
 * Reopens a written redaction output and checks the requested boxes against it: by remaining words
 * on text pages, by the spread of pixel values on scanned ones. verify_standard_output makes this
 * check alone. prove_standard_output adds the comparison of untouched text with the words recorded
 * before the run and shares one load of each page between the two where it can.
 * verify_redacted_output serves image-only outputs, where a single word in the text layer fails
 * its page. Page results collect in `details`, and one failed page turns `passed` false for the
 * whole output.
 */
#include "redact/verify.hpp"

#include <algorithm>
#include <numeric>
#include <cmath>
#include <limits>

#include "base/file_io.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "pdfengine/pixmap.hpp"
#include "pdfengine/redact.hpp"
#include "pdfengine/text_page.hpp"
#include "pdfengine_bridge/open_pdf.hpp"
#include "redact/integrity.hpp"
#include "redact/raster_io.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// PDF units are 1/72 inch, so pages are rendered at 200 dots per inch: a box 72 units wide covers
// 200 pixels.
constexpr float kVerifyScale = 200.0f / 72.0f;
// The integrity check compares the page's own text: annotations leave the output by design.
const pdf::TextPageOptions kContentsOnly{0, true};

// Converting a float outside the int32 range is undefined in C++, so NaN becomes 0 and values too
// large or too small stop at the limits.
int32_t round_saturate(float v) {
  if (std::isnan(v)) return 0;
  float r = std::round(v);  // halves away from zero
  // As a float this literal is 2147483648, the first value that no longer fits.
  if (r >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

// These styles can leave varied shades inside a box, which the pixel check would take for
// surviving content; callers use this to skip it.
bool style_is_effect(std::string_view style) { return style == "pixelate" || style == "blur"; }

// The index is the box's zero-based place in the page's list: the first box is "rect#0".
std::string rect_label(size_t index) { return format("rect#{}", index); }

// A withheld output must say why: the record's details alone name no reason a reader
// of the answer sees.
void note_failed_pages(RedactVerification& v) {
  // The reasons are matched as exact strings, so they have to stay equal to those set by
  // text_page_verification and pixel_page_verification. Failures on pages 2 and 5 give "2, 5".
  std::string text, pixels;
  for (const auto& d : v.details) {
    if (d.reason == "text_remain") text += format("{}{}", text.empty() ? "" : ", ", d.page_number);
    if (d.reason == "pixel_glyph_survives") pixels += format("{}{}", pixels.empty() ? "" : ", ", d.page_number);
  }
  if (!text.empty())
    append_verification_error(v, format("Verifizierung fehlgeschlagen: Unter einer Schwärzung ist noch Text lesbar (Seite {}).", text));
  if (!pixels.empty())
    append_verification_error(
        v, format("Verifizierung fehlgeschlagen: Unter einer Schwärzung sind noch Bildinhalte sichtbar (Seite {}).", pixels));
}

CommandError verify_load_error(uint32_t p, const pdf::BindingError& e) {
  return CommandError::msg(format("verify load p{}: {}", p, e.display()));
}

CommandError verify_text_error(uint32_t p, const pdf::BindingError& e) {
  return CommandError::msg(format("text page p{}: {}", p, e.display()));
}

// The check of one text page's boxes against the words the output still shows there.
PageVerification text_page_verification(const RedactPage& entry, const std::vector<pdf::GlyphWord>& words,
                                        bool anonymize, const std::set<std::string>& tokens,
                                        const std::set<std::string>& watermark_words) {
  PageVerification pv;
  pv.page_number = entry.page_number;
  std::vector<pdf::Rect> areas;
  areas.reserve(entry.rects.size());
  // The engine's glyph rule takes corners, the request gives a corner and a size.
  for (const auto& b : entry.rects) areas.push_back({b.x, b.y, b.x + b.width, b.y + b.height});
  for (const auto& gw : words) {
    const auto& w = gw.word;
    // Pseudonyms stand inside the boxes on purpose, in place of the removed text.
    if (anonymize && !tokens.empty() && is_token_word(w.text, tokens)) continue;
    // The watermark may cross a box; its words are skipped by exact match, wherever on the page
    // they stand.
    if (watermark_words.count(w.text)) continue;
    bool touched = false;
    for (const auto& b : entry.rects) {
      // A cheap first test with one unit of slack per side: for a box at x = 10 of width 50, a
      // word must end right of 11 and begin left of 59. The costlier glyph test runs just for
      // words that pass it.
      if (w.bbox.x1 > b.x + 1 && b.x + b.width - 1 > w.bbox.x0 && w.bbox.y1 > b.y + 1 && b.y + b.height - 1 > w.bbox.y0) {
        touched = true;
        break;
      }
    }
    // A word counts only when a box reaches one of its glyphs as far as the engine's own
    // glyph rule: the rule shrinks each glyph along both axes, so a box that grazes the
    // next line (beside it on a rotated page, below it otherwise) is judged alike.
    if (touched && std::any_of(gw.glyphs.begin(), gw.glyphs.end(),
                               [&](const pdf::Rect& g) { return pdf::glyph_removed_by(g, areas); }))
      pv.remaining.push_back(w.text);
  }
  pv.verified = pv.remaining.empty();
  if (!pv.verified) pv.reason = "text_remain";
  return pv;
}

// The boxes whose pixels still show something; a page that cannot be checked at all
// fails every box (the cause goes to the log under `what`).
std::vector<size_t> boxes_failing_pixels(const pdf::PdfDocument& doc, const RedactPage& entry, float inset_cap,
                                         bool skip_pixels, std::string_view what) {
  // Page numbers count from 1, the engine's page index from 0.
  auto failed =
      pixel_verify_page(doc, static_cast<int32_t>(entry.page_number) - 1, entry.rects, inset_cap, skip_pixels);
  if (failed) return std::move(*failed);
  log::write_stderr(format("{} p{} error: {}", what, entry.page_number, failed.error().message()));
  // Without a rendering nothing is proven, so the indices 0, 1, 2 and so on of all boxes are
  // returned as failed.
  std::vector<size_t> all(entry.rects.size());
  std::iota(all.begin(), all.end(), size_t{0});
  return all;
}

// The check of one scanned page's boxes through its pixels.
PageVerification pixel_page_verification(const pdf::PdfDocument& doc, const RedactPage& entry, bool skip_pixels) {
  const uint32_t p = entry.page_number;
  PageVerification pv;
  pv.page_number = p;
  // A cap of 0 means no inset: the box is measured right up to its edges.
  const std::vector<size_t> bad = boxes_failing_pixels(doc, entry, 0.0f, skip_pixels, "pixel-verify");
  for (size_t j : bad) pv.remaining.push_back(rect_label(j));
  pv.verified = bad.empty();
  pv.reason = bad.empty() ? "pixel_verified" : "pixel_glyph_survives";
  return pv;
}

// The same, reading the page's text (the whole page) first.
std::expected<PageVerification, CommandError> read_text_page_verification(const pdf::PdfDocument& doc,
                                                                          const RedactPage& entry, bool anonymize,
                                                                          const std::set<std::string>& tokens,
                                                                          const std::set<std::string>& watermark_words) {
  const uint32_t p = entry.page_number;
  auto page = pdf::load_page(doc, static_cast<int32_t>(p) - 1);
  // Unlike the pixel check, which turns an error into failed boxes, an unreadable text page is
  // passed up as an error.
  if (!page) return std::unexpected(verify_load_error(p, page.error()));
  auto tp = pdf::new_text_page(*page);
  if (!tp) return std::unexpected(verify_text_error(p, tp.error()));
  return text_page_verification(entry, pdf::text_page_glyph_words(*tp), anonymize, tokens, watermark_words);
}

bool is_ocr_entry(const std::vector<uint32_t>& ocr_pages, uint32_t p) {
  return std::find(ocr_pages.begin(), ocr_pages.end(), p) != ocr_pages.end();
}

}  // namespace

std::set<std::string> pseudonym_token_set(const std::vector<AnonymizeMappingEntry>& mapping) {
  std::set<std::string> out;
  for (const auto& e : mapping) out.insert(e.token);
  return out;
}

std::set<std::string> watermark_word_set(const std::optional<std::string>& watermark) {
  std::set<std::string> out;
  if (!watermark) return out;
  // Page text is compared word by word, so the watermark is split the same way: "Nur Kopie" gives
  // two entries.
  for (auto w : text::split_white_space(*watermark)) out.emplace(w);
  return out;
}

// Page words can carry punctuation around a token, so both sides are compared without brackets:
// "([PERSON_1])," splits into "(", "PERSON_1" and "),", and the middle piece matches the token
// "[PERSON_1]". Pieces must match whole, so "PERSON_12" does not.
bool is_token_word(std::string_view word, const std::set<std::string>& tokens) {
  std::set<std::string_view> reduced;
  for (const auto& t : tokens) {
    std::string_view r = t;
    while (!r.empty() && r.front() == '[') r.remove_prefix(1);
    while (!r.empty() && r.back() == ']') r.remove_suffix(1);
    // The views point into `tokens`, which outlives this set. A token made of brackets alone
    // becomes empty and matches nothing, since empty pieces are skipped below.
    reduced.insert(r);
  }
  size_t start = 0;
  // The loop runs one step past the last character to close the final piece.
  for (size_t i = 0; i <= word.size(); ++i) {
    if (i == word.size() || word[i] == '[' || word[i] == ']') {
      if (i > start && reduced.count(word.substr(start, i - start))) return true;
      start = i + 1;
    }
  }
  return false;
}

bool pixel_box_fails(const Rect& box, float inset_cap, int32_t width, int32_t height, const uint8_t* samples,
                     size_t sample_count) {
  const float k = kVerifyScale;
  const float fifth = 0.2f;
  // At most a fifth of the shorter side is cut from each edge, so a small box keeps an inner area:
  // a cap of 1.5 on a box of 100 by 5 gives 1.0. A negative cap counts as 0.
  float inset = std::min({std::max(inset_cap, 0.0f), std::max(fifth * box.width, 0.0f), std::max(fifth * box.height, 0.0f)});
  int64_t px0 = round_saturate((box.x + inset) * k);
  int64_t py0 = round_saturate((box.y + inset) * k);
  int64_t px1 = round_saturate((box.x + box.width - inset) * k);
  int64_t py1 = round_saturate((box.y + box.height - inset) * k);
  // A box reaching over the page edge is judged by the part on the page.
  px0 = std::clamp<int64_t>(px0, 0, width);
  px1 = std::clamp<int64_t>(px1, 0, width);
  py0 = std::clamp<int64_t>(py0, 0, height);
  py1 = std::clamp<int64_t>(py1, 0, height);
  // No pixels means no proof, so an empty or off-page box fails; so does one without samples
  // further down.
  if (px1 <= px0 || py1 <= py0) return true;
  double n = 0, s = 0, q = 0;
  for (int64_t y = py0; y < py1; ++y) {
    for (int64_t x = px0; x < px1; ++x) {
      // Samples are three bytes per pixel, row after row without padding. Pixels past the end of
      // the buffer are left out of the count.
      size_t at = static_cast<size_t>((y * width + x) * 3);
      if (at + 3 > sample_count) continue;
      for (size_t c = 0; c < 3; ++c) {
        double v = samples[at + c];
        n += 1;
        s += v;
        q += v * v;
      }
    }
  }
  if (n == 0) return true;
  double mean = s / n;
  // Rounding can push the variance slightly below zero, which the square root would turn into NaN.
  double deviation = std::sqrt(std::max(q / n - mean * mean, 0.0));
  // The three channels share one mean. Solid black has a deviation of 0 and passes; samples split
  // evenly between 0 and 10 give exactly 5 and fail. A flat colour with unequal channels has a
  // spread too.
  return deviation >= 5.0;
}

std::expected<std::vector<size_t>, CommandError> pixel_verify_page(const pdf::PdfDocument& doc, int32_t index,
                                                                   const std::vector<Rect>& boxes, float inset_cap,
                                                                   bool skip) {
  // An empty list reads as "no box failed" to the callers.
  if (skip) return std::vector<size_t>{};
  auto page = pdf::load_page(doc, index);
  if (!page)
    return std::unexpected(CommandError::msg(format("pixel-verify load p{}: {}", index + 1, page.error().display())));
  // The scale must be the one pixel_box_fails multiplies by, or the boxes would land on the wrong
  // pixels. One rendering serves all boxes of the page.
  auto pix = pdf::page_to_pixmap(*page, pdf::Matrix::scale(kVerifyScale), pdf::Colorspace::device_rgb());
  if (!pix)
    return std::unexpected(CommandError::msg(format("pixel-verify rasterize p{}: {}", index + 1, pix.error().display())));
  const RgbRaster render = rgb_raster_of(*pix);
  std::vector<size_t> failed;
  for (size_t j = 0; j < boxes.size(); ++j) {
    if (pixel_box_fails(boxes[j], inset_cap, render.width, render.height, render.samples.data(), render.samples.size()))
      failed.push_back(j);
  }
  return failed;
}

std::expected<RedactVerification, CommandError> verify_standard_output(const fs::path& out_path,
                                                                       const std::vector<RedactPage>& pages,
                                                                       const std::vector<uint32_t>& ocr_pages,
                                                                       bool anonymize, std::string_view style,
                                                                       const std::set<std::string>& tokens,
                                                                       const std::set<std::string>& watermark_words) {
  auto bytes = read_file_bytes(out_path);
  if (!bytes) return std::unexpected(CommandError::msg(format("read output: {}", bytes.error().display)));
  auto opened = pdf::pdf_document_from_bytes(*bytes);
  if (!opened) return std::unexpected(pdf::classify_pdf_open_error(opened.error(), "PDF prüfen"));
  const pdf::PdfDocument& doc = *opened;

  RedactVerification v;
  v.passed = true;
  // Anonymizing turns the pixel check back on even when the style is an effect.
  const bool skip_pixels = !anonymize && style_is_effect(style);
  for (const auto& entry : pages) {
    auto pv = is_ocr_entry(ocr_pages, entry.page_number)
                  ? pixel_page_verification(doc, entry, skip_pixels)
                  : read_text_page_verification(doc, entry, anonymize, tokens, watermark_words);
    // An error on a text page ends the run and drops the results gathered so far.
    if (!pv) return std::unexpected(std::move(pv.error()));
    if (!pv->verified) v.passed = false;
    v.details.push_back(std::move(*pv));
  }
  note_failed_pages(v);
  return v;
}

StandardProofs prove_standard_output(const fs::path& out_path, const std::vector<RedactPage>& pages,
                                     const std::vector<uint32_t>& ocr_pages, bool anonymize, std::string_view style,
                                     const std::set<std::string>& tokens, const std::set<std::string>& watermark_words,
                                     const UntouchedText& before) {
  StandardProofs out{RedactVerification{}, {}};
  auto bytes = read_file_bytes(out_path);
  if (!bytes) {
    // With no readable output both proofs fail, each carrying the cause in its own form.
    const std::string message = format("read output: {}", bytes.error().display);
    out.verification = std::unexpected(CommandError::msg(message));
    out.integrity = {message};
    return out;
  }
  auto opened = pdf::pdf_document_from_bytes(*bytes);
  if (!opened) {
    out.verification = std::unexpected(pdf::classify_pdf_open_error(opened.error(), "PDF prüfen"));
    out.integrity = {format("output does not open: {}", opened.error().display())};
    return out;
  }
  const pdf::PdfDocument& doc = *opened;
  const pdf::PageTreeMap page_map(doc);
  bool pages_match = false;
  out.integrity = output_document_problems(doc, before, pages_match);
  // Widths are compared page against page, which needs the page lists to line up first.
  if (pages_match)
    for (auto& p : output_width_problems(doc, before)) out.integrity.push_back(std::move(p));

  // Page by page, each page's text read once where both checks need the same: the
  // verification reads the whole page, the integrity check its content alone, which is the
  // same text on a page without annotations and form fields.
  auto count = pdf::page_count(doc);
  // A failed count leaves the loop below with no pages; the last loop then reads each text page by
  // itself.
  const int32_t n = count ? *count : 0;
  std::vector<std::vector<size_t>> entries_of(static_cast<size_t>(std::max(n, 0)));
  for (size_t e = 0; e < pages.size(); ++e) {
    const uint32_t p = pages[e].page_number;
    // Scanned pages and numbers outside the document are left out here. The last loop handles
    // both, and loading a page that does not exist is reported there.
    if (!is_ocr_entry(ocr_pages, p) && p >= 1 && p <= static_cast<uint32_t>(n)) entries_of[p - 1].push_back(e);
  }
  // An empty slot means not checked yet, as opposed to a stored error.
  std::vector<std::optional<std::expected<PageVerification, CommandError>>> checked(pages.size());
  for (int32_t i = 0; i < n; ++i) {
    const auto& entries = entries_of[static_cast<size_t>(i)];
    const auto at = static_cast<size_t>(i);
    // Null when there is nothing to compare: the page lists differ, or no words were recorded for
    // this page.
    const std::vector<pdf::TextWord>* expected =
        pages_match && at < before.words.size() && !before.words[at].empty() ? &before.words[at] : nullptr;
    if (entries.empty() && !expected) continue;
    const auto number = static_cast<uint32_t>(i) + 1;
    auto page = pdf::load_page(doc, i);
    if (!page) {
      for (size_t e : entries) checked[e] = std::unexpected(verify_load_error(number, page.error()));
      if (expected) out.integrity.push_back(output_page_load_problem(at, page.error().display()));
      continue;
    }
    std::optional<std::vector<pdf::GlyphWord>> words;
    if (!entries.empty()) {
      auto tp = pdf::new_text_page(*page);
      if (!tp) {
        // This error belongs to the box check; the comparison below still makes its own attempt
        // with the contents-only options.
        for (size_t e : entries) checked[e] = std::unexpected(verify_text_error(number, tp.error()));
      } else {
        words = pdf::text_page_glyph_words(*tp);
        for (size_t e : entries)
          checked[e] = text_page_verification(pages[e], *words, anonymize, tokens, watermark_words);
      }
    }
    if (!expected) continue;
    const auto annotated = pdf::page_has_annotations(*page);
    std::vector<pdf::TextWord> after;
    // The words are reused only when the page is known to have no annotations; a failed query
    // leads to a separate read. They are moved out, so this has to stay after the box check that
    // uses them.
    if (words && annotated && !*annotated) {
      after.reserve(words->size());
      for (auto& gw : *words) after.push_back(std::move(gw.word));
    } else {
      auto tp = pdf::new_text_page(*page, kContentsOnly);
      if (!tp) {
        out.integrity.push_back(output_text_problem(at, tp.error().display()));
        continue;
      }
      after = pdf::text_page_words(*tp);
    }
    if (auto problem = untouched_words_problem(at, *expected, after)) out.integrity.push_back(std::move(*problem));
  }

  // In the order of the request; the first text page that cannot be read ends it.
  RedactVerification v;
  v.passed = true;
  const bool skip_pixels = !anonymize && style_is_effect(style);
  for (size_t e = 0; e < pages.size(); ++e) {
    // Each slot is read once, so its result can be moved out. Scanned pages are checked through
    // pixels here, not in the page loop.
    std::expected<PageVerification, CommandError> pv =
        is_ocr_entry(ocr_pages, pages[e].page_number) ? pixel_page_verification(doc, pages[e], skip_pixels)
        : checked[e] ? std::move(*checked[e])
                     : read_text_page_verification(doc, pages[e], anonymize, tokens, watermark_words);
    if (!pv) {
      // The integrity findings collected above are still returned alongside the error.
      out.verification = std::unexpected(std::move(pv.error()));
      return out;
    }
    if (!pv->verified) v.passed = false;
    v.details.push_back(std::move(*pv));
  }
  note_failed_pages(v);
  out.verification = std::move(v);
  return out;
}

RedactVerification verify_redacted_output(const fs::path& out_path, const std::vector<RedactPage>& pages,
                                          bool anonymize, std::string_view style) {
  RedactVerification v;
  auto bytes = read_file_bytes(out_path);
  if (!bytes) {
    v.error = format("read output: {}", bytes.error().display);
    return v;
  }
  auto opened = pdf::pdf_document_from_bytes(*bytes);
  if (!opened) {
    v.error = format("open output: {}", opened.error().display());
    return v;
  }
  const pdf::PdfDocument& doc = *opened;
  v.passed = true;
  // Anonymizing needs no part in this test, since those pages leave the loop before the pixel
  // check.
  const bool skip_pixels = style_is_effect(style);
  for (const auto& entry : pages) {
    const uint32_t p = entry.page_number;
    PageVerification pv;
    pv.page_number = p;
    size_t words = 0;
    {
      auto page = pdf::load_page(doc, static_cast<int32_t>(p) - 1);
      std::optional<std::string> err;
      if (!page) {
        err = page.error().display();
      } else if (auto tp = pdf::new_text_page(*page); !tp) {
        err = tp.error().display();
      } else {
        // Words are counted over the whole page, not just under the boxes.
        words = pdf::text_page_words(*tp).size();
      }
      if (err) {
        // An unreadable page is recorded as failed and the remaining pages are still checked.
        log::write_stderr(format("image-only verify p{} error: {}", p, *err));
        pv.reason = "image_only_verification_error";
        v.passed = false;
        v.details.push_back(std::move(pv));
        continue;
      }
    }
    // With anonymizing the boxes are not examined, so the page stays unverified whatever its word
    // count.
    if (anonymize) {
      if (words > 0) pv.remaining.push_back(format("{} text-layer words", words));
      pv.reason = "resiscan_anonymize_not_independently_verified";
      v.passed = false;
      v.details.push_back(std::move(pv));
      continue;
    }
    // Up to 1.5 units, about 4 pixels at the rendering scale, are ignored along each edge of a
    // box.
    const std::vector<size_t> bad = boxes_failing_pixels(doc, entry, 1.5f, skip_pixels, "resiscan pixel-verify");
    // Surviving text outranks failed pixels: the reason names the text, and the failed boxes are
    // not listed.
    if (words > 0) {
      pv.remaining.push_back(format("{} text-layer words", words));
      pv.reason = "text_layer_survives";
    } else if (!bad.empty()) {
      for (size_t j : bad) pv.remaining.push_back(rect_label(j));
      pv.reason = "resiscan_pixel_glyph_survives";
    } else {
      pv.reason = "no_text_layer_and_pixel_verified";
    }
    pv.verified = words == 0 && bad.empty();
    if (!pv.verified) v.passed = false;
    v.details.push_back(std::move(pv));
  }
  return v;
}

RedactVerification verification_from_error(const CommandError& error, bool has_ocr_pages) {
  RedactVerification v;
  v.passed = false;
  v.text_layer_only = has_ocr_pages;
  v.error = error.message();
  return v;
}

// Earlier messages are kept: "a" followed by "b" reads "a; b". Adding a message also marks the
// output as failed.
void append_verification_error(RedactVerification& v, std::string_view message) {
  v.passed = false;
  if (!v.error)
    v.error = std::string(message);
  else
    *v.error += format("; {}", message);
}

}  // namespace tw
