// The steps the store-backed commands take on a connection, each with its failure
// already turned into the command's error: lock, prepare and bind, run, walk the rows,
// and answer. The store family words database failures with `db::db_error`, the case
// commands with the case store's own wording; every step takes that mapping.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commands/dispatcher.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "db/connection.hpp"
#include "db/shared.hpp"

namespace tw::commands {

template <class T>
using Step = std::expected<T, CommandError>;

// How a database failure is worded as the command's error.
using DbErrorMap = std::function<CommandError(const db::DbError&)>;

// "{context}: {the database's message}".
inline DbErrorMap worded(std::string context) {
  return [context = std::move(context)](const db::DbError& e) {
    return CommandError::msg(format("{}: {}", context, e.message));
  };
}

// A database answer as a step.
template <class T>
Step<T> step_of(db::DbResult<T>&& r, const DbErrorMap& map) {
  if (!r) return std::unexpected(map(r.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

// `sql` prepared, its parameters bound in order from ?1.
template <class... Args>
Step<db::Statement> prepared(db::Connection& conn, std::string_view sql, const DbErrorMap& map, const Args&... args) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(map(st.error()));
  int idx = 1;
  (st->bind(idx++, args), ...);
  return std::move(*st);
}

// `sql` prepared, bound and run to its end.
template <class... Args>
Step<void> execute(db::Connection& conn, std::string_view sql, const DbErrorMap& map, const Args&... args) {
  auto st = prepared(conn, sql, map, args...);
  if (!st) return std::unexpected(st.error());
  return step_of(st->run(), map);
}

// True while `st` stands on a row, false past the last one.
inline Step<bool> next_row(db::Statement& st, const DbErrorMap& map) { return step_of(st.step(), map); }

// Calls `on_row(st)` (answering Step<void>) for every row, stopping at the first failure.
template <class F>
Step<void> for_each_row(db::Statement& st, const DbErrorMap& map, F&& on_row) {
  while (true) {
    auto row = next_row(st, map);
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    if (Step<void> r = on_row(st); !r) return r;
  }
}

// The first row decoded by `from_row` (a reader of the db layer answering DbResult),
// or none when there is no row.
template <class F>
auto first_row(db::Statement& st, const DbErrorMap& map, F&& from_row)
    -> Step<std::optional<typename std::invoke_result_t<F&, db::Statement&>::value_type>> {
  auto row = next_row(st, map);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto value = step_of(from_row(st), map);
  if (!value) return std::unexpected(value.error());
  return std::move(*value);
}

// Every row decoded by `from_row` and written by `write` into one JSON array.
template <class F, class W>
Step<std::string> rows_array(db::Statement& st, const DbErrorMap& map, F&& from_row, W&& write) {
  json::Writer w;
  w.begin_array();
  auto done = for_each_row(st, map, [&](db::Statement& row) -> Step<void> {
    auto value = step_of(from_row(row), map);
    if (!value) return std::unexpected(value.error());
    write(w, *value);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  w.end_array();
  return w.take();
}

// `sql` prepared and bound, and its first row decoded by `from_row`, or none.
template <class F, class... Args>
auto query_first(db::Connection& conn, std::string_view sql, const DbErrorMap& map, F&& from_row, const Args&... args)
    -> decltype(first_row(std::declval<db::Statement&>(), map, from_row)) {
  auto st = prepared(conn, sql, map, args...);
  if (!st) return std::unexpected(st.error());
  return first_row(*st, map, from_row);
}

// `sql` prepared and bound, and all its rows as one JSON array (see `rows_array`).
template <class F, class W, class... Args>
Step<std::string> query_array(db::Connection& conn, std::string_view sql, const DbErrorMap& map, F&& from_row,
                              W&& write, const Args&... args) {
  auto st = prepared(conn, sql, map, args...);
  if (!st) return std::unexpected(st.error());
  return rows_array(*st, map, from_row, write);
}

// `sql` prepared and bound, and all its rows made into values by `make` (answering a
// json::Value) as one JSON array.
template <class F, class... Args>
Step<json::Value> query_values(db::Connection& conn, std::string_view sql, const DbErrorMap& map, F&& make,
                               const Args&... args) {
  auto st = prepared(conn, sql, map, args...);
  if (!st) return std::unexpected(st.error());
  json::Value out = json::Value::array();
  auto done = for_each_row(*st, map, [&](db::Statement& row) -> Step<void> {
    out.push_back(make(row));
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

// Runs `work()` (answering Step<void>) inside one transaction of `conn` and commits;
// a failure of `work` rolls the transaction back.
template <class F>
Step<void> in_transaction(db::Connection& conn, db::Transaction::Kind kind, const DbErrorMap& map, F&& work) {
  auto tx = step_of(db::Transaction::begin(conn, kind), map);
  if (!tx) return std::unexpected(tx.error());
  if (Step<void> r = work(); !r) return r;
  return step_of(tx->commit(), map);
}

// Runs `work(connection)` under the shared connection's lock; a poisoned lock is the
// answer's error.
template <class F>
auto with_lock(db::SharedConnection& shared, F&& work) -> std::invoke_result_t<F&, db::Connection&> {
  auto lock = db::lock_for_command(shared);
  if (!lock) return std::unexpected(lock.error());
  return work(**lock);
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

// Answers: null, compact JSON text, or the step's error.
inline CommandReply reply_done(const Step<void>& s) { return s ? reply_null() : reply_error(s.error()); }
inline CommandReply reply_json_step(Step<std::string>&& s) {
  return s ? reply_json(std::move(*s)) : reply_error(s.error());
}
inline CommandReply reply_value_step(const Step<json::Value>& s) {
  return s ? reply_value(*s) : reply_error(s.error());
}

}  // namespace tw::commands
