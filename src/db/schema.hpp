// The schema script and the additive start-up migrations.
#pragma once

#include <expected>
#include <string>

#include "db/connection.hpp"

namespace tw::db {

// Runs the schema script and every migration in order; the error is the text the
// start-up ends with.
std::expected<void, std::string> apply_schema_and_migrations(Connection& conn);

}  // namespace tw::db
