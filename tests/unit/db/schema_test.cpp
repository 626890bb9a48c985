// The database file as the program leaves it: layout of a new file, idempotent starts,
// and the migration of a legacy layout.
#include "store_fixture.hpp"

namespace tw::test {
namespace {

// The tests drive a Library, which owns a temporary data folder, runs each command in its own
// start of the program and looks at the database file with the sqlite3 shell. They first bring the
// file to some state, either by a plain start or by writing the legacy layout with SQL, and then
// compare what the next start leaves. Schema text, catalogue queries and row contents are the
// evidence, so the program's own view of its file is not relied on. Starts that must fail go
// through run_command, because Library::sql expects exit status 0.
TEST(Schema, FirstStartCreatesTablesColumnsAndIndexesAndSecondStartChangesNothing) {
  Library lib;
  lib.call("list_folders");
  // The inner ORDER BY makes the list independent of the order of creation. SQLite adds
  // sqlite_sequence by itself for AUTOINCREMENT tables, so it is left out.
  EXPECT_EQ(lib.sql("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type='table' AND "
                    "name <> 'sqlite_sequence' ORDER BY name)"),
            "audit_logs,case_aliases,case_pseudonyms,custom_regex,documents,folders,jobs,parse_cache,"
            "processed_files,settings,suggestions,woerterbuch_entries");
  // Columns a migration adds sit at the end, as in files of every earlier version.
  for (std::string table : {"documents", "folders", "audit_logs", "custom_regex"}) {
    // cid is the column's position from 0, so descending order with LIMIT 1 gives the last column.
    // For documents that is cid 15 of 16 columns.
    EXPECT_EQ(lib.sql("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid DESC LIMIT 1"), "user_id")
        << table;
  }
  EXPECT_EQ(lib.sql("SELECT group_concat(name, ',') FROM pragma_table_info('documents')"),
            "id,original_path,original_hash,name,page_count,status,verification_status,accepted_count,"
            "rejected_count,manual_count,folder_id,error_message,created_at,updated_at,last_opened_at,user_id");
  EXPECT_EQ(lib.sql("SELECT group_concat(name, ',') FROM pragma_table_info('jobs')"),
            "id,document_id,source,hotfolder_id,modus,stage,output_path,error,user_id,parse_ms,detect_ms,redact_ms,"
            "total_ms,created_at,updated_at,interrupted_runs,claimed_by");
  // The name pattern keeps out the sqlite_autoindex entries that SQLite makes for PRIMARY KEY and
  // UNIQUE constraints.
  EXPECT_EQ(lib.sql("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type='index' AND "
                    "name LIKE 'idx_%' ORDER BY name)"),
            "idx_audit_chain_scope,idx_audit_created,idx_audit_doc,idx_case_pseudonyms_label,idx_documents_folder,"
            "idx_documents_opened,idx_jobs_user_stage,idx_jobs_user_updated,idx_suggestions_doc,idx_wb_identity");
  // pk is 0 for a column outside the primary key and otherwise its place in the key, counted from
  // 1. The output therefore pins the order of the key columns too.
  EXPECT_EQ(lib.sql("SELECT group_concat(name || ':' || pk, ',') FROM pragma_table_info('suggestions') WHERE pk > 0"),
            "document_id:1,id:2");
  EXPECT_EQ(
      lib.sql("SELECT group_concat(name || ':' || pk, ',') FROM pragma_table_info('processed_files') WHERE pk > 0"),
      "user_id:1,hash:2");

  // The dump holds the CREATE statements and no rows, so an equal text after the second start
  // means no table or index was added, dropped or rebuilt differently.
  std::string first = lib.sql(".schema");
  lib.call("list_folders");
  EXPECT_EQ(lib.sql(".schema"), first);
}

TEST(Schema, ConstraintsRefuseValuesOutsideTheirLists) {
  Library lib;
  lib.call("list_folders");
  int status = 0;
  // The scope 'global' is the refused value: the insert further down uses the same action with
  // scope 'kanzlei' and passes. The shell reports errors on stderr, hence the redirection.
  std::string out = run_command("sqlite3 -batch " + shell_quote(lib.db_path().string()) +
                                    " \"INSERT INTO woerterbuch_entries (id,user_id,scope,action,begriff,norm_value,"
                                    "created_at,updated_at) VALUES ('x','u','global','immer','a','a',1,1)\" 2>&1",
                                &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("CHECK constraint failed"), std::string::npos) << out;
  // One rule per account, scope, case and term; a missing case counts as ''.
  lib.sql(
      "INSERT INTO woerterbuch_entries (id,user_id,scope,action,begriff,norm_value,created_at,updated_at) "
      "VALUES ('a','u','kanzlei','immer','X','x',1,1)");
  // Only the id, the action and the spelling of begriff differ from the stored row. The refusal
  // shows that none of them is part of a rule's identity, while norm_value is. No case is given in
  // either row; SQL treats NULLs as distinct in a unique index, so both would be accepted if a
  // missing case stayed NULL.
  out = run_command("sqlite3 -batch " + shell_quote(lib.db_path().string()) +
                        " \"INSERT INTO woerterbuch_entries (id,user_id,scope,action,begriff,norm_value,created_at,"
                        "updated_at) VALUES ('b','u','kanzlei','nie','x','x',1,1)\" 2>&1",
                    &status);
  EXPECT_NE(out.find("UNIQUE constraint failed"), std::string::npos) << out;
}

// A file from before accounts, composite keys, job timings, the audit chain and word
// lists.
constexpr const char* kLegacyLayout = R"sql(
CREATE TABLE documents (id TEXT PRIMARY KEY, original_path TEXT NOT NULL, original_hash TEXT, name TEXT NOT NULL,
  page_count INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'review', verification_status TEXT,
  accepted_count INTEGER NOT NULL DEFAULT 0, rejected_count INTEGER NOT NULL DEFAULT 0,
  manual_count INTEGER NOT NULL DEFAULT 0, folder_id TEXT REFERENCES folders(id) ON DELETE SET NULL,
  error_message TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, last_opened_at INTEGER);
CREATE TABLE folders (id TEXT PRIMARY KEY, name TEXT NOT NULL,
  parent_id TEXT REFERENCES folders(id) ON DELETE CASCADE, created_at INTEGER NOT NULL);
CREATE TABLE suggestions (document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE, id TEXT NOT NULL,
  page INTEGER NOT NULL, sensitivity_type TEXT NOT NULL, detected_text TEXT,
  status TEXT NOT NULL DEFAULT 'suggested', confidence REAL NOT NULL DEFAULT 0, bbox_x REAL, bbox_y REAL,
  bbox_w REAL, bbox_h REAL, updated_at INTEGER NOT NULL);
CREATE TABLE processed_files (hash TEXT PRIMARY KEY, user_id TEXT,
  document_id TEXT REFERENCES documents(id) ON DELETE CASCADE, hotfolder_id TEXT, original_name TEXT,
  processed_at INTEGER NOT NULL);
CREATE TABLE jobs (id TEXT PRIMARY KEY, document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  source TEXT NOT NULL, hotfolder_id TEXT, modus TEXT, stage TEXT NOT NULL DEFAULT 'queued', output_path TEXT,
  error TEXT, user_id TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE audit_logs (id INTEGER PRIMARY KEY AUTOINCREMENT,
  document_id TEXT REFERENCES documents(id) ON DELETE CASCADE, action TEXT NOT NULL, detail TEXT,
  created_at INTEGER NOT NULL);
CREATE TABLE custom_regex (id TEXT PRIMARY KEY, name TEXT NOT NULL, pattern TEXT NOT NULL,
  sensitivity_type TEXT NOT NULL, confidence REAL NOT NULL DEFAULT 0.8, enabled INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL);
INSERT INTO documents (id, original_path, name, created_at, updated_at) VALUES ('d1', '/a.pdf', 'a', 1, 1);
INSERT INTO suggestions (document_id, id, page, sensitivity_type, detected_text, updated_at)
  VALUES ('d1', 's1', 0, 'name', 'older', 1), ('d1', 's1', 0, 'name', 'later', 2),
         ('d1', 's2', 1, 'email', 'kept', 3), ('gone', 's3', 0, 'name', 'orphan', 4);
INSERT INTO processed_files (hash, user_id, document_id, processed_at)
  VALUES ('h1', 'u', 'd1', 1), ('h2', 'u', NULL, 2), ('h3', 'u', 'gone', 3);
INSERT INTO jobs (id, document_id, source, stage, user_id, created_at, updated_at)
  VALUES ('j1', 'd1', 'manual', 'done', 'u', 1, 1);
INSERT INTO audit_logs (document_id, action, created_at) VALUES ('d1', 'open', 1);
INSERT INTO custom_regex (id, name, pattern, sensitivity_type, created_at) VALUES ('r1', 'r', 'a+', 'other', 1);
)sql";

TEST(Schema, LegacyFileIsMigratedKeepingTheLaterDuplicateAndDroppingOrphans) {
  Library lib;
  // This runs before any start, so the program meets an existing file. The shell does not enforce
  // foreign keys, which is what lets the rows pointing to the document 'gone' in.
  lib.sql(kLegacyLayout);
  lib.call("list_folders");

  // Of the two rows (d1, s1) the one with updated_at 2 survives, and s3 goes because its document
  // does not exist. quote() prints '' for an empty key and NULL for a missing one; without it a
  // NULL key would turn the whole entry into NULL and group_concat would skip it.
  EXPECT_EQ(lib.sql("SELECT group_concat(id || '=' || detected_text || '/' || quote(suggestion_key), ',') FROM "
                    "(SELECT * FROM suggestions ORDER BY id)"),
            "s1=later/'',s2=kept/''");
  // Both h2, with no document at all, and h3, with an unknown one, are dropped.
  EXPECT_EQ(lib.sql("SELECT group_concat(hash, ',') FROM processed_files"), "h1");
  // A migrated file has idx_processed_user, a name that is not in the index list of a new file.
  EXPECT_EQ(lib.sql("SELECT count(*) FROM sqlite_master WHERE name IN ('idx_processed_user','idx_suggestions_doc',"
                    "'idx_audit_chain_scope')"),
            "3");
  EXPECT_EQ(lib.sql("SELECT count(*) FROM sqlite_master WHERE name LIKE '%legacy_pk'"), "0");
  EXPECT_EQ(lib.sql("PRAGMA foreign_key_check"), "");
  // An old job has no timings, and they stay NULL instead of becoming 0. Joined without quote(),
  // one NULL would blank the whole row.
  EXPECT_EQ(lib.sql("SELECT quote(parse_ms) || quote(total_ms) || stage FROM jobs"), "NULLNULLdone");
  EXPECT_EQ(lib.sql("SELECT kind || quote(entries_json) || quote(user_id) FROM custom_regex"), "regexNULLNULL");
  // In a new file the last column of audit_logs is user_id. A migrated file ends differently, so
  // code must address these columns by name, not by position.
  EXPECT_EQ(lib.sql("SELECT name FROM pragma_table_info('audit_logs') ORDER BY cid DESC LIMIT 1"), "event_hash");
  // Now the key is composite: another document may reuse an id.
  lib.sql(
      "INSERT INTO documents (id, original_path, name, created_at, updated_at) VALUES ('d2', '/b', 'b', 1, 1);"
      "INSERT INTO suggestions (document_id, id, suggestion_key, page, sensitivity_type, updated_at) "
      "VALUES ('d2', 's1', 's1', 0, 'name', 5)");

  std::string migrated = lib.sql(".schema");
  lib.call("list_folders");
  EXPECT_EQ(lib.sql(".schema"), migrated);
}

TEST(Schema, FailedKeyRebuildLeavesTheOldTableAndEndsTheStart) {
  Library lib;
  lib.sql(kLegacyLayout);
  // A copy that cannot succeed: a NULL in a column the new table declares NOT NULL.
  lib.sql(
      "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, 'page INTEGER NOT NULL', "
      "'page INTEGER') WHERE name = 'suggestions'; PRAGMA writable_schema = OFF;");
  // This needs a shell call of its own: the edited table definition takes effect when the file is
  // opened again and its schema is read anew.
  lib.sql(
      "INSERT INTO suggestions (document_id, id, page, sensitivity_type, updated_at) VALUES ('d1','s9',NULL,'x',9)");
  int status = 0;
  std::string out = run_command("echo '{\"cmd\":\"list_folders\"}' | VX_DATA_DIR=" + shell_quote(lib.dir().string()) +
                                    " " + shell_quote((binary_dir() / "tools" / "vx-invoke").string()) + " 2>&1",
                                &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("Failed to setup app: Datenbankfehler: NOT NULL constraint failed"), std::string::npos) << out;
  // The legacy layout brings four suggestions, s9 is the fifth. The duplicate and the orphan are
  // still counted, so the cleaning of rows was undone together with the failed copy.
  EXPECT_EQ(lib.sql("SELECT count(*) FROM suggestions"), "5");
  EXPECT_EQ(lib.sql("SELECT count(*) FROM sqlite_master WHERE name LIKE '%legacy_pk'"), "0");
}

TEST(Schema, UnusableDataDirectoryEndsTheStart) {
  TempDir tmp;
  // A regular file stands where a parent directory is needed, so the folder below it cannot be
  // created, whatever rights the user has.
  write_file(tmp / "file", "");
  int status = 0;
  std::string out =
      run_command("echo '{\"cmd\":\"list_folders\"}' | VX_DATA_DIR=" + shell_quote((tmp / "file" / "sub").string()) +
                      " " + shell_quote((binary_dir() / "tools" / "vx-invoke").string()) + " 2>&1",
                  &status);
  EXPECT_NE(status, 0);
  // The expected text stops after the colon, leaving the reason that follows it open.
  EXPECT_NE(out.find("Failed to setup app: app_data_dir nicht auflösbar: "), std::string::npos) << out;
}

}  // namespace
}  // namespace tw::test
