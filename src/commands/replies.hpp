// The answers of the store-backed commands: a store step's result as the reply.
#pragma once

#include <utility>

#include "base/json.hpp"
#include "commands/dispatcher.hpp"
#include "db/steps.hpp"

namespace tw::commands {

using db::Step;

// Task commands look the connection up themselves and word its absence.
inline std::expected<db::SharedConnection*, CommandError> managed_db(Call& call) {
  if (!call.ctx().db) return std::unexpected(CommandError::msg("Datenbank nicht initialisiert"));
  return call.ctx().db.get();
}

// A list of records as one JSON array answer.
template <class Range, class W>
CommandReply reply_array(const Range& items, W&& write) {
  json::Writer w;
  w.begin_array();
  for (const auto& item : items) write(w, item);
  w.end_array();
  return reply_json(w.take());
}

// One record as its JSON answer.
template <class T, class W>
CommandReply reply_record(const T& item, W&& write) {
  json::Writer w;
  write(w, item);
  return reply_json(w.take());
}

// Answers: null, compact JSON text, or the step's error.
inline CommandReply reply_done(const Step<void>& s) { return s ? reply_null() : reply_error(s.error()); }
inline CommandReply reply_json_step(Step<std::string>&& s) {
  return s ? reply_json(std::move(*s)) : reply_error(s.error());
}
inline CommandReply reply_value_step(const Step<json::Value>& s) {
  return s ? reply_value(*s) : reply_error(s.error());
}

}  // namespace tw::commands
