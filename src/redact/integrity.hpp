// Proof that a redaction left everything else alone: the output opens cleanly (no
// repair, no encryption), keeps every page, and shows every word no box touched as the
// input showed it — same text, same place within a small tolerance — also the words a
// box touches without selecting them. Checked on the file
// as written, independently of the checks inside the boxes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/redact.hpp"
#include "pdfengine/text_page.hpp"
#include "redact/redact_request.hpp"

namespace tw {

// The input as the output must still show it.
struct UntouchedText {
  int32_t page_count = 0;
  // Per page (index = page number - 1): the words the boxes do not select (none of their
  // glyphs chosen by a box standing on their line), also those whose glyphs the engine
  // would take only because its glyph box reaches into a box. Scanned pages and pages
  // whose text could not be read hold none and are not compared.
  std::vector<std::vector<pdf::TextWord>> words;
  // Per page: the glyph runs the boxes remove with their exact advances (thousandths of
  // the font size). No text-array displacement on a run's line may equal one of them.
  std::vector<std::vector<pdf::RemovedRunWidths>> removed_widths;
  // The text the boxes remove, word by word: no string of the output may hold it.
  std::vector<std::string> removed_values;
  // Per page with boxes: the input's own text-array numbers that equal such an advance
  // (a table's column gap may equal a word by chance); the output may keep as many.
  std::vector<std::vector<float>> input_matches;
  // Per page with boxes whose text was read, from the input: its text-array numbers wide
  // enough to equal such an advance, to be matched once the page's runs are known.
  std::vector<std::optional<std::vector<pdf::TextArrayNumber>>> wide_numbers;
};

// Read from the input before anything is redacted, with the boxes as the user drew them
// (before they are fitted to the glyphs they choose). `compare_words` false keeps only the
// page count (an image-only output has no text to compare). The removed runs are not
// measured here: the redaction measures them anyway and hands them to
// `record_removed_runs`, so each page's text is read for them once.
std::expected<UntouchedText, CommandError> collect_untouched_text(const pdf::PdfDocument& doc,
                                                                  const std::vector<RedactPage>& pages,
                                                                  const std::vector<uint32_t>& ocr_pages,
                                                                  bool compare_words);

// What the input's text gives before the redaction, each page's text read once for both:
// the boxes of `pages` fitted to their lines in place (as fit_boxes_to_lines does, with
// the pages it could not part), and the untouched text against the boxes as the user drew
// them (`drawn`, as collect_untouched_text).
struct InputText {
  UntouchedText untouched;
  std::vector<uint32_t> unparted;
};
std::expected<InputText, CommandError> read_input_text(const pdf::PdfDocument& doc, std::vector<RedactPage>& pages,
                                                       const std::vector<RedactPage>& drawn,
                                                       const std::vector<uint32_t>& ocr_pages, bool compare_words);

// Records the runs the redaction of page `page_number` removes (as redact_page or
// removed_text_widths measured them on the input page): the advances that name text, and
// the input's numbers that equal one already. Nothing for a page that is not compared.
void record_removed_runs(UntouchedText& text, uint32_t page_number, std::vector<pdf::RemovedRunWidths> runs);

// The problems of the saved output; empty when it passes. Checks that it opens without
// repair and unencrypted, keeps every page, shows each untouched word, and holds no
// displacement equal to a removed run's advance.
std::vector<std::string> output_integrity_problems(const std::filesystem::path& out_path, const UntouchedText& before);

// The same check in parts, for a caller that opens the output and reads its pages itself
// (the output's words compared are its contents only). The problems of the output as a
// whole (repair, encryption, page count; `pages_match` false stops the page checks):
std::vector<std::string> output_document_problems(const pdf::PdfDocument& doc, const UntouchedText& before,
                                                  bool& pages_match);
// of the displacements that equal a removed run:
std::vector<std::string> output_width_problems(const pdf::PdfDocument& doc, const UntouchedText& before);
// of one page (0-based `index`) whose words the output shows as `after`:
std::optional<std::string> untouched_words_problem(size_t index, const std::vector<pdf::TextWord>& expected,
                                                   const std::vector<pdf::TextWord>& after);
// and of a page that cannot be read.
std::string output_page_load_problem(size_t index, std::string_view why);
std::string output_text_problem(size_t index, std::string_view why);

// How far an untouched word may move (points) before it counts as moved: the masked
// width of the glyphs removed in front of it may shift it by up to two points.
float untouched_word_tolerance(const pdf::Rect& word);

}  // namespace tw
