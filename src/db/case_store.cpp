#include "db/case_store.hpp"

#include "base/format.hpp"

namespace tw::db {

std::expected<CaseStore, CommandError> open_case_store(const std::string& db_path, const std::string& case_id) {
  auto conn = Connection::open(db_path);
  if (!conn) return std::unexpected(CommandError::msg(format("Fall-Zuordnungsdatei öffnen: {}", conn.error().message)));
  // A case operation may wait behind the job worker's writes longer than a command.
  if (auto r = conn->busy_timeout(10000); !r)
    return std::unexpected(CommandError::msg(format("Fall-Datenbank gesperrt: {}", r.error().message)));
  if (auto r = conn->exec("PRAGMA foreign_keys = ON;"); !r)
    return std::unexpected(CommandError::msg(format("Fall-Datenbank gesperrt: {}", r.error().message)));
  return CaseStore{case_id, std::move(*conn)};
}

}  // namespace tw::db
