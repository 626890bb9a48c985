// Writer and readers of the parse-result JSON. The writer walks the record straight
// into the output buffer; the readers fill the records straight from the pull reader.
#include "parse/parse_result.hpp"

#include <charconv>
#include <cstring>
#include <type_traits>

#include "base/format.hpp"
#include "base/json.hpp"

namespace tw {

namespace {

constexpr std::string_view kReasonTexts[] = {"sparseTextLayer", "ocrUnreadable", "ocrUnavailable"};

void put_key(std::string& out, std::string_view key, bool first) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

void put_u32(std::string& out, uint32_t v) {
  char buf[10];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// Upper bounds of the text of one record apart from its strings: keys, punctuation, the
// comma before it and its numbers at their widest (a float at most 15 characters, an
// integer at most 10).
constexpr size_t kItemFixed = 170;
constexpr size_t kRectFixed = 130;
constexpr size_t kPageFixed = 130;

size_t opt_size(const std::optional<std::string>& s) { return s ? s->size() + 2 : 4; }

// The size of the text to come, so that the buffer grows once: strings count once plus a
// tenth for escapes; a text that escapes more only makes the buffer grow again.
size_t size_hint(const ParseResult& result) {
  size_t n = 96 + 12 * result.ocr_pages.size() + 48 * result.low_confidence_ocr.size();
  for (const ParsedPage& p : result.pages) {
    n += kPageFixed + p.text.size() + p.text.size() / 10;
    for (const TextItem& t : p.items) n += kItemFixed + t.text.size() + t.text.size() / 10;
    for (const Rect& r : p.image_regions) n += kRectFixed + opt_size(r.sensitivity_type) + opt_size(r.detected_text);
  }
  return n;
}

void put_opt_string(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    json::write_string(out, *s);
  } else {
    out.append("null");
  }
}

template <size_t N>
char* put_literal(char* p, const char (&s)[N]) {
  std::memcpy(p, s, N - 1);
  return p + N - 1;
}

char* put_u32(char* p, uint32_t v) { return std::to_chars(p, p + 10, v).ptr; }

// A record's numbers go into one stack buffer that is appended once: a parse result
// holds four floats and three integers per word, and appending piece by piece made
// the writer cost more than reading the words.
constexpr size_t kNumbersRoom = 4 * (json::kMaxFloatChars + 16) + 3 * (10 + 16) + 4;

// The members "x", "y", "width" and "height", as a rectangle and a word both begin.
char* put_box(char* p, float x, float y, float width, float height) {
  p = put_literal(p, "\"x\":");
  p = json::put_f32(p, x);
  p = put_literal(p, ",\"y\":");
  p = json::put_f32(p, y);
  p = put_literal(p, ",\"width\":");
  p = json::put_f32(p, width);
  p = put_literal(p, ",\"height\":");
  return json::put_f32(p, height);
}

void write_rect(std::string& out, const Rect& r) {
  char buf[kNumbersRoom];
  buf[0] = '{';
  char* p = put_box(buf + 1, r.x, r.y, r.width, r.height);
  out.append(buf, static_cast<size_t>(p - buf));
  put_key(out, "sensitivityType", false);
  put_opt_string(out, r.sensitivity_type);
  put_key(out, "detectedText", false);
  put_opt_string(out, r.detected_text);
  out.push_back('}');
}

void write_item(std::string& out, const TextItem& t) {
  out.append("{\"text\":");
  json::write_string(out, t.text);
  char buf[kNumbersRoom];
  buf[0] = ',';
  char* p = put_box(buf + 1, t.x, t.y, t.width, t.height);
  p = put_literal(p, ",\"pageNumber\":");
  p = put_u32(p, t.page_number);
  p = put_literal(p, ",\"charStart\":");
  p = put_u32(p, t.char_start);
  p = put_literal(p, ",\"charEnd\":");
  p = put_u32(p, t.char_end);
  *p++ = '}';
  out.append(buf, static_cast<size_t>(p - buf));
}

void write_page(std::string& out, const ParsedPage& p) {
  out.push_back('{');
  put_key(out, "pageNumber", true);
  put_u32(out, p.page_number);
  put_key(out, "width", false);
  json::write_f32(out, p.width);
  put_key(out, "height", false);
  json::write_f32(out, p.height);
  put_key(out, "text", false);
  json::write_string(out, p.text);
  put_key(out, "items", false);
  out.push_back('[');
  for (size_t i = 0; i < p.items.size(); ++i) {
    if (i) out.push_back(',');
    write_item(out, p.items[i]);
  }
  out.push_back(']');
  put_key(out, "imageRegions", false);
  out.push_back('[');
  for (size_t i = 0; i < p.image_regions.size(); ++i) {
    if (i) out.push_back(',');
    write_rect(out, p.image_regions[i]);
  }
  out.push_back(']');
  out.push_back('}');
}

}  // namespace

std::string_view low_confidence_reason_text(LowConfidenceReason reason) {
  return kReasonTexts[static_cast<size_t>(reason)];
}

namespace {

// One pass over the record; a result handed over for good gives each page up as soon as
// it is written. With `flush`, the text so far leaves after every page and the buffer
// holds one page at a time.
template <class Result>
void write_result(Result& result, std::string& out,
                  const std::function<void(std::string_view)>* flush = nullptr) {
  if (!flush) out.reserve(out.size() + size_hint(result));
  out.append("{\"pages\":[");
  for (size_t i = 0; i < result.pages.size(); ++i) {
    if (i) out.push_back(',');
    write_page(out, result.pages[i]);
    if constexpr (!std::is_const_v<Result>) result.pages[i] = ParsedPage();
    if (flush) {
      (*flush)(out);
      out.clear();
    }
  }
  out.push_back(']');
  put_key(out, "pageCount", false);
  put_u32(out, result.page_count);
  put_key(out, "ocrPages", false);
  out.push_back('[');
  for (size_t i = 0; i < result.ocr_pages.size(); ++i) {
    if (i) out.push_back(',');
    put_u32(out, result.ocr_pages[i]);
  }
  out.push_back(']');
  put_key(out, "lowConfidenceOcr", false);
  out.push_back('[');
  for (size_t i = 0; i < result.low_confidence_ocr.size(); ++i) {
    if (i) out.push_back(',');
    const LowConfidencePage& n = result.low_confidence_ocr[i];
    out.push_back('{');
    put_key(out, "page", true);
    put_u32(out, n.page);
    put_key(out, "reason", false);
    json::write_string(out, low_confidence_reason_text(n.reason));
    out.push_back('}');
  }
  out.push_back(']');
  out.push_back('}');
}

}  // namespace

void write_parse_result_json(const ParseResult& result, std::string& out) { write_result(result, out); }

std::string parse_result_json(const ParseResult& result) {
  std::string out;
  write_parse_result_json(result, out);
  return out;
}

std::string parse_result_json(ParseResult&& result) {
  std::string out;
  write_result(result, out);
  result.pages.clear();
  result.pages.shrink_to_fit();
  return out;
}

void stream_parse_result_json(ParseResult&& result, const std::function<void(std::string_view)>& pieces) {
  std::string buffer;
  write_result(result, buffer, &pieces);
  result.pages.clear();
  result.pages.shrink_to_fit();
  pieces(buffer);
}

std::expected<ParseResult, std::string> read_parse_result_json(std::string_view text) {
  return json::decode_text<ParseResult>(text);
}

std::expected<std::vector<Rect>, std::string> read_rect_value(std::string_view value_json) {
  return json::decode_value<std::vector<Rect>>(value_json);
}

std::optional<RectField> rect_field_from_key(std::string_view key) {
  if (key == "x") return RectField::X;
  if (key == "y") return RectField::Y;
  if (key == "width") return RectField::Width;
  if (key == "height") return RectField::Height;
  if (key == "sensitivityType") return RectField::SensitivityType;
  if (key == "detectedText") return RectField::DetectedText;
  return std::nullopt;
}

}  // namespace tw

