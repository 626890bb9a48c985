// The one contract of the redaction engine: what a caller hands to `redact_pdf` and
// what it gets back, with the JSON form of the answer.
//
// The redact command, the job worker and the local HTTP interface each build a
// `RedactRequest`; the answer's JSON key order is fixed because the front end and the
// compliance documents read it field by field.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/decode.hpp"
#include "db/case_store.hpp"
#include "parse/parse_result.hpp"
#include "pseudonym/tokens.hpp"

namespace tw {

class ProgressSink;

struct RedactPage {
  uint32_t page_number = 0;  // 1-based
  std::vector<Rect> rects;

  bool operator==(const RedactPage&) const = default;
};

struct PageValue {
  uint32_t page_number = 0;
  std::string sensitivity_type;
  std::string text;

  bool operator==(const PageValue&) const = default;
};

// Where a residual finding stands on its page, in page units (origin top left).
struct ResidualPlace {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;

  bool operator==(const ResidualPlace&) const = default;
};

struct PageVerification {
  uint32_t page_number = 0;
  bool verified = false;
  std::vector<std::string> remaining;
  std::optional<std::string> reason;

  bool operator==(const PageVerification&) const = default;
};

struct RedactVerification {
  bool passed = false;
  bool text_layer_only = false;
  std::vector<PageVerification> details;
  std::optional<std::string> error;

  bool operator==(const RedactVerification&) const = default;
};

struct RedactResult {
  std::string out_path;
  bool output_usable = false;
  uint64_t total_redactions = 0;
  uint64_t pages_affected = 0;
  RedactVerification verification;
  uint32_t remaining_pii = 0;
  std::vector<AnonymizeMappingEntry> anonymize_mapping;
  uint64_t blackout_fallback = 0;
  std::vector<PageValue> kept_values;
  std::vector<uint32_t> residual_pages;
  std::vector<PageValue> residual_texts;
  // Beside `residual_texts`, one per entry: its place, when the re-scan could tell it;
  // written into that entry.
  std::vector<std::optional<ResidualPlace>> residual_places;
};

struct RedactRequest {
  RedactRequest(std::string in_path, std::string out_path, std::vector<RedactPage> pages,
                std::vector<uint32_t> ocr_pages, bool anonymize);

  std::string in_path;
  std::string out_path;
  std::vector<RedactPage> pages;
  std::vector<uint32_t> ocr_pages;
  bool anonymize = false;
  std::string redaction_style = "black";  // only ever set through with_redaction_style
  bool resiscan = false;
  std::optional<std::string> watermark;
  std::optional<std::string> password;
  std::vector<PageValue> kept_values;
  // Shared with cancel_work or the job registry; the run only reads it.
  std::shared_ptr<std::atomic<bool>> cancel;
  // Target of "work-progress"; none means no progress is sent.
  ProgressSink* progress = nullptr;
  // The open case connection of an anonymised export within a case; pseudonyms then
  // come from (and go into) the case.
  std::shared_ptr<db::CaseStore> case_store;
};

// "blur", "pixelate", "black" and "white" stay; every other text (another letter case
// included) becomes "black".
RedactRequest with_redaction_style(RedactRequest request, std::string_view style);

// The answer's counters: every rect counts, and every page entry with at least one rect.
uint64_t count_total_redactions(const std::vector<RedactPage>& pages);
uint64_t count_pages_affected(const std::vector<RedactPage>& pages);

void write_redact_result_json(const RedactResult& result, std::string& out);
std::string redact_result_json(const RedactResult& result);

}  // namespace tw

namespace tw::json {

template <>
struct Decode<RedactPage> {
  static void read(Reader& r, RedactPage& v);
};
template <>
struct Decode<PageValue> {
  static void read(Reader& r, PageValue& v);
};

}  // namespace tw::json
