// From character ranges to page boxes, and from candidates to suggestions: the word
// union of the covered items, the text search, the line-grid estimate for pattern
// candidates, the clamp to the page, and the overlap resolution of the boxes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "detect/records.hpp"
#include "parse/parse_result.hpp"

namespace tw::detect {

struct PlacedBox {
  std::string detected_text;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool degraded = false;
};

// Places candidates of one parsed document. Pages are found through an index, and the
// text of the page last used is kept as UTF-32: placing the candidates in page order
// converts each page once. Holds references into `parsed`, which must outlive it.
class BoxMapper {
 public:
  explicit BoxMapper(const ParseResult& parsed);

  // None: the candidate yields no suggestion (unknown page, or a model candidate that
  // neither overlaps a word nor matches one by text).
  std::optional<PlacedBox> place(const RawMatch& m);

 private:
  const ParsedPage* page_of(uint32_t page_number) const;

  const ParseResult& parsed_;
  std::vector<const ParsedPage*> by_number_;  // index: page number
  const ParsedPage* current_ = nullptr;
  std::u32string current_text_;
};

// One candidate alone (converts its page's text for this call).
std::optional<PlacedBox> map_match_to_box(const RawMatch& m, const ParseResult& parsed);

// Removes, per page, suggestions whose boxes cover a better one of the same type by
// more than 0.4 IoU; equal texts grow the kept box.
void resolve_bbox_overlaps(std::vector<Suggestion>& suggestions);

// One suggestion per image region, with a fresh record id.
std::vector<Suggestion> region_suggestions(const std::vector<ParsedPage>& pages);

}  // namespace tw::detect
