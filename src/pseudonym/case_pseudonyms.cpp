#include "pseudonym/case_pseudonyms.hpp"

#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "pseudonym/tokens.hpp"

namespace tw::pseudonym {

CommandError case_store_error(const db::DbError& e) {
  return CommandError::msg(format("Fall-Pseudonyme: {}", e.message));
}

std::string display_value(std::string_view value) {
  std::string out;
  for (auto piece : text::split_white_space(value)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

namespace {

using Unexpected = std::unexpected<CommandError>;

// At most one row of one text column (nullable). none = no row.
db::DbResult<std::optional<std::optional<std::string>>> query_one(db::Connection& conn, std::string_view sql,
                                                                  std::string_view a, std::string_view b,
                                                                  std::string_view c) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, a).bind(2, b).bind(3, c);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::optional<std::string>>{};
  return std::optional<std::optional<std::string>>{st->column_opt_text(0)};
}

}  // namespace

std::expected<std::string, CommandError> insert_case_pseudonym(db::Connection& conn, std::string_view case_id,
                                                               std::string_view sensitivity_type,
                                                               std::string_view norm_value, std::string_view display,
                                                               std::string_view label,
                                                               const std::optional<std::string>& document_label) {
  auto max = conn.prepare("SELECT COALESCE(MAX(seq), 0) FROM case_pseudonyms WHERE case_id = ?1 AND label = ?2");
  if (!max) return Unexpected(case_store_error(max.error()));
  max->bind(1, case_id).bind(2, label);
  auto row = max->step();
  if (!row) return Unexpected(case_store_error(row.error()));
  int64_t seq = (*row ? max->column_int(0) : 0) + 1;
  auto token = make_token(label, seq);
  auto ins = conn.prepare(
      "INSERT INTO case_pseudonyms (case_id, sensitivity_type, norm_value, display_value, token, label, seq, "
      "first_seen_document, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!ins) return Unexpected(case_store_error(ins.error()));
  ins->bind(1, case_id)
      .bind(2, sensitivity_type)
      .bind(3, norm_value)
      .bind(4, display)
      .bind(5, token)
      .bind(6, label)
      .bind(7, seq)
      .bind(8, document_label)
      .bind(9, now_ms());
  if (auto r = ins->run(); !r) return Unexpected(case_store_error(r.error()));
  return token;
}

std::string resolve_case_replacement(db::Connection& conn, std::string_view case_id, std::string_view sensitivity_type,
                                     std::string_view norm_value, const std::string& token) {
  // Query failures count as "nothing found": the token is always a valid answer.
  if (auto st = conn.prepare(
          "SELECT label FROM woerterbuch_entries WHERE scope = 'fall' AND ref_id = ?1 AND action = 'pseudonym' AND "
          "norm_value = ?2 AND active = 1 AND label IS NOT NULL ORDER BY updated_at DESC LIMIT 1")) {
    st->bind(1, case_id).bind(2, norm_value);
    if (auto row = st->step(); row && *row) return st->column_text(0);
  }
  auto custom = query_one(conn,
                          "SELECT custom_label FROM case_pseudonyms WHERE case_id = ?1 AND sensitivity_type = ?2 AND "
                          "norm_value = ?3",
                          case_id, sensitivity_type, norm_value);
  if (custom && *custom && **custom) return ***custom;
  return token;
}

std::expected<std::string, CommandError> case_pseudonym_lookup(db::CaseStore& store, std::string_view sensitivity_type,
                                                               std::string_view value, std::string_view label,
                                                               const std::optional<std::string>& document_label) {
  auto& conn = store.conn;
  const std::string& case_id = store.case_id;
  auto norm = text::normalize_value(value);
  auto tx = db::Transaction::begin(conn, db::Transaction::Kind::Immediate);
  if (!tx) return Unexpected(case_store_error(tx.error()));

  {
    auto st = conn.prepare(
        "SELECT p.token, p.custom_label FROM case_aliases a JOIN case_pseudonyms p ON p.case_id = a.case_id AND "
        "p.sensitivity_type = a.sensitivity_type AND p.norm_value = a.canonical_norm WHERE a.case_id = ?1 AND "
        "a.sensitivity_type = ?2 AND a.alias_norm = ?3");
    if (!st) return Unexpected(case_store_error(st.error()));
    st->bind(1, case_id).bind(2, sensitivity_type).bind(3, norm);
    auto row = st->step();
    if (!row) return Unexpected(case_store_error(row.error()));
    if (*row) {
      auto custom = st->column_opt_text(1);
      return custom ? *custom : st->column_text(0);
    }
  }

  auto canonical = query_one(
      conn, "SELECT canonical_norm FROM case_aliases WHERE case_id = ?1 AND sensitivity_type = ?2 AND alias_norm = ?3",
      case_id, sensitivity_type, norm);
  if (!canonical) return Unexpected(case_store_error(canonical.error()));
  if (*canonical) {
    auto target = (**canonical).value_or("");
    auto token = insert_case_pseudonym(conn, case_id, sensitivity_type, target, target, label, document_label);
    if (!token) return Unexpected(token.error());
    auto replacement = resolve_case_replacement(conn, case_id, sensitivity_type, target, *token);
    if (auto r = tx->commit(); !r) return Unexpected(case_store_error(r.error()));
    return replacement;
  }

  auto shown = display_value(value);
  auto known = query_one(
      conn, "SELECT token FROM case_pseudonyms WHERE case_id = ?1 AND sensitivity_type = ?2 AND norm_value = ?3",
      case_id, sensitivity_type, norm);
  if (!known) return Unexpected(case_store_error(known.error()));
  std::string token;
  if (*known) {
    token = (**known).value_or("");
    // A row made for an alias target still shows its normalised form; the first sight
    // of the value itself gives it the written form. Failure here changes no answer.
    if (auto up = conn.prepare(
            "UPDATE case_pseudonyms SET display_value = ?4 WHERE case_id = ?1 AND sensitivity_type = ?2 AND "
            "norm_value = ?3 AND display_value = norm_value")) {
      up->bind(1, case_id).bind(2, sensitivity_type).bind(3, norm).bind(4, shown);
      (void)up->run();
    }
  } else {
    auto made = insert_case_pseudonym(conn, case_id, sensitivity_type, norm, shown, label, document_label);
    if (!made) return Unexpected(made.error());
    token = std::move(*made);
  }
  auto replacement = resolve_case_replacement(conn, case_id, sensitivity_type, norm, token);
  if (auto r = tx->commit(); !r) return Unexpected(case_store_error(r.error()));
  return replacement;
}

}  // namespace tw::pseudonym
