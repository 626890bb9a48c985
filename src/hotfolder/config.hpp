// The watched folders as the back end understands them: the list kept under the
// settings key "hotfolders" (written by the interface, only read here), the one reader
// of it, and the path rules that the watcher, the ingest and the export share.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "db/shared.hpp"

namespace tw::hotfolder {

struct HotfolderCfg {
  std::string id;
  std::string path;
  bool enabled = true;
  std::optional<std::string> modus;
  std::optional<std::string> profile_id;
  std::optional<std::string> output_dir;
  std::optional<std::string> case_name;

  // Only the exact word "auto" runs the folder's jobs to an automatic export.
  bool automatic() const { return modus && *modus == "auto"; }
};

// The list from the settings text; "hotfolders config: …" with the reader's message
// when it is not a JSON array of records (a missing "id" or "path", a non-boolean
// "enabled", a key given twice in one entry, or white space alone). An empty text is
// the empty list.
std::expected<std::vector<HotfolderCfg>, CommandError> parse_hotfolders(std::string_view text);

// The stored list, read afresh on every call (nothing is cached). The caller must not
// hold the database lock. "Datenbank gesperrt: …" for a poisoned lock; a missing or
// unreadable row is the empty list.
std::expected<std::vector<HotfolderCfg>, CommandError> load_hotfolders(SharedDb& db);

// The entry with exactly this id; none without an id, with an unreadable list, or
// when no entry matches.
std::optional<HotfolderCfg> find_hotfolder(SharedDb& db, const std::optional<std::string>& id);

// All seven keys in their fixed order, null for an absent optional field.
void write_hotfolder(json::Writer& w, const HotfolderCfg& cfg);

// The text without its trailing "/" characters (a lone "/" stays).
std::string without_trailing_slashes(std::string_view path);

// Whether `dir` names the folder `configured`, compared component by component
// ("/" is the only separator; a trailing one is ignored; names compared exactly).
bool same_folder(const std::filesystem::path& dir, std::string_view configured);

// Where a folder's automatic exports go: its non-empty outputDir, else "redigiert" in it.
std::filesystem::path output_folder(const HotfolderCfg& cfg);
// Where a folder's sources go once their job has ended.
std::filesystem::path archive_folder(const HotfolderCfg& cfg);

// The outputDir that leads back into the watched folder itself (after resolving ".",
// ".." and links): every export would be taken in again, forever. Sub-folders are
// safe, since the watch does not reach into them.
bool output_loops_back(const HotfolderCfg& cfg);

inline constexpr const char* kOutputLoopsBackMessage =
    "Ausgabeordner ist der Hotfolder selbst — jeder Export würde erneut eingelesen. Bitte einen anderen "
    "Ausgabeordner wählen.";

// A name the watcher passes on: ".pdf" in any letter case after a dot that is not the
// name's first character.
bool is_pdf_name(const std::filesystem::path& path);

}  // namespace tw::hotfolder
