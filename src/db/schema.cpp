// The one definition of every table of tarnwerk.db and the steps that bring an older
// file to the current layout.
//
// The file keeps no schema version: its layout is its version. Every start runs the
// script (which creates only what is missing) and all eight migrations, each of which
// finds nothing to do on a current file.
#include "db/schema.hpp"

#include <array>
#include <initializer_list>
#include <string_view>

#include "base/format.hpp"

namespace tw::db {

namespace {

// The `user_id` columns of documents, folders, audit_logs and custom_regex are left out
// on purpose: the first migration appends them, so a new file has them last, as files
// of earlier versions do.
constexpr std::string_view kSchemaScript = R"sql(
CREATE TABLE IF NOT EXISTS documents (
  id TEXT PRIMARY KEY,
  original_path TEXT NOT NULL,
  original_hash TEXT,
  name TEXT NOT NULL,
  page_count INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'review',
  verification_status TEXT,
  accepted_count INTEGER NOT NULL DEFAULT 0,
  rejected_count INTEGER NOT NULL DEFAULT 0,
  manual_count INTEGER NOT NULL DEFAULT 0,
  folder_id TEXT REFERENCES folders(id) ON DELETE SET NULL,
  error_message TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  last_opened_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_documents_folder ON documents(folder_id);
CREATE INDEX IF NOT EXISTS idx_documents_opened ON documents(last_opened_at);
CREATE TABLE IF NOT EXISTS folders (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  parent_id TEXT REFERENCES folders(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS suggestions (
  document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  suggestion_key TEXT NOT NULL,
  page INTEGER NOT NULL,
  sensitivity_type TEXT NOT NULL,
  detected_text TEXT,
  status TEXT NOT NULL DEFAULT 'suggested',
  confidence REAL NOT NULL DEFAULT 0,
  bbox_x REAL,
  bbox_y REAL,
  bbox_w REAL,
  bbox_h REAL,
  source TEXT,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (document_id, id)
);
CREATE INDEX IF NOT EXISTS idx_suggestions_doc ON suggestions(document_id);
CREATE TABLE IF NOT EXISTS parse_cache (
  document_id TEXT PRIMARY KEY REFERENCES documents(id) ON DELETE CASCADE,
  parse_json TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS audit_logs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  document_id TEXT REFERENCES documents(id) ON DELETE CASCADE,
  action TEXT NOT NULL,
  detail TEXT,
  created_at INTEGER NOT NULL,
  chain_version INTEGER,
  chain_scope TEXT,
  previous_hash TEXT,
  event_hash TEXT
);
CREATE INDEX IF NOT EXISTS idx_audit_doc ON audit_logs(document_id);
CREATE INDEX IF NOT EXISTS idx_audit_created ON audit_logs(created_at);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS custom_regex (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  pattern TEXT NOT NULL,
  sensitivity_type TEXT NOT NULL,
  confidence REAL NOT NULL DEFAULT 0.8,
  enabled INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  kind TEXT NOT NULL DEFAULT 'regex',
  entries_json TEXT
);
CREATE TABLE IF NOT EXISTS case_pseudonyms (
  case_id TEXT NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
  sensitivity_type TEXT NOT NULL,
  norm_value TEXT NOT NULL,
  display_value TEXT NOT NULL,
  token TEXT NOT NULL,
  label TEXT NOT NULL,
  seq INTEGER NOT NULL,
  first_seen_document TEXT,
  custom_label TEXT,
  role TEXT,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (case_id, sensitivity_type, norm_value)
);
CREATE INDEX IF NOT EXISTS idx_case_pseudonyms_label ON case_pseudonyms(case_id, label, seq);
CREATE TABLE IF NOT EXISTS woerterbuch_entries (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  scope TEXT NOT NULL CHECK (scope IN ('fall','mandant','kanzlei')),
  ref_id TEXT REFERENCES folders(id) ON DELETE CASCADE,
  action TEXT NOT NULL CHECK (action IN ('immer','nie','pseudonym')),
  begriff TEXT NOT NULL,
  norm_value TEXT NOT NULL,
  sensitivity_type TEXT NOT NULL DEFAULT 'other',
  label TEXT,
  role TEXT,
  active INTEGER NOT NULL DEFAULT 1,
  origin TEXT NOT NULL DEFAULT 'manuell' CHECK (origin IN ('manuell','gelernt','import')),
  note TEXT,
  hits INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_wb_identity ON woerterbuch_entries(user_id, scope, COALESCE(ref_id,''), norm_value);
CREATE TABLE IF NOT EXISTS case_aliases (
  case_id TEXT NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
  sensitivity_type TEXT NOT NULL,
  alias_norm TEXT NOT NULL,
  canonical_norm TEXT NOT NULL,
  confirmed_at INTEGER NOT NULL,
  PRIMARY KEY (case_id, sensitivity_type, alias_norm)
);
CREATE TABLE IF NOT EXISTS processed_files (
  user_id TEXT,
  hash TEXT NOT NULL,
  document_id TEXT REFERENCES documents(id) ON DELETE CASCADE,
  hotfolder_id TEXT,
  original_name TEXT,
  processed_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, hash)
);
CREATE TABLE IF NOT EXISTS jobs (
  id TEXT PRIMARY KEY,
  document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  source TEXT NOT NULL,
  hotfolder_id TEXT,
  modus TEXT,
  stage TEXT NOT NULL DEFAULT 'queued',
  output_path TEXT,
  error TEXT,
  user_id TEXT,
  parse_ms INTEGER,
  detect_ms INTEGER,
  redact_ms INTEGER,
  total_ms INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_jobs_user_stage ON jobs(user_id, stage);
)sql";

// Rebuild batches: the legacy table keeps its rows until the copy has succeeded, and
// the whole batch runs inside one transaction, so a failed copy leaves the old table.
// The copy keeps, for each key, the row stored last (largest rowid) and only rows
// whose document still exists; GROUP BY treats NULL key values as equal.
constexpr std::string_view kSuggestionsRebuild = R"sql(
ALTER TABLE suggestions RENAME TO suggestions_legacy_pk;
CREATE TABLE suggestions (
  document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  suggestion_key TEXT NOT NULL,
  page INTEGER NOT NULL,
  sensitivity_type TEXT NOT NULL,
  detected_text TEXT,
  status TEXT NOT NULL DEFAULT 'suggested',
  confidence REAL NOT NULL DEFAULT 0,
  bbox_x REAL,
  bbox_y REAL,
  bbox_w REAL,
  bbox_h REAL,
  source TEXT,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (document_id, id)
);
INSERT INTO suggestions (document_id, id, suggestion_key, page, sensitivity_type, detected_text, status, confidence,
                         bbox_x, bbox_y, bbox_w, bbox_h, source, updated_at)
  SELECT document_id, id, suggestion_key, page, sensitivity_type, detected_text, status, confidence,
         bbox_x, bbox_y, bbox_w, bbox_h, source, updated_at
  FROM suggestions_legacy_pk
  WHERE rowid IN (SELECT MAX(rowid) FROM suggestions_legacy_pk GROUP BY document_id, id)
    AND document_id IN (SELECT id FROM documents);
DROP TABLE suggestions_legacy_pk;
CREATE INDEX IF NOT EXISTS idx_suggestions_doc ON suggestions(document_id);
)sql";

constexpr std::string_view kProcessedFilesRebuild = R"sql(
ALTER TABLE processed_files RENAME TO processed_files_legacy_pk;
CREATE TABLE processed_files (
  user_id TEXT,
  hash TEXT NOT NULL,
  document_id TEXT REFERENCES documents(id) ON DELETE CASCADE,
  hotfolder_id TEXT,
  original_name TEXT,
  processed_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, hash)
);
INSERT INTO processed_files (user_id, hash, document_id, hotfolder_id, original_name, processed_at)
  SELECT user_id, hash, document_id, hotfolder_id, original_name, processed_at
  FROM processed_files_legacy_pk
  WHERE rowid IN (SELECT MAX(rowid) FROM processed_files_legacy_pk GROUP BY user_id, hash)
    AND document_id IN (SELECT id FROM documents);
DROP TABLE processed_files_legacy_pk;
CREATE INDEX IF NOT EXISTS idx_processed_user ON processed_files(user_id);
)sql";

using StepResult = std::expected<void, std::string>;

StepResult db_failure(const DbError& e) { return std::unexpected(format("Datenbankfehler: {}", e.message)); }

// Appends columns one by one; an existing column is the only failure that means
// "already applied".
StepResult add_columns(Connection& conn, std::initializer_list<std::string_view> tables, std::string_view templ,
                       std::initializer_list<std::string_view> definitions) {
  for (auto table : tables) {
    for (auto def : definitions) {
      std::string sql = format(std::string(templ), table, def);
      if (auto r = conn.exec(sql); !r) {
        if (r.error().message.find("duplicate column name") != std::string::npos) continue;
        return db_failure(r.error());
      }
    }
  }
  return {};
}

StepResult rebuild_key(Connection& conn, std::string_view table, std::string_view batch) {
  auto info = conn.prepare(format("PRAGMA table_info({})", table));
  if (!info) return db_failure(info.error());
  int key_columns = 0;
  while (true) {
    auto row = info->step();
    if (!row) return db_failure(row.error());
    if (!*row) break;
    if (sqlite3_column_type(info->handle(), 5) == SQLITE_INTEGER && info->column_int(5) > 0) ++key_columns;
  }
  if (key_columns > 1) return {};
  if (auto r = conn.exec("BEGIN DEFERRED"); !r) return db_failure(r.error());
  auto r = conn.exec(batch);
  if (r) r = conn.exec("COMMIT");
  if (!r) {
    DbError e = r.error();
    (void)conn.exec("ROLLBACK");
    return db_failure(e);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> apply_schema_and_migrations(Connection& conn) {
  if (auto r = conn.exec(kSchemaScript); !r) return db_failure(r.error());
  // migrate_user_id_columns
  if (auto r = add_columns(conn, {"documents", "folders", "audit_logs", "custom_regex"}, "ALTER TABLE {} ADD COLUMN {}",
                           {"user_id TEXT"});
      !r)
    return r;
  // migrate_suggestion_columns: the key rebuild copies these, so they come first.
  if (auto r = add_columns(conn, {"suggestions"}, "ALTER TABLE {} ADD COLUMN {}",
                           {"source TEXT", "suggestion_key TEXT NOT NULL DEFAULT ''"});
      !r)
    return r;
  // migrate_suggestions_pk
  if (auto r = rebuild_key(conn, "suggestions", kSuggestionsRebuild); !r) return r;
  // migrate_processed_files_pk
  if (auto r = rebuild_key(conn, "processed_files", kProcessedFilesRebuild); !r) return r;
  // migrate_job_timings
  if (auto r = add_columns(conn, {"jobs"}, "ALTER TABLE {} ADD COLUMN {}",
                           {"parse_ms INTEGER", "detect_ms INTEGER", "redact_ms INTEGER", "total_ms INTEGER"});
      !r)
    return r;
  // migrate_job_interruptions: how often a run of the job was cut off by the end of
  // the program, so a document that kills the process is not retried forever.
  if (auto r = add_columns(conn, {"jobs"}, "ALTER TABLE {} ADD COLUMN {}", {"interrupted_runs INTEGER NOT NULL DEFAULT 0"});
      !r)
    return r;
  // migrate_job_claims: the process that claimed a running job, so that process never
  // takes its own job for an interrupted one.
  if (auto r = add_columns(conn, {"jobs"}, "ALTER TABLE {} ADD COLUMN {}", {"claimed_by TEXT"}); !r) return r;
  // The queue panel lists an account's jobs by their last change, every second or so.
  if (auto r = conn.exec("CREATE INDEX IF NOT EXISTS idx_jobs_user_updated ON jobs(user_id, updated_at)"); !r)
    return db_failure(r.error());
  // migrate_audit_chain
  if (auto r = add_columns(conn, {"audit_logs"}, "ALTER TABLE {} ADD COLUMN {}",
                           {"chain_version INTEGER", "chain_scope TEXT", "previous_hash TEXT", "event_hash TEXT"});
      !r)
    return r;
  if (auto r = conn.exec("CREATE INDEX IF NOT EXISTS idx_audit_chain_scope ON audit_logs(chain_scope)"); !r)
    return db_failure(r.error());
  // migrate_custom_regex_kind
  if (auto r = add_columns(conn, {"custom_regex"}, "ALTER TABLE {} ADD COLUMN {}",
                           {"kind TEXT NOT NULL DEFAULT 'regex'", "entries_json TEXT"});
      !r)
    return r;
  // migrate_case_pseudonym_labels
  if (auto r =
          add_columns(conn, {"case_pseudonyms"}, "ALTER TABLE {} ADD COLUMN {}", {"custom_label TEXT", "role TEXT"});
      !r)
    return r;
  return {};
}

}  // namespace tw::db
