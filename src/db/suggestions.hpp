// A document's persisted review state: the boxes and the user's decision on each.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/decode.hpp"
#include "base/json.hpp"
#include "db/connection.hpp"

namespace tw::db {

struct SuggestionPersist {
  std::string id;
  uint32_t page = 0;
  std::string sensitivity_type;
  std::optional<std::string> detected_text;
  std::string status;
  int64_t confidence = 0;
  float bbox_x = 0;
  float bbox_y = 0;
  float bbox_w = 0;
  float bbox_h = 0;
  std::string source;
  bool dictionary_nie = false;
};

void write_suggestion(json::Writer& w, const SuggestionPersist& s);

// Whose status wins when an id is already stored with a decision.
enum class StoredDecision {
  // The front end's save carries the user's latest decision (accepting and later
  // rejecting a finding must survive reopening).
  Replace,
  // A background rewrite (the job worker) must never undo a decision the user made:
  // stored decisions win, and the boxes the user drew or found by text stay.
  Keep,
};

// Replaces the stored list of a document in one transaction: one entry per id (the
// highest confidence, the earliest among equals), written by page and then text.
std::expected<void, CommandError> replace_suggestions(Connection& conn, const std::string& document_id,
                                                      const std::vector<SuggestionPersist>& list, StoredDecision rule);

// The stored list by page and box top, model findings on the never-list flagged.
std::expected<std::vector<SuggestionPersist>, CommandError> load_suggestions(Connection& conn,
                                                                             const std::string& document_id);

// (type, detected text) of the account's document's accepted and manual findings, by
// page and box top; rows whose type or text is not text are left out.
DbResult<std::vector<std::pair<std::string, std::string>>> confirmed_values(Connection& conn,
                                                                            const std::string& user_id,
                                                                            const std::string& document_id);

}  // namespace tw::db

namespace tw::json {
template <>
struct Decode<db::SuggestionPersist> {
  static void read(Reader& r, db::SuggestionPersist& v) {
    using S = db::SuggestionPersist;
    static constexpr Field<S> kFields[] = {
        field<&S::id>("id"),
        field<&S::page>("page"),
        field<&S::sensitivity_type>("sensitivityType"),
        field<&S::detected_text>("detectedText", Presence::Defaulted),
        field<&S::status>("status"),
        field<&S::confidence>("confidence"),
        field<&S::bbox_x>("bboxX"),
        field<&S::bbox_y>("bboxY"),
        field<&S::bbox_w>("bboxW"),
        field<&S::bbox_h>("bboxH"),
        field<&S::source>("source"),
        field<&S::dictionary_nie>("dictionaryNie", Presence::Defaulted),
    };
    read_struct(r, v, "SuggestionPersist", kFields);
  }
};
}  // namespace tw::json
