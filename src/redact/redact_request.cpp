/*
 * Prepares redaction requests, counts their boxes and converts the data around a run to and from
 * JSON. The answer is built in one pass by a single writer that is handed down to the helpers.
 * Each helper emits one complete value, so its caller must have written the key or opened the
 * array just before. Reading goes through the field tables at the end.
 */
#include "redact/redact_request.hpp"

#include "base/json.hpp"

namespace tw {

RedactRequest::RedactRequest(std::string in_path_, std::string out_path_, std::vector<RedactPage> pages_,
                             std::vector<uint32_t> ocr_pages_, bool anonymize_)
    : in_path(std::move(in_path_)),
      out_path(std::move(out_path_)),
      pages(std::move(pages_)),
      ocr_pages(std::move(ocr_pages_)),
      anonymize(anonymize_) {}

RedactRequest with_redaction_style(RedactRequest request, std::string_view style) {
  if (style == "blur" || style == "pixelate" || style == "black" || style == "white") {
    request.redaction_style = std::string(style);
  } else {
    // The run compares this text literally: "black" fills the boxes, "blur" and "pixelate" draw
    // overlays. An unknown text would match none of them and leave the boxes bare, so it falls
    // back to the filled form.
    request.redaction_style = "black";
  }
  return request;
}

uint64_t count_total_redactions(const std::vector<RedactPage>& pages) {
  uint64_t n = 0;
  for (const auto& p : pages) n += p.rects.size();
  return n;
}

uint64_t count_pages_affected(const std::vector<RedactPage>& pages) {
  uint64_t n = 0;
  // Counts entries, not distinct page numbers: two entries for page 4 with boxes count as 2, an
  // entry without boxes as 0.
  for (const auto& p : pages) n += p.rects.empty() ? 0 : 1;
  return n;
}

namespace {

// The keys are those Decode<PageValue> reads below; rename them in both places or written values
// can no longer be read back.
void write_page_value(json::Writer& w, const PageValue& v) {
  w.begin_object()
      .key("pageNumber")
      .u64(v.page_number)
      .key("sensitivityType")
      .string(v.sensitivity_type)
      .key("text")
      .string(v.text)
      .end_object();
}

// A residual entry is a page value, followed by its place when one is known.
void write_residual_values(json::Writer& w, const std::vector<PageValue>& values,
                           const std::vector<std::optional<ResidualPlace>>& places) {
  w.begin_array();
  for (size_t i = 0; i < values.size(); ++i) {
    const PageValue& v = values[i];
    // Repeats the keys of write_page_value because that helper closes its object, and the
    // coordinates still have to go into this one.
    w.begin_object().key("pageNumber").u64(v.page_number).key("sensitivityType").string(v.sensitivity_type);
    w.key("text").string(v.text);
    // Places pair with values by index, and the list may be shorter. With three values and places
    // {A, none}, only the first entry gets coordinates; the other two omit those four keys.
    if (i < places.size() && places[i]) {
      const ResidualPlace& p = *places[i];
      w.key("x").f32(p.x).key("y").f32(p.y).key("width").f32(p.width).key("height").f32(p.height);
    }
    w.end_object();
  }
  w.end_array();
}

void write_page_values(json::Writer& w, const std::vector<PageValue>& values) {
  w.begin_array();
  for (const auto& v : values) write_page_value(w, v);
  w.end_array();
}

void write_verification(json::Writer& w, const RedactVerification& v) {
  w.begin_object().key("passed").boolean(v.passed).key("textLayerOnly").boolean(v.text_layer_only);
  w.key("details").begin_array();
  for (const auto& d : v.details) {
    w.begin_object().key("pageNumber").u64(d.page_number).key("verified").boolean(d.verified);
    w.key("remaining").begin_array();
    for (const auto& r : d.remaining) w.string(r);
    w.end_array();
    w.key("reason").opt_string(d.reason).end_object();
  }
  w.end_array();
  w.key("error").opt_string(v.error).end_object();
}

}  // namespace

void write_redact_result_json(const RedactResult& r, std::string& out) {
  json::Writer w;
  w.begin_object()
      .key("outPath")
      .string(r.out_path)
      .key("outputUsable")
      .boolean(r.output_usable)
      .key("totalRedactions")
      .u64(r.total_redactions)
      .key("pagesAffected")
      .u64(r.pages_affected);
  w.key("verification");
  write_verification(w, r.verification);
  w.key("remainingPii").u64(r.remaining_pii);
  w.key("anonymizeMapping").begin_array();
  // Each entry carries the original text beside its token, so this JSON holds removed values in
  // clear. The run empties the mapping when the copy is not usable.
  for (const auto& e : r.anonymize_mapping) {
    w.begin_object()
        .key("token")
        .string(e.token)
        .key("sensitivityType")
        .string(e.sensitivity_type)
        .key("original")
        .string(e.original)
        .end_object();
  }
  w.end_array();
  w.key("blackoutFallback").u64(r.blackout_fallback);
  w.key("keptValues");
  write_page_values(w, r.kept_values);
  w.key("residualPages").begin_array();
  for (auto p : r.residual_pages) w.u64(p);
  w.end_array();
  w.key("residualTexts");
  write_residual_values(w, r.residual_texts, r.residual_places);
  w.end_object();
  // Appends, so text already in the caller's string stays in front of the answer.
  out += w.str();
}

std::string redact_result_json(const RedactResult& result) {
  std::string out;
  write_redact_result_json(result, out);
  return out;
}

}  // namespace tw

namespace tw::json {

void Decode<RedactPage>::read(Reader& r, RedactPage& v) {
  static constexpr Field<RedactPage> kFields[] = {
      field<&RedactPage::page_number>("pageNumber"),
      field<&RedactPage::rects>("rects"),
  };
  read_struct(r, v, "RedactPage", kFields);
}

void Decode<PageValue>::read(Reader& r, PageValue& v) {
  static constexpr Field<PageValue> kFields[] = {
      field<&PageValue::page_number>("pageNumber"),
      field<&PageValue::sensitivity_type>("sensitivityType"),
      field<&PageValue::text>("text"),
  };
  read_struct(r, v, "PageValue", kFields);
}

}  // namespace tw::json
