// What text insertion remembers about a font object of a document.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tw::pdf {

// CJK orderings as the engine numbers them.
enum class CjkOrdering : uint8_t { ChinaT = 0, ChinaS = 1, Japan = 2, Korea = 3 };

struct FontRecord {
  std::optional<uint64_t> file_digest;  // none for built-in fonts
  std::string name;                     // canonical name
  std::map<uint32_t, int32_t> glyph_map;
  bool simple = false;
  uint8_t wmode = 0;
  bool serif = false;
  uint8_t encoding = 0;
  std::optional<CjkOrdering> ordering;
  bool operator==(const FontRecord&) const = default;
};

}  // namespace tw::pdf
