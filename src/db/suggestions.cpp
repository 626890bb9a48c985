#include "db/suggestions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "base/clock.hpp"
#include "base/decode.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "db/row_reader.hpp"
#include "db/shared.hpp"

namespace tw::db {

void write_suggestion(json::Writer& w, const SuggestionPersist& s) {
  w.begin_object();
  w.key("id").string(s.id);
  w.key("page").u64(s.page);
  w.key("sensitivityType").string(s.sensitivity_type);
  w.key("detectedText").opt_string(s.detected_text);
  w.key("status").string(s.status);
  w.key("confidence").i64(s.confidence);
  w.key("bboxX").f32(s.bbox_x);
  w.key("bboxY").f32(s.bbox_y);
  w.key("bboxW").f32(s.bbox_w);
  w.key("bboxH").f32(s.bbox_h);
  w.key("source").string(s.source);
  w.key("dictionaryNie").boolean(s.dictionary_nie);
  w.end_object();
}

std::expected<void, CommandError> replace_suggestions(Connection& conn, const std::string& document_id,
                                                      const std::vector<SuggestionPersist>& list, StoredDecision rule) {
  // Immediate: a transaction that reads first and writes later cannot wait for another
  // connection's write lock (SQLite answers "database is locked" at once to avoid a
  // deadlock); taking the write lock first lets the busy time-out do its work.
  auto tx = Transaction::begin(conn, Transaction::Kind::Immediate);
  if (!tx) return std::unexpected(db_error(tx.error()));

  std::map<std::string, std::string> decided;
  if (rule == StoredDecision::Keep) {
    auto st = conn.prepare(
        "SELECT id, status FROM suggestions WHERE document_id = ?1 AND status IN ('accepted','rejected','manual')");
    if (!st) return std::unexpected(CommandError::msg(format("Vorschläge sichern: {}", st.error().message)));
    st->bind(1, document_id);
    while (true) {
      auto row = st->step();
      if (!row || !*row) break;
      if (st->column_type(0) != SQLITE_TEXT || st->column_type(1) != SQLITE_TEXT) continue;
      decided[st->column_text(0)] = st->column_text(1);
    }
  }
  {
    // Boxes the user drew or found by text are no detection's to take back; a
    // background rewrite leaves them in place (a later export would miss them).
    auto st = conn.prepare(rule == StoredDecision::Keep
                               ? "DELETE FROM suggestions WHERE document_id = ? AND NOT (status = 'manual' OR "
                                 "COALESCE(source, '') IN ('manual','find'))"
                               : "DELETE FROM suggestions WHERE document_id = ?");
    if (!st) return std::unexpected(db_error(st.error()));
    st->bind(1, document_id);
    if (auto r = st->run(); !r) return std::unexpected(db_error(r.error()));
  }
  int64_t t = now_ms();

  std::vector<const SuggestionPersist*> survivors;
  std::map<std::string_view, size_t> slot;
  for (const auto& s : list) {
    auto [it, fresh] = slot.emplace(s.id, survivors.size());
    if (fresh)
      survivors.push_back(&s);
    else if (s.confidence > survivors[it->second]->confidence)
      survivors[it->second] = &s;
  }
  std::stable_sort(survivors.begin(), survivors.end(), [](const SuggestionPersist* a, const SuggestionPersist* b) {
    if (a->page != b->page) return a->page < b->page;
    return a->detected_text < b->detected_text;  // absent first, then bytewise
  });

  auto st = conn.prepare(
      "INSERT INTO suggestions (id, document_id, suggestion_key, page, sensitivity_type, detected_text, status, "
      "confidence, bbox_x, bbox_y, bbox_w, bbox_h, source, updated_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?) "
      "ON CONFLICT(document_id, id) DO NOTHING");
  if (!st) return std::unexpected(db_error(st.error()));
  for (const SuggestionPersist* s : survivors) {
    st->reset();
    auto kept = decided.find(s->id);
    const std::string& status = kept != decided.end() ? kept->second : s->status;
    st->bind(1, s->id)
        .bind(2, document_id)
        .bind(3, s->id)
        .bind(4, static_cast<int64_t>(s->page))
        .bind(5, s->sensitivity_type)
        .bind(6, s->detected_text)
        .bind(7, status)
        .bind(8, s->confidence)
        .bind(9, static_cast<double>(s->bbox_x))
        .bind(10, static_cast<double>(s->bbox_y))
        .bind(11, static_cast<double>(s->bbox_w))
        .bind(12, static_cast<double>(s->bbox_h))
        .bind(13, s->source)
        .bind(14, t);
    if (auto r = st->run(); !r) return std::unexpected(db_error(r.error()));
  }
  st = Statement();
  if (auto r = tx->commit(); !r) return std::unexpected(db_error(r.error()));
  return {};
}

namespace {

std::optional<float> box_value(const Statement& st, int col) {
  int type = st.column_type(col);
  if (type == SQLITE_NULL) return 0.0f;
  if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return static_cast<float>(st.column_double(col));
  return std::nullopt;
}

int64_t truncate_confidence(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

DbError column_error(const Statement& st, int col) {
  return DbError{SQLITE_MISMATCH, format("Invalid column type {} at index: {}, name: {}",
                                         storage_class_name(st.column_type(col)), col, st.column_name(col))};
}

// Active "nie" rules of the office and of the document's case, of every account.
std::set<std::string> never_list_for_document(Connection& conn, const std::string& document_id) {
  std::optional<std::string> folder;
  if (auto st = conn.prepare("SELECT folder_id FROM documents WHERE id = ?1")) {
    st->bind(1, document_id);
    auto row = st->step();
    if (row && *row && st->column_type(0) == SQLITE_TEXT) folder = st->column_text(0);
  }
  std::set<std::string> never;
  auto st = conn.prepare(
      "SELECT norm_value FROM woerterbuch_entries WHERE action = 'nie' AND active = 1 "
      "AND (scope = 'kanzlei' OR (scope = 'fall' AND ref_id = COALESCE(?1,'')))");
  if (!st) return never;
  st->bind(1, folder);
  while (true) {
    auto row = st->step();
    if (!row || !*row) break;
    if (st->column_type(0) == SQLITE_TEXT) never.insert(st->column_text(0));
  }
  return never;
}

}  // namespace

std::expected<std::vector<SuggestionPersist>, CommandError> load_suggestions(Connection& conn,
                                                                             const std::string& document_id) {
  std::vector<SuggestionPersist> out;
  {
    auto st = conn.prepare(
        "SELECT id, page, sensitivity_type, detected_text, status, confidence, bbox_x, bbox_y, bbox_w, bbox_h, source "
        "FROM suggestions WHERE document_id = ? ORDER BY page, bbox_y");
    if (!st) return std::unexpected(db_error(st.error()));
    st->bind(1, document_id);
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected(db_error(row.error()));
      if (!*row) break;
      SuggestionPersist s;
      for (int col : {0, 2, 4}) {
        if (st->column_type(col) != SQLITE_TEXT) return std::unexpected(db_error(column_error(*st, col)));
      }
      s.id = st->column_text(0);
      s.sensitivity_type = st->column_text(2);
      s.status = st->column_text(4);
      if (st->column_type(1) != SQLITE_INTEGER || st->column_int(1) < 0 || st->column_int(1) > 4294967295LL)
        return std::unexpected(db_error(column_error(*st, 1)));
      s.page = static_cast<uint32_t>(st->column_int(1));
      int ct = st->column_type(3);
      if (ct == SQLITE_TEXT)
        s.detected_text = st->column_text(3);
      else if (ct != SQLITE_NULL)
        return std::unexpected(db_error(column_error(*st, 3)));
      ct = st->column_type(5);
      if (ct != SQLITE_INTEGER && ct != SQLITE_FLOAT) return std::unexpected(db_error(column_error(*st, 5)));
      s.confidence = truncate_confidence(st->column_double(5));
      float* boxes[] = {&s.bbox_x, &s.bbox_y, &s.bbox_w, &s.bbox_h};
      for (int i = 0; i < 4; ++i) {
        auto v = box_value(*st, 6 + i);
        if (!v) return std::unexpected(db_error(column_error(*st, 6 + i)));
        *boxes[i] = *v;
      }
      ct = st->column_type(10);
      if (ct == SQLITE_TEXT)
        s.source = st->column_text(10);
      else if (ct == SQLITE_NULL)
        s.source = "regex";
      else
        return std::unexpected(db_error(column_error(*st, 10)));
      out.push_back(std::move(s));
    }
  }
  auto never = never_list_for_document(conn, document_id);
  if (!never.empty()) {
    for (auto& s : out) {
      if (s.source == "ner" && s.detected_text && never.count(text::normalize_value(*s.detected_text)))
        s.dictionary_nie = true;
    }
  }
  return out;
}

DbResult<std::vector<std::pair<std::string, std::string>>> confirmed_values(Connection& conn,
                                                                            const std::string& user_id,
                                                                            const std::string& document_id) {
  auto st = conn.prepare(
      "SELECT s.sensitivity_type, s.detected_text FROM suggestions s JOIN documents d ON d.id = s.document_id WHERE "
      "s.document_id = ?1 AND d.user_id = ?2 AND s.status IN ('accepted', 'manual') ORDER BY s.page, s.bbox_y");
  if (!st) return std::unexpected(st.error());
  st->bind(1, document_id).bind(2, user_id);
  std::vector<std::pair<std::string, std::string>> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    if (st->column_type(0) == SQLITE_TEXT && st->column_type(1) == SQLITE_TEXT)
      out.emplace_back(st->column_text(0), st->column_text(1));
  }
}

}  // namespace tw::db
