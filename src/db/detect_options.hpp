// The detection options of one account (and optionally one case) from the store: the
// detection settings, the enabled user patterns and word lists, and the never-list.
// Shared by the command that gives the front end its options and by the job worker,
// so an interactive run and a background run of the same document see the same.
#pragma once

#include <optional>
#include <string>

#include "db/connection.hpp"
#include "detect/options.hpp"

namespace tw::db {

// Only reads, never fails: a store that cannot be read contributes its default. The
// caller holds the connection's lock.
detect::DetectOptions detect_options_from_settings(Connection& conn, const std::string& user_id,
                                                   const std::optional<std::string>& case_id);

// The same options as the JSON the front end takes them in.
std::string detect_options_json(Connection& conn, const std::string& user_id, const std::optional<std::string>& case_id);

}  // namespace tw::db
