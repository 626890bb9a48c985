/*
 * Stores an account's regex patterns and word lists as rows of one table, told apart by `kind`,
 * and turns the rows into structs and JSON. Both save functions validate first and then share
 * `write_and_read`, which upserts and returns the row as the database now holds it. Queries filter
 * by `user_id`, so an id alone never reaches another account's row. The list and delete functions
 * work on a connection the caller supplies, while the save functions lock the shared one
 * themselves.
 */
#include "db/custom_regex.hpp"

#include "base/clock.hpp"
#include "base/decode.hpp"
#include "base/text.hpp"
#include "db/row_reader.hpp"
#include "db/steps.hpp"
#include "detect/regex_cache.hpp"

namespace tw::db {

DbResult<CustomRegex> custom_regex_from_row(const Statement& row) {
  RowReader r(row);
  CustomRegex c;
  c.id = r.text("id");
  c.name = r.text("name");
  c.pattern = r.text("pattern");
  c.sensitivity_type = r.text("sensitivity_type");
  c.confidence = r.real("confidence");
  c.enabled = r.integer("enabled") != 0;
  c.created_at = r.integer("created_at");
  c.kind = r.opt_text("kind").value_or("regex");
  auto entries = r.opt_text("entries_json");
  // One check after the column reads covers them together, so a partly filled struct is never
  // returned.
  if (r.error()) return std::unexpected(*r.error());
  if (entries) {
    // A failed decode is not an error here: the row stays usable with no entries.
    if (auto list = json::decode_text<std::vector<std::string>>(*entries)) c.entries = std::move(*list);
  }
  return c;
}

// Keys are camelCase, unlike the column names, and `entries` is written even when empty, so a
// pattern carries `[]`.
void write_custom_regex(json::Writer& w, const CustomRegex& c) {
  w.begin_object();
  w.key("id").string(c.id);
  w.key("name").string(c.name);
  w.key("pattern").string(c.pattern);
  w.key("sensitivityType").string(c.sensitivity_type);
  w.key("confidence").f64(c.confidence);
  w.key("enabled").boolean(c.enabled);
  w.key("createdAt").i64(c.created_at);
  w.key("kind").string(c.kind);
  w.key("entries").begin_array();
  for (const auto& e : c.entries) w.string(e);
  w.end_array();
  w.end_object();
}

std::expected<std::vector<CustomRegex>, CommandError> list_custom_regex(Connection& conn, const std::string& user_id) {
  // Rows whose `user_id` is NULL never match the comparison and stay out of the list.
  return query_records(conn, "SELECT * FROM custom_regex WHERE user_id = ? ORDER BY created_at DESC", db_error,
                       custom_regex_from_row, user_id);
}

namespace {

// Inserts a new row or replaces the content of the account's own row; a row of
// another account (or of none) with the same id is left alone.
constexpr const char* kUpsertCustomRegex =
    "INSERT INTO custom_regex (id, name, pattern, sensitivity_type, confidence, enabled, user_id, created_at, kind, "
    "entries_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, pattern = excluded.pattern, "
    "sensitivity_type = excluded.sensitivity_type, confidence = excluded.confidence, enabled = excluded.enabled, "
    "kind = excluded.kind, entries_json = excluded.entries_json WHERE custom_regex.user_id = excluded.user_id";

// Writes the row and reads it back under one lock; `vanished` words a row that is not
// the account's after the write.
Step<CustomRegex> write_and_read(SharedConnection& db, const std::string& user_id, const CustomRegex& c,
                                 std::string_view kind, const std::optional<std::string>& entries_json,
                                 std::string_view vanished) {
  int64_t now = now_ms();
  auto row = with_lock(db, [&](Connection& conn) -> Step<std::optional<CustomRegex>> {
    // When the id belongs to another account, the upsert succeeds without changing anything. The
    // select below then finds no row, and that empty result becomes the `vanished` error.
    if (auto r = execute(conn, kUpsertCustomRegex, db_error, c.id, c.name, c.pattern, c.sensitivity_type, c.confidence,
                         int64_t{c.enabled ? 1 : 0}, user_id, now, kind, entries_json);
        !r)
      return std::unexpected(r.error());
    return query_first(conn, "SELECT * FROM custom_regex WHERE id = ? AND user_id = ?", db_error,
                       custom_regex_from_row, c.id, user_id);
  });
  // Two layers are unpacked: the outer one is a database failure, the inner one a missing row.
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(CommandError::msg(std::string(vanished)));
  return std::move(**row);
}

// Covers U+0000 to U+001F and U+007F to U+009F: tab (0x09) and line feed (0x0A) count, a space
// (0x20) and a no-break space (0xA0) do not.
bool is_word_list_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

std::expected<CustomRegex, CommandError> save_custom_regex(SharedConnection& db, const std::string& user_id,
                                                           const CustomRegex& input) {
  if (auto compiled = detect::compile_user_regex(input.pattern); !compiled)
    return std::unexpected(CommandError::msg(format("Ungültiger Regulärer Ausdruck: {}", compiled.error())));
  // The empty optional stores NULL in `entries_json`, so entries in `input` are dropped, also when
  // the upsert replaces a former word list.
  return write_and_read(db, user_id, input, "regex", std::nullopt, "custom_regex vanished after upsert");
}

std::expected<CustomRegex, CommandError> save_dictionary(SharedConnection& db, const std::string& user_id,
                                                         const CustomRegex& input) {
  const auto& entries = input.entries;
  if (entries.empty() || entries.size() > 2000)
    return std::unexpected(CommandError::msg("Wörterbuch muss zwischen 1 und 2.000 Einträge enthalten."));
  for (const auto& e : entries) {
    // Length is counted in characters, not bytes: a lone "ä" takes two bytes in UTF-8 but counts
    // as 1 and is refused.
    size_t n = text::scalar_count(e);
    bool bad = n < 2 || n > 160;
    for (char32_t cp : text::to_u32(e)) bad = bad || is_word_list_control(cp);
    // One bad entry refuses the whole list before anything is written. Duplicates are not checked
    // and are stored as given.
    if (bad) return std::unexpected(CommandError::msg("Wörterbuch enthält ungültige Einträge."));
  }
  json::Writer list;
  list.begin_array();
  for (const auto& e : entries) list.string(e);
  list.end_array();
  CustomRegex word_list = input;
  // A pattern sent along with a word list is never compiled here, so it is cleared rather than
  // stored unchecked.
  word_list.pattern.clear();
  return write_and_read(db, user_id, word_list, "dictionary", list.take(), "dictionary vanished after upsert");
}

std::expected<void, CommandError> delete_custom_regex(Connection& conn, const std::string& user_id,
                                                      const std::string& id) {
  // Another account's id matches no row, which SQL treats as a successful delete of nothing.
  return execute(conn, "DELETE FROM custom_regex WHERE id = ? AND user_id = ?", db_error, id, user_id);
}

}  // namespace tw::db
