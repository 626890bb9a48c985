#include "db/custom_regex.hpp"

#include "base/decode.hpp"
#include "db/row_reader.hpp"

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
  if (r.error()) return std::unexpected(*r.error());
  if (entries) {
    if (auto list = json::decode_text<std::vector<std::string>>(*entries)) c.entries = std::move(*list);
  }
  return c;
}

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

}  // namespace tw::db
