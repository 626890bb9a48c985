// The steps a store operation takes on a connection, each with its failure already
// turned into the caller's error: lock, prepare and bind, run, walk the rows. Most
// operations word database failures with `db_error`, the case store with its own
// wording; every step takes that mapping.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/format.hpp"
#include "db/connection.hpp"
#include "db/shared.hpp"

namespace tw::db {

template <class T>
using Step = std::expected<T, CommandError>;

// How a database failure is worded as the command's error.
using DbErrorMap = std::function<CommandError(const DbError&)>;

// "{context}: {the database's message}".
inline DbErrorMap worded(std::string context) {
  return [context = std::move(context)](const DbError& e) {
    return CommandError::msg(format("{}: {}", context, e.message));
  };
}

// A database answer as a step.
template <class T>
Step<T> step_of(DbResult<T>&& r, const DbErrorMap& map) {
  if (!r) return std::unexpected(map(r.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

// `sql` prepared, its parameters bound in order from ?1, the failure left unworded.
template <class... Args>
DbResult<Statement> prepare_bound(Connection& conn, std::string_view sql, const Args&... args) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  int idx = 1;
  (st->bind(idx++, args), ...);
  return std::move(*st);
}

// `sql` prepared, its parameters bound in order from ?1.
template <class... Args>
Step<Statement> prepared(Connection& conn, std::string_view sql, const DbErrorMap& map, const Args&... args) {
  return step_of(prepare_bound(conn, sql, args...), map);
}

// `sql` prepared, bound and run to its end.
template <class... Args>
Step<void> execute(Connection& conn, std::string_view sql, const DbErrorMap& map, const Args&... args) {
  auto st = prepared(conn, sql, map, args...);
  if (!st) return std::unexpected(st.error());
  return step_of(st->run(), map);
}

// True while `st` stands on a row, false past the last one.
inline Step<bool> next_row(Statement& st, const DbErrorMap& map) { return step_of(st.step(), map); }

// Calls `on_row(st)` (answering Step<void>) for every row, stopping at the first failure.
template <class F>
Step<void> for_each_row(Statement& st, const DbErrorMap& map, F&& on_row) {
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
auto first_row(Statement& st, const DbErrorMap& map, F&& from_row)
    -> Step<std::optional<typename std::invoke_result_t<F&, Statement&>::value_type>> {
  auto row = next_row(st, map);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto value = step_of(from_row(st), map);
  if (!value) return std::unexpected(value.error());
  return std::move(*value);
}

// `sql` prepared and bound, and its first row decoded by `from_row`, or none.
template <class F, class... Args>
auto query_first(Connection& conn, std::string_view sql, const DbErrorMap& map, F&& from_row, const Args&... args)
    -> decltype(first_row(std::declval<Statement&>(), map, from_row)) {
  auto st = prepared(conn, sql, map, args...);
  if (!st) return std::unexpected(st.error());
  return first_row(*st, map, from_row);
}

// `sql` prepared and bound, and all its rows decoded by `from_row` into a list.
template <class F, class... Args>
auto query_records(Connection& conn, std::string_view sql, const DbErrorMap& map, F&& from_row, const Args&... args)
    -> Step<std::vector<typename std::invoke_result_t<F&, Statement&>::value_type>> {
  auto st = prepared(conn, sql, map, args...);
  if (!st) return std::unexpected(st.error());
  std::vector<typename std::invoke_result_t<F&, Statement&>::value_type> out;
  auto done = for_each_row(*st, map, [&](Statement& row) -> Step<void> {
    auto value = step_of(from_row(row), map);
    if (!value) return std::unexpected(value.error());
    out.push_back(std::move(*value));
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

// Runs `work()` (answering Step<void>) inside one transaction of `conn` and commits;
// a failure of `work` rolls the transaction back.
template <class F>
Step<void> in_transaction(Connection& conn, Transaction::Kind kind, const DbErrorMap& map, F&& work) {
  auto tx = step_of(Transaction::begin(conn, kind), map);
  if (!tx) return std::unexpected(tx.error());
  if (Step<void> r = work(); !r) return r;
  return step_of(tx->commit(), map);
}

// Runs `work(connection)` under the shared connection's lock; a poisoned lock is the
// answer's error.
template <class F>
auto with_lock(SharedConnection& shared, F&& work) -> std::invoke_result_t<F&, Connection&> {
  auto lock = lock_for_command(shared);
  if (!lock) return std::unexpected(lock.error());
  return work(**lock);
}

}  // namespace tw::db
