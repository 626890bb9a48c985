// Which account is current, and the rule every scoped command applies at its start.
//
// The scope's lock and the connection's lock are never held together: read the
// account first, then lock the connection.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/managed_state.hpp"
#include "db/connection.hpp"

namespace tw::db {

// The current account id; none when the scope is empty or its lock is poisoned.
std::optional<std::string> current_user_id(UserScope& scope);

// The current account id, or the "no_session" error.
std::expected<std::string, CommandError> require_current_user(UserScope& scope);

// Replaces the current account; a poisoned scope is left as it is.
void set_scope_user(UserScope& scope, std::optional<std::string> user_id);

// Puts the account's jobs that were stopped mid-way back into the queue; a job cut off
// for the second time fails instead, its document with it. Jobs this process claimed
// are running, not stopped, and stay as they are. The caller holds the
// connection's lock. Answers the number of jobs queued again.
std::expected<int64_t, CommandError> requeue_interrupted_jobs(Connection& conn, std::string_view user_id);

// What the store does when an account becomes current: rows written before accounts
// existed go to it, it is remembered as the last account, and its interrupted jobs
// are queued again. Best effort: a failing step changes nothing of the answer. The
// caller holds the connection's lock.
void adopt_account(Connection& conn, const std::string& user_id);

}  // namespace tw::db
