// From character ranges to page boxes, and from candidates to suggestions: the word
// union of the covered items, the text search, the line-grid estimate for pattern
// candidates, the clamp to the page, and the overlap resolution of the boxes.
#pragma once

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

// None: the candidate yields no suggestion (unknown page, or a model candidate that
// neither overlaps a word nor matches one by text).
std::optional<PlacedBox> map_match_to_box(const RawMatch& m, const ParseResult& parsed);

// Removes, per page, suggestions whose boxes cover a better one of the same type by
// more than 0.4 IoU; equal texts grow the kept box.
void resolve_bbox_overlaps(std::vector<Suggestion>& suggestions);

// One suggestion per image region, with a fresh record id.
std::vector<Suggestion> region_suggestions(const std::vector<ParsedPage>& pages);

}  // namespace tw::detect
