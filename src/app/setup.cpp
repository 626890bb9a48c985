#include "app/setup.hpp"

#include <filesystem>
#include <system_error>

#include "app/command_error.hpp"
#include "base/app_identity.hpp"
#include "base/format.hpp"
#include "db/data_dir.hpp"
#include "db/schema.hpp"
#include "platform/policies.hpp"

namespace tw {

namespace {

std::expected<db::Connection, std::string> open_main_database() {
  auto dir = db::data_dir();
  if (!dir) return std::unexpected(format("app_data_dir nicht auflösbar: {}", dir.error()));
  std::filesystem::path path = *dir / kDatabaseFileName;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(format("Datenverzeichnis nicht anlegbar: {}", IoError::from_error_code(ec).display));
  auto conn = db::Connection::open(path.string());
  if (!conn) return std::unexpected(format("Datenbankfehler: {}", conn.error().message));
  if (auto r = conn->busy_timeout(5000); !r) return std::unexpected(format("Datenbankfehler: {}", r.error().message));
  // The cascading and nulling deletes depend on enforced foreign keys, which SQLite
  // leaves off by default.
  if (auto r = conn->exec("PRAGMA foreign_keys = ON;"); !r)
    return std::unexpected(format("Datenbankfehler: {}", r.error().message));
  if (auto r = db::apply_schema_and_migrations(*conn); !r) return std::unexpected(r.error());
  return std::move(*conn);
}

}  // namespace

std::expected<void, std::string> setup_backend(AppContext& ctx) {
  // Machine policies: read once; nothing here can fail.
  ctx.policies = platform::read_group_policies();

  auto conn = open_main_database();
  if (!conn) return std::unexpected(conn.error());

  if (!ctx.db) ctx.db = std::make_unique<SharedDb>(std::move(*conn));
  return {};
}

}  // namespace tw
