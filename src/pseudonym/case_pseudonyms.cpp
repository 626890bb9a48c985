/*
 * Turns a value into its replacement text within a case and makes the numbered row when there is
 * none. case_pseudonym_lookup is the entry point: it opens the transaction, tries alias links
 * before the value's own row, and leaves numbering to insert_case_pseudonym and the choice of the
 * visible text to resolve_case_replacement. Those two open no transaction themselves and rely on
 * the one already running.
 */
#include "pseudonym/case_pseudonyms.hpp"

#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "pseudonym/tokens.hpp"

namespace tw::pseudonym {

using db::case_store_error;

// A blank is added only once something has been written, so leading and trailing white space
// vanishes: "  Anna   Berg " gives "Anna Berg".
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
}  // namespace

std::expected<std::string, CommandError> insert_case_pseudonym(db::Connection& conn, std::string_view case_id,
                                                               std::string_view sensitivity_type,
                                                               std::string_view norm_value, std::string_view display,
                                                               std::string_view label,
                                                               const std::optional<std::string>& document_label) {
  // The number is read here and used up only by the insert below, so both must stay in one write
  // transaction; otherwise two runs could read the same number.
  auto seq = db::next_case_pseudonym_number(conn, case_id, label);
  if (!seq) return Unexpected(case_store_error(seq.error()));
  auto token = make_token(label, *seq);
  db::NewCasePseudonym row{case_id, sensitivity_type, norm_value, display, token, label,
                           *seq,    document_label,   now_ms()};
  if (auto r = db::insert_case_pseudonym(conn, row); !r) return Unexpected(case_store_error(r.error()));
  return token;
}

// The dictionary label wins over the custom label. It is looked up without the sensitivity type,
// so it applies to the value under whatever type it was found, while the custom label belongs to
// one type.
std::string resolve_case_replacement(db::Connection& conn, std::string_view case_id, std::string_view sensitivity_type,
                                     std::string_view norm_value, const std::string& token) {
  if (auto label = db::case_dictionary_label(conn, case_id, norm_value)) return *label;
  if (auto custom = db::case_custom_label(conn, case_id, sensitivity_type, norm_value)) return *custom;
  return token;
}

std::expected<std::string, CommandError> case_pseudonym_lookup(db::CaseStore& store, std::string_view sensitivity_type,
                                                               std::string_view value, std::string_view label,
                                                               const std::optional<std::string>& document_label) {
  auto& conn = store.conn;
  const std::string& case_id = store.case_id;
  auto norm = text::normalize_value(value);
  // Immediate takes the write lock before the first read. With a later lock, two runs could both
  // find no row for a value and both go on to insert one.
  auto tx = db::Transaction::begin(conn, db::Transaction::Kind::Immediate);
  if (!tx) return Unexpected(case_store_error(tx.error()));

  auto aliased = db::aliased_case_pseudonym(conn, case_id, sensitivity_type, norm);
  if (!aliased) return Unexpected(case_store_error(aliased.error()));
  // The value is an alias and its canonical value already has a row, so that row answers. This
  // path inserts nothing and therefore returns without a commit.
  if (*aliased) return (*aliased)->custom_label ? *(*aliased)->custom_label : (*aliased)->token;

  auto canonical = db::case_alias_target(conn, case_id, sensitivity_type, norm);
  if (!canonical) return Unexpected(case_store_error(canonical.error()));
  // The link exists but the canonical value has no row yet. The row is made for the target, not
  // for the alias, so that both forms share one token. The target is passed as the display text
  // too, because its normalised form is the only one at hand.
  if (*canonical) {
    const std::string& target = **canonical;
    auto token = insert_case_pseudonym(conn, case_id, sensitivity_type, target, target, label, document_label);
    if (!token) return Unexpected(token.error());
    auto replacement = resolve_case_replacement(conn, case_id, sensitivity_type, target, *token);
    if (auto r = tx->commit(); !r) return Unexpected(case_store_error(r.error()));
    return replacement;
  }

  auto shown = display_value(value);
  auto known = db::case_pseudonym_token(conn, case_id, sensitivity_type, norm);
  if (!known) return Unexpected(case_store_error(known.error()));
  std::string token;
  // A known value keeps its token, and the label and document_label passed in are not used; they
  // matter only when a row is made.
  if (*known) {
    token = std::move(**known);
    // Failure here changes no answer.
    (void)db::show_written_form(conn, case_id, sensitivity_type, norm, shown);
  } else {
    auto made = insert_case_pseudonym(conn, case_id, sensitivity_type, norm, shown, label, document_label);
    if (!made) return Unexpected(made.error());
    token = std::move(*made);
  }
  // The row stores the token, while the answer may be a label. It is resolved anew on each call,
  // so a label set later takes effect without touching the number.
  auto replacement = resolve_case_replacement(conn, case_id, sensitivity_type, norm, token);
  if (auto r = tx->commit(); !r) return Unexpected(case_store_error(r.error()));
  return replacement;
}

}  // namespace tw::pseudonym
