// Proof of the saved output: every redacted box is checked again in the file as written,
// through the text layer on ordinary pages and through the pixels on scanned pages and
// image-only outputs. A verification that is not passed has the output removed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "pdfengine/document.hpp"
#include "redact/integrity.hpp"
#include "redact/redact_request.hpp"

namespace tw {

std::set<std::string> pseudonym_token_set(const std::vector<AnonymizeMappingEntry>& mapping);

std::expected<RedactVerification, CommandError> verify_standard_output(const std::filesystem::path& out_path,
                                                                       const std::vector<RedactPage>& pages,
                                                                       const std::vector<uint32_t>& ocr_pages,
                                                                       bool anonymize, std::string_view style,
                                                                       const std::set<std::string>& tokens,
                                                                       const std::set<std::string>& watermark_words = {});

// verify_standard_output and output_integrity_problems on one opening of the output, each
// page's text read once where both read the same text; the same findings in the same order.
struct StandardProofs {
  std::expected<RedactVerification, CommandError> verification;
  std::vector<std::string> integrity;
};
StandardProofs prove_standard_output(const std::filesystem::path& out_path, const std::vector<RedactPage>& pages,
                                     const std::vector<uint32_t>& ocr_pages, bool anonymize, std::string_view style,
                                     const std::set<std::string>& tokens, const std::set<std::string>& watermark_words,
                                     const UntouchedText& before);

// The words of the watermark text. The watermark is drawn across the whole page after
// the redaction, so its words may cross a box; they show nothing the stamp does not
// already show on every page.
std::set<std::string> watermark_word_set(const std::optional<std::string>& watermark);

// Its own failures land in the record's `error`.
RedactVerification verify_redacted_output(const std::filesystem::path& out_path, const std::vector<RedactPage>& pages,
                                          bool anonymize, std::string_view style);

// Indices of the boxes of page `index` (0-based) whose pixels at 200 dpi are not
// uniform; an empty pixel rectangle fails too.
std::expected<std::vector<size_t>, CommandError> pixel_verify_page(const pdf::PdfDocument& doc, int32_t index,
                                                                   const std::vector<Rect>& boxes, float inset_cap,
                                                                   bool skip);

// The uniformity test of one box on an RGB render at 200 dpi (origin top-left).
bool pixel_box_fails(const Rect& box, float inset_cap, int32_t width, int32_t height,
                     const uint8_t* samples, size_t sample_count);

RedactVerification verification_from_error(const CommandError& error, bool has_ocr_pages);
void append_verification_error(RedactVerification& v, std::string_view message);

// Whether `word` is one of the pseudonym tokens drawn by the run (bare, or with
// punctuation around it).
bool is_token_word(std::string_view word, const std::set<std::string>& tokens);

}  // namespace tw