namespace tw::json {

void Decode<Rect>::read(Reader& r, Rect& v) {
  static constexpr Field<Rect> kFields[] = {
      field<&Rect::x>("x"),
      field<&Rect::y>("y"),
      field<&Rect::width>("width"),
      field<&Rect::height>("height"),
      field<&Rect::sensitivity_type>("sensitivityType", Presence::Optional),
      field<&Rect::detected_text>("detectedText", Presence::Optional),
  };
  read_struct(r, v, "Rect", kFields);
}

void Decode<TextItem>::read(Reader& r, TextItem& v) {
  static constexpr Field<TextItem> kFields[] = {
      field<&TextItem::text>("text"),
      field<&TextItem::x>("x"),
      field<&TextItem::y>("y"),
      field<&TextItem::width>("width"),
      field<&TextItem::height>("height"),
      field<&TextItem::page_number>("pageNumber"),
      field<&TextItem::char_start>("charStart"),
      field<&TextItem::char_end>("charEnd"),
  };
  read_struct(r, v, "TextItem", kFields);
}

void Decode<ParsedPage>::read(Reader& r, ParsedPage& v) {
  static constexpr Field<ParsedPage> kFields[] = {
      field<&ParsedPage::page_number>("pageNumber"),
      field<&ParsedPage::width>("width"),
      field<&ParsedPage::height>("height"),
      field<&ParsedPage::text>("text"),
      field<&ParsedPage::items>("items"),
      field<&ParsedPage::image_regions>("imageRegions"),
  };
  read_struct(r, v, "ParsedPage", kFields);
}

void Decode<LowConfidenceReason>::read(Reader& r, LowConfidenceReason& v) {
  auto match = [&r](const std::string& found) {
    for (size_t i = 0; i < std::size(tw::kReasonTexts); ++i) {
      if (found == tw::kReasonTexts[i]) return static_cast<LowConfidenceReason>(i);
    }
    r.fail(format("unknown variant `{}`, expected one of `sparseTextLayer`, `ocrUnreadable`, `ocrUnavailable`", found));
  };
  Kind k = r.peek();
  if (k == Kind::String) {
    v = match(r.read_string());
    return;
  }
  if (k != Kind::Object) r.fail_invalid_type("string or map");
  // The externally tagged form {"ocrUnavailable":null}: one key whose value is null.
  r.begin_object("string or map");
  std::string key;
  if (!r.next_key(key)) r.fail("invalid value: map, expected map with a single key");
  v = match(key);
  if (!r.take_null()) r.fail_invalid_type("unit");
  if (r.next_key(key)) r.fail("invalid value: map, expected map with a single key");
}

void Decode<LowConfidencePage>::read(Reader& r, LowConfidencePage& v) {
  static constexpr Field<LowConfidencePage> kFields[] = {
      field<&LowConfidencePage::page>("page"),
      field<&LowConfidencePage::reason>("reason"),
  };
  read_struct(r, v, "LowConfidencePage", kFields);
}

void Decode<ParseResult>::read(Reader& r, ParseResult& v) {
  static constexpr Field<ParseResult> kFields[] = {
      field<&ParseResult::pages>("pages"),
      field<&ParseResult::page_count>("pageCount"),
      field<&ParseResult::ocr_pages>("ocrPages"),
      field<&ParseResult::low_confidence_ocr>("lowConfidenceOcr"),
  };
  read_struct(r, v, "ParseResult", kFields);
}

}  // namespace tw::json
