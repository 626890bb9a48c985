// The store steps of taking one file in from a hot folder, and the path update after
// its source was archived.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "db/connection.hpp"

namespace tw::db {

struct HotfolderIntake {
  std::string user_id;
  std::string document_id;
  std::string job_id;
  std::string original_path;
  std::string hash;  // SHA-256, lower-case hex
  std::string name;
  std::optional<std::string> hotfolder_id;
  std::string modus;                   // "auto" or "review"
  std::optional<std::string> case_name;  // library folder to file the document into
};

enum class IntakeOutcome { Created, Duplicate };

// In one transaction: skips content this account has taken in before; finds the case
// folder (by exact name, among the account's folders); writes the document ("uploaded",
// no pages, three equal time stamps), the processed-file row and the queued job. Any
// failure leaves nothing behind. Errors: the case message, "Datenbankfehler: …",
// "insert vanished".
std::expected<IntakeOutcome, CommandError> record_hotfolder_intake(Connection& conn, const HotfolderIntake& in);

// The document follows its file into the archive folder.
std::expected<void, CommandError> move_document_path(Connection& conn, const std::string& user_id,
                                                     const std::string& document_id, const std::string& new_path);

}  // namespace tw::db
