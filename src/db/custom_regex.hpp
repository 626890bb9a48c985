// The user's own patterns and word lists (table custom_regex), including the word
// lists that the dictionary rules materialise there.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "db/connection.hpp"
#include "db/shared.hpp"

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

// The account's patterns and word lists, newest first. The caller holds the lock.
std::expected<std::vector<CustomRegex>, CommandError> list_custom_regex(Connection& conn, const std::string& user_id);

// Checks the pattern (compiled as detection compiles it, so every stored pattern also
// runs there), then inserts the row or replaces the content of the account's own row
// and answers it as stored. A row of another account (or of none) with the same id is
// left alone. Takes the connection's lock itself.
std::expected<CustomRegex, CommandError> save_custom_regex(SharedConnection& db, const std::string& user_id,
                                                           const CustomRegex& input);

// Kind and creation time of `input` are set here. The same for a word list (its
// pattern is left empty): 1 to 2,000 entries of 2 to 160 characters without control
// characters.
std::expected<CustomRegex, CommandError> save_dictionary(SharedConnection& db, const std::string& user_id,
                                                         const CustomRegex& input);

std::expected<void, CommandError> delete_custom_regex(Connection& conn, const std::string& user_id,
                                                      const std::string& id);

}  // namespace tw::db
