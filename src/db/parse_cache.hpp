// The parse cache: the last ParseResult of each document as JSON text, so a document
// opened again needs no second parse. The whole table keeps the newest 200 rows.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "db/shared.hpp"
#include "parse/parse_result.hpp"

namespace tw {

inline constexpr int kParseCacheLimit = 200;

// Stores `result` for the document when it belongs to `user_id`; an unknown or foreign
// document stores nothing and is no error. Trims the table to the newest rows.
std::expected<void, CommandError> store_parse_result(db::SharedConnection& db, std::string_view document_id,
                                                     std::string_view user_id, const ParseResult& result);

// The same for a result already written as its JSON text (the parse command answers the
// very text it stores, so a long document is written once).
std::expected<void, CommandError> store_parse_json(db::SharedConnection& db, std::string_view document_id,
                                                   std::string_view user_id, std::string_view text);

// The cached JSON text of the user's document; none when nothing is cached, the
// document is foreign or the read fails.
std::expected<std::optional<std::string>, CommandError> cached_parse_json(db::SharedConnection& db,
                                                                          std::string_view document_id,
                                                                          std::string_view user_id);

// The same for a caller that holds the connection (or owns one of its own).
std::optional<std::string> cached_parse_json(db::Connection& conn, std::string_view document_id,
                                             std::string_view user_id);

}  // namespace tw
