/*
 * Appends audit events to hash chains, reads them back and checks that the chains still hold. A
 * new event takes the last hash of its scope, hashes it together with its own fields and stores
 * both, so a later change to a stored row shows when the hash is computed again. Appending and
 * checking share audit_event_hash, so both must see the same field values in the same form.
 * Appending reads the chain's head and inserts in two separate statements; the caller's connection
 * lock keeps another append on that connection from slipping in between.
 */
#include "db/audit.hpp"

#include <map>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "db/row_reader.hpp"
#include "db/sha256.hpp"
#include "db/shared.hpp"

namespace tw::db {

namespace {

// Escapes exactly what the web front end's standard serialiser escapes: the quotation
// mark, the reverse solidus and the characters below U+0020. The solidus, U+007F and
// every non-ASCII byte stay raw, so stored hashes keep their meaning.
void append_hash_string(std::string& out, std::string_view s) { json::write_string(out, s, json::InvalidUtf8::Keep); }

// None becomes a bare null and an empty string becomes two quotation marks, so the two give
// different hashes.
void append_opt_string(std::string& out, const std::optional<std::string>& s) {
  if (s)
    append_hash_string(out, *s);
  else
    out += "null";
}

}  // namespace

// For scope "user:u1", previous "ab", time 5, user "u1", no document, action "login" and no detail
// the result is [1,"user:u1","ab",5,"u1",null,"login",null followed by the seven reserved nulls
// and the closing bracket. There are no spaces, and the time is a plain number without quotes.
std::string audit_hash_input(std::string_view scope, std::string_view previous_hash, int64_t created_at,
                             std::string_view user_id, const std::optional<std::string>& document_id,
                             std::string_view action, const std::optional<std::string>& detail) {
  // The leading 1 is the same number append_audit_event stores as chain_version.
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
  // A document takes precedence: an event with document d7 goes to "document:d7" even though it
  // has a user as well. verify_audit_chain builds the same prefix to find the chain, so the two
  // must change together.
  std::string scope = document_id ? "document:" + *document_id : "user:" + std::string(user_id);
  // Stays in place when the scope has no hashed row yet, which makes this event the first of its
  // chain.
  std::string previous(kAuditChainStart);
  {
    // The head is the row with the highest id, not the latest created_at: the clock can be set
    // back and two events can share a millisecond. Rows without a hash are not links and are
    // passed over. The surrounding block ends this statement before the insert is prepared.
    auto st = conn.prepare(
        "SELECT event_hash FROM audit_logs WHERE chain_scope = ? AND event_hash IS NOT NULL ORDER BY id DESC LIMIT 1");
    if (!st) return std::unexpected(db_error(st.error()));
    st->bind(1, scope);
    auto row = st->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (*row) previous = st->column_text(0);
  }
  // Read once, because the hashed time and the stored time must be the same number.
  int64_t created_at = now_ms();
  auto hash = audit_event_hash(scope, previous, created_at, user_id, document_id, action, detail);
  if (!hash) return std::unexpected(hash.error());
  auto st = conn.prepare(
      "INSERT INTO audit_logs (document_id, action, detail, user_id, created_at, chain_version, chain_scope, "
      "previous_hash, event_hash) VALUES (?,?,?,?,?,?,?,?,?)");
  if (!st) return std::unexpected(db_error(st.error()));
  // Each value bound here that also went into the hash must be bound unchanged; a trimmed or
  // reformatted one would make the row fail its check.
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

namespace tw::db {

namespace {

// Shared by both queries below. audit_entry_from_row looks the columns up by name, so a field
// added there must be selected here too.
constexpr const char* kAuditColumns =
    "SELECT id, document_id, action, detail, created_at, chain_version, chain_scope, previous_hash, event_hash "
    "FROM audit_logs";

DbResult<AuditEntry> audit_entry_from_row(const Statement& row) {
  RowReader r(row);
  AuditEntry e;
  e.id = r.integer("id");
  e.document_id = r.opt_text("document_id");
  e.action = r.text("action");
  e.detail = r.opt_text("detail");
  e.created_at = r.integer("created_at");
  e.chain_version = r.opt_integer("chain_version");
  e.chain_scope = r.opt_text("chain_scope");
  e.previous_hash = r.opt_text("previous_hash");
  e.event_hash = r.opt_text("event_hash");
  // The reader keeps a failed column read until this one test, so a partly filled entry is not
  // passed on.
  if (r.error()) return std::unexpected(*r.error());
  return e;
}

// Gives all rows or an error: a failing step or a single unreadable row discards the entries
// gathered so far. No match gives an empty list.
std::expected<std::vector<AuditEntry>, CommandError> read_entries(Statement& st) {
  std::vector<AuditEntry> out;
  while (true) {
    auto row = st.step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) break;
    auto e = audit_entry_from_row(st);
    if (!e) return std::unexpected(db_error(e.error()));
    out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace

void write_audit_entry(json::Writer& w, const AuditEntry& e) {
  w.begin_object();
  w.key("id").i64(e.id);
  w.key("documentId").opt_string(e.document_id);
  w.key("action").string(e.action);
  w.key("detail").opt_string(e.detail);
  w.key("createdAt").i64(e.created_at);
  w.key("chainVersion");
  // An absent version is written as null, so the key is present for unchained rows as well.
  if (e.chain_version)
    w.i64(*e.chain_version);
  else
    w.null();
  w.key("chainScope").opt_string(e.chain_scope);
  w.key("previousHash").opt_string(e.previous_hash);
  w.key("eventHash").opt_string(e.event_hash);
  w.end_object();
}

void write_audit_chain_report(json::Writer& w, const AuditChainReport& r) {
  w.begin_object();
  w.key("valid").boolean(r.valid);
  w.key("checked").u64(r.checked);
  w.key("chainedScopes").u64(r.chained_scopes);
  w.key("firstInvalidId");
  if (r.first_invalid_id)
    w.i64(*r.first_invalid_id);
  else
    w.null();
  w.key("headHash").opt_string(r.head_hash);
  w.end_object();
}

// Without a document the filter is the account alone, so its document events are listed among the
// others. The limit applies only to that form.
std::expected<std::vector<AuditEntry>, CommandError> list_audit(Connection& conn, const std::string& user_id,
                                                                const std::optional<std::string>& document_id) {
  std::string sql = kAuditColumns;
  sql += document_id ? " WHERE document_id = ? AND user_id = ? ORDER BY created_at DESC"
                     : " WHERE user_id = ? ORDER BY created_at DESC LIMIT 500";
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(db_error(st.error()));
  // The document comes first here, while verify_audit_chain binds the user first; each follows the
  // order of the question marks in its own query.
  if (document_id)
    st->bind(1, *document_id).bind(2, user_id);
  else
    st->bind(1, user_id);
  return read_entries(*st);
}

// Take one scope with rows 4, 5 and 6. Row 4 is accepted as the anchor if its own hash is right.
// If the detail of row 5 was edited, its recomputed hash differs from the stored one, and the
// report says invalid, checked 1, one chained scope, first invalid id 5. Row 6 is not looked at.
std::expected<AuditChainReport, CommandError> verify_audit_chain(Connection& conn, const std::string& user_id,
                                                                 const std::optional<std::string>& document_id) {
  std::string sql = kAuditColumns;
  std::string doc_scope = document_id ? "document:" + *document_id : std::string();
  // Ascending id within a scope is essential: each row is compared with the one before it, so any
  // other order would report a sound chain as broken.
  sql += document_id ? " WHERE user_id = ? AND chain_scope = ? AND event_hash IS NOT NULL ORDER BY id ASC"
                     : " WHERE user_id = ? AND event_hash IS NOT NULL ORDER BY chain_scope ASC, id ASC";
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(db_error(st.error()));
  st->bind(1, user_id);
  if (document_id) st->bind(2, doc_scope);
  auto rows = read_entries(*st);
  if (!rows) return std::unexpected(rows.error());

  AuditChainReport report;
  // Holds the last verified hash of each scope; its size doubles as the number of scopes seen.
  std::map<std::string, std::string> last_hash;
  uint64_t index = 0;
  for (const auto& row : *rows) {
    // A row with a hash but no scope belongs to no chain: it is passed over, yet it advances the
    // count.
    if (row.chain_scope) {
      auto known = last_hash.find(*row.chain_scope);
      bool ok = row.previous_hash.has_value();
      // Only a later row of a scope has a predecessor to match. The anchor's previous_hash is not
      // compared, but it still enters its recomputed hash.
      if (ok && known != last_hash.end()) ok = *row.previous_hash == known->second;
      std::string recomputed;
      if (ok) {
        // AuditEntry carries no user; the query admits only rows of user_id, so the argument
        // stands in for the row's own value.
        auto h = audit_event_hash(*row.chain_scope, *row.previous_hash, row.created_at, user_id, row.document_id,
                                  row.action, row.detail);
        if (!h) return std::unexpected(h.error());
        recomputed = std::move(*h);
        ok = row.event_hash && *row.event_hash == recomputed;
      }
      if (!ok) {
        report.valid = false;
        // Counts the rows before the failing one, and head_hash stays none.
        report.checked = index;
        report.chained_scopes = last_hash.size();
        report.first_invalid_id = row.id;
        return report;
      }
      last_hash[*row.chain_scope] = std::move(recomputed);
    }
    ++index;
  }
  report.checked = rows->size();
  report.chained_scopes = last_hash.size();
  // Only a single document has one head to report. If it has no chained rows, the report is valid
  // with zero checked and no head.
  if (document_id) {
    if (auto it = last_hash.find(doc_scope); it != last_hash.end()) report.head_hash = it->second;
  }
  return report;
}

}  // namespace tw::db
