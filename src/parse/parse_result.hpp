// The product of parsing a PDF and its one JSON form.
//
// A `ParseResult` leaves the process only as the JSON that `write_parse_result_json`
// writes (the parse_pdf answer, the detect and save_parse arguments, the cached text
// of the parse cache) and comes back through the three readers below. Boxes are in
// page space: PDF points, origin at the page's top-left corner, y downwards.
// Character offsets count Unicode scalar values of the page text.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/decode.hpp"

namespace tw {


struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  std::optional<std::string> sensitivity_type;
  std::optional<std::string> detected_text;
  // Set on the further lines of a value that runs across a line end and was split into
  // one box per line: the value has one replacement text, written in its first box.
  bool continues_value = false;

  bool operator==(const Rect&) const = default;
};

struct TextItem {
  std::string text;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  uint32_t page_number = 0;
  // [char_start, char_end) covers the word and the one separator written behind it.
  uint32_t char_start = 0;
  uint32_t char_end = 0;

  bool operator==(const TextItem&) const = default;
};

struct ParsedPage {
  uint32_t page_number = 0;
  float width = 0;
  float height = 0;
  std::string text;
  std::vector<TextItem> items;
  std::vector<Rect> image_regions;

  bool operator==(const ParsedPage&) const = default;
};

enum class LowConfidenceReason {
  SparseTextLayer,
  OcrUnreadable,
  OcrUnavailable,
};

std::string_view low_confidence_reason_text(LowConfidenceReason reason);

struct LowConfidencePage {
  uint32_t page = 0;
  LowConfidenceReason reason = LowConfidenceReason::SparseTextLayer;

  bool operator==(const LowConfidencePage&) const = default;
};

struct ParseResult {
  std::vector<ParsedPage> pages;
  uint32_t page_count = 0;
  std::vector<uint32_t> ocr_pages;
  std::vector<LowConfidencePage> low_confidence_ocr;

  bool operator==(const ParseResult&) const = default;
};

// Appends the compact JSON text of `result` to `out`. Cannot fail; non-finite floats
// become null (which the readers refuse).
void write_parse_result_json(const ParseResult& result, std::string& out);
std::string parse_result_json(const ParseResult& result);
// The same text from a result that is not needed afterwards: each page is released as
// soon as it is written, so the record and its text are never both held whole.
std::string parse_result_json(ParseResult&& result);
// The same text handed to `pieces` a page at a time, for an output that takes it as it
// is produced: only one page's text is held at once, and each page is released once written.
void stream_parse_result_json(ParseResult&& result, const std::function<void(std::string_view)>& pieces);

// One JSON text (white space around it allowed); messages end with " at line L column C".
std::expected<ParseResult, std::string> read_parse_result_json(std::string_view text);

// A JSON value (compact text of an already-parsed value) holding an array of Rect;
// messages carry no position.
std::expected<std::vector<Rect>, std::string> read_rect_value(std::string_view value_json);

// Which Rect field a key names; shared with the HTTP interface's request reader.
enum class RectField { X, Y, Width, Height, SensitivityType, DetectedText };
std::optional<RectField> rect_field_from_key(std::string_view key);

}  // namespace tw

namespace tw::json {

template <>
struct Decode<Rect> {
  static void read(Reader& r, Rect& v);
};
template <>
struct Decode<TextItem> {
  static void read(Reader& r, TextItem& v);
};
template <>
struct Decode<ParsedPage> {
  static void read(Reader& r, ParsedPage& v);
};
template <>
struct Decode<LowConfidenceReason> {
  static void read(Reader& r, LowConfidenceReason& v);
};
template <>
struct Decode<LowConfidencePage> {
  static void read(Reader& r, LowConfidencePage& v);
};
template <>
struct Decode<ParseResult> {
  static void read(Reader& r, ParseResult& v);
};

}  // namespace tw::json
