#include "db/schema.hpp"

namespace tw::db {

std::expected<void, std::string> apply_schema_and_migrations(Connection& /*conn*/) { return {}; }

}  // namespace tw::db
