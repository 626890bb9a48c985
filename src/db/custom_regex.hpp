// The user's own patterns and word lists (table custom_regex), including the word
// lists that the dictionary rules materialise there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "db/connection.hpp"

namespace tw::db {

struct CustomRegex {
  std::string id;
  std::string name;
  std::string pattern;
  std::string sensitivity_type;
  double confidence = 0;
  bool enabled = true;
  int64_t created_at = 0;
  std::string kind = "regex";
  std::vector<std::string> entries;
};

// One row of "SELECT * FROM custom_regex", columns by name. A NULL kind reads as
// "regex"; entries that are not a JSON array of strings read as an empty list.
DbResult<CustomRegex> custom_regex_from_row(const Statement& row);

void write_custom_regex(json::Writer& w, const CustomRegex& c);

}  // namespace tw::db
