#include "db/audit.hpp"

#include "base/clock.hpp"
#include "db/sha256.hpp"
#include "db/shared.hpp"

namespace tw::db {

namespace {

// Escapes exactly what the web front end's standard serialiser escapes: the quotation
// mark, the reverse solidus and the characters below U+0020. The solidus, U+007F and
// every non-ASCII character stay raw.
void append_hash_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void append_opt_string(std::string& out, const std::optional<std::string>& s) {
  if (s) append_hash_string(out, *s);
  else out += "null";
}

}  // namespace

std::string audit_hash_input(std::string_view scope, std::string_view previous_hash, int64_t created_at,
                             std::string_view user_id, const std::optional<std::string>& document_id,
                             std::string_view action, const std::optional<std::string>& detail) {
  std::string out = "[1,";
  append_hash_string(out, scope);
  out += ',';
  append_hash_string(out, previous_hash);
  out += ',';
  out += std::to_string(created_at);
  out += ',';
  append_hash_string(out, user_id);
  out += ',';
  append_opt_string(out, document_id);
  out += ',';
  append_hash_string(out, action);
  out += ',';
  append_opt_string(out, detail);
  // Reserved slots of the certificate format, always null here.
  out += ",null,null,null,null,null,null,null]";
  return out;
}

std::expected<std::string, CommandError> audit_event_hash(std::string_view scope, std::string_view previous_hash,
                                                          int64_t created_at, std::string_view user_id,
                                                          const std::optional<std::string>& document_id,
                                                          std::string_view action,
                                                          const std::optional<std::string>& detail) {
  return sha256_hex(audit_hash_input(scope, previous_hash, created_at, user_id, document_id, action, detail));
}

std::expected<int64_t, CommandError> append_audit_event(Connection& conn, std::string_view user_id,
                                                        const std::optional<std::string>& document_id,
                                                        std::string_view action,
                                                        const std::optional<std::string>& detail) {
  std::string scope = document_id ? "document:" + *document_id : "user:" + std::string(user_id);
  std::string previous(kAuditChainStart);
  {
    auto st = conn.prepare(
        "SELECT event_hash FROM audit_logs WHERE chain_scope = ? AND event_hash IS NOT NULL ORDER BY id DESC LIMIT 1");
    if (!st) return std::unexpected(db_error(st.error()));
    st->bind(1, scope);
    auto row = st->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (*row) previous = st->column_text(0);
  }
  int64_t created_at = now_ms();
  auto hash = audit_event_hash(scope, previous, created_at, user_id, document_id, action, detail);
  if (!hash) return std::unexpected(hash.error());
  auto st = conn.prepare(
      "INSERT INTO audit_logs (document_id, action, detail, user_id, created_at, chain_version, chain_scope, "
      "previous_hash, event_hash) VALUES (?,?,?,?,?,?,?,?,?)");
  if (!st) return std::unexpected(db_error(st.error()));
  st->bind(1, document_id)
      .bind(2, action)
      .bind(3, detail)
      .bind(4, user_id)
      .bind(5, created_at)
      .bind(6, int64_t{1})
      .bind(7, scope)
      .bind(8, previous)
      .bind(9, *hash);
  if (auto r = st->run(); !r) return std::unexpected(db_error(r.error()));
  return sqlite3_last_insert_rowid(conn.handle());
}

}  // namespace tw::db
