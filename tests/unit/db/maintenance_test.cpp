// Retention purge and the local wipe.
#include "store_fixture.hpp"

namespace tw::test {
namespace {

// Checks the two ways data is removed: the purge deletes the current account's rows past a
// retention in days, and the wipe clears personal data from the database and the data folder. Each
// test fills a Library through commands and direct SQL, runs the deletion in a later start, and
// then looks at both the replies and what is left. replies drops lines without "cmd", so an index
// is the command's place in its batch.
std::vector<Json> replies(const std::vector<Json>& out) {
  std::vector<Json> r;
  for (const auto& j : out)
    if (j.contains("cmd")) r.push_back(j);
  return r;
}

TEST(Purge, DeletesTheAccountsOldRowsByRetention) {
  Library lib;
  // Of the three audit rows, the first hangs on a document and the other two on none. The second
  // gets id 2 and is the one made old below.
  lib.start({line("set_current_user", {{"userId", "u"}}), doc_input("recent"), doc_input("old"), doc_input("opened"),
             line("append_audit", {{"documentId", "old"}, {"action", "open"}}),
             line("append_audit", {{"action", "delete"}}), line("append_audit", {{"action", "delete"}})});
  // As seconds or as milliseconds since 1970, this still falls in January 1970, far beyond the
  // retentions of a few weeks used here.
  int64_t long_ago = 1'000'000;
  // "old" loses its opening time, so its age counts from creation. "opened" is just as old but was
  // opened recently, which must save it. The rows of v are older still and must stay because they
  // belong to another account.
  lib.sql("UPDATE documents SET created_at = " + std::to_string(long_ago) +
          ", last_opened_at = NULL WHERE id = 'old';"
          "UPDATE documents SET created_at = " +
          std::to_string(long_ago) +
          " WHERE id = 'opened';"
          "UPDATE audit_logs SET created_at = " +
          std::to_string(long_ago) +
          " WHERE id = 2;"
          "INSERT INTO documents (id, original_path, name, created_at, updated_at, user_id) VALUES "
          "('foreign', 'p', 'n', 1, 1, 'v');"
          "INSERT INTO audit_logs (action, created_at, user_id) VALUES ('x', 1, 'v');"
          "INSERT INTO suggestions (document_id, id, suggestion_key, page, sensitivity_type, updated_at) VALUES "
          "('old', 's', 's', 0, 'name', 1);");
  // All five run on the same rows, so order matters: 0 and -3 must delete nothing, or the third
  // command would find nothing to count.
  auto out = replies(
      lib.start({line("purge_old_data", {{"retentionDays", 0}}), line("purge_old_data", {{"retentionDays", -3}}),
                 line("purge_old_data"), line("purge_old_data", {{"retentionDays", 1.5}}),
                 line("purge_old_data", {{"retentionDays", INT64_MAX}})}));
  // Comparing the dumped text checks the member order along with the values. A retention of 0
  // turns the purge off, which is reported as skipped.
  EXPECT_EQ(out[0]["ok"].dump(), R"({"documents":0,"auditLogs":0,"retentionDays":0,"skipped":true})");
  // The given number is echoed as it came, not raised to 0.
  EXPECT_EQ(out[1]["ok"]["retentionDays"], -3);
  // "old" goes with its audit row and suggestion (not counted); the account row of long ago is counted.
  EXPECT_EQ(out[2]["ok"].dump(), R"({"documents":1,"auditLogs":1,"retentionDays":30,"skipped":false})");
  // A fraction given as an argument is an error, while the same "1.5" stored as a setting falls
  // back to 30 below.
  EXPECT_TRUE(out[3]["error"].is_string());
  // The largest 64-bit number of days must not overflow when it is turned into a point in time; a
  // wrapped limit could lie in the future and take every row of the account.
  EXPECT_EQ(out[4]["ok"]["documents"], 0);
  EXPECT_EQ(lib.sql("SELECT group_concat(id) FROM (SELECT id FROM documents ORDER BY id)"), "foreign,opened,recent");
  EXPECT_EQ(lib.sql("SELECT count(*) FROM suggestions"), "0");
  EXPECT_EQ(lib.sql("SELECT count(*) FROM audit_logs WHERE user_id = 'v'"), "1");

  // The setting decides when no argument is given; unreadable values mean 30.
  for (auto [stored, expect] :
       std::vector<std::pair<std::string, int64_t>>{{"0", 0}, {"1.5", 30}, {" 7", 30}, {"+7", 7}}) {
    // Stored text is read strictly: "+7" counts as 7, but the leading blank in " 7" and the
    // fraction in "1.5" make them unreadable. "0" is a valid value and stays 0.
    lib.sql("INSERT OR REPLACE INTO settings VALUES ('retention_days', '" + stored + "')");
    EXPECT_EQ(lib.call("purge_old_data")["ok"]["retentionDays"], expect) << stored;
  }
  lib.call("clear_current_user");
  // Without an account there is nobody whose rows could be purged, so even a valid retention of 5
  // is reported as skipped.
  EXPECT_EQ(lib.call("purge_old_data", {{"retentionDays", 5}})["ok"].dump(),
            R"({"documents":0,"auditLogs":0,"retentionDays":5,"skipped":true})");
}

// Plants two names, one in the account id and one in many tables and files, so that a single
// search at the end finds whatever was left behind.
TEST(Wipe, LeavesNoPersonalDataInTheDataFolder) {
  Library lib;
  auto r = replies(lib.start({line("set_current_user", {{"userId", "kanzlei-mueller"}}),
                              line("create_folder", {{"name", "Akte Jürgen Schmidtbauer"}})}));
  std::string folder = r[1]["ok"]["id"];
  Json input = {{"id", "d1"},
                {"originalPath", "/home/x/Schmidtbauer_Vertrag.pdf"},
                {"name", "Schmidtbauer_Vertrag.pdf"},
                {"pageCount", 1},
                {"folderId", folder}};
  // Each command leaves the name in a different place: document path and title, audit detail,
  // detected text, an office rule, a case rule and a settings value.
  lib.start({line("set_current_user", {{"userId", "kanzlei-mueller"}}), line("create_document", {{"input", input}}),
             line("append_audit", {{"documentId", "d1"}, {"action", "open"}, {"detail", "Schmidtbauer"}}),
             line("save_suggestions", {{"documentId", "d1"}, {"suggestions", Json::parse(R"([{"id":"s","page":1,
               "sensitivityType":"name","detectedText":"Schmidtbauer","status":"accepted","confidence":90,
               "bboxX":1,"bboxY":1,"bboxW":1,"bboxH":1,"source":"ner"}])")}}),
             line("upsert_woerterbuch_entry", {{"wbScope", "kanzlei"},
                                               {"action", "immer"},
                                               {"begriff", "Schmidtbauer Jürgen"},
                                               {"sensitivityType", "name"}}),
             line("upsert_woerterbuch_entry", {{"wbScope", "fall"},
                                               {"refId", folder},
                                               {"action", "nie"},
                                               {"begriff", "Schmidtbauer Fall"},
                                               {"sensitivityType", "name"}}),
             line("set_setting", {{"key", "hotfolders"}, {"value", "[{\"path\":\"/home/x/Schmidtbauer\"}]"}})});
  lib.sql(
      "INSERT INTO case_pseudonyms (case_id, sensitivity_type, norm_value, display_value, token, label, seq, "
      "created_at) "
      "VALUES ('" +
      folder + "', 'name', 'schmidtbauer', 'Schmidtbauer', 'P1', 'Person', 1, 1)");
  // A log and an imported copy lie beside the database and must go with it. The models folder next
  // to them is kept unless the command asks for its removal.
  write_file(lib.dir() / "debug.log", "[1] opened Schmidtbauer_Vertrag.pdf\n");
  std::filesystem::create_directories(lib.dir() / "normalized-imports");
  write_file(lib.dir() / "normalized-imports" / "Schmidtbauer.pdf", "%PDF-1.7 Schmidtbauer");
  std::filesystem::path models = lib.dir() / "models";
  std::filesystem::create_directories(models);
  write_file(models / "ner.onnx", "model");

  // The first command lacks includeModels and must be refused, so the choice about models is never
  // assumed. The list in the same batch shows that the account is dropped at once, not only after
  // a restart.
  auto out = replies(lib.start(
      {line("wipe_local_data"), line("wipe_local_data", {{"includeModels", false}}), line("list_documents")}));
  EXPECT_TRUE(out[0]["error"].is_string());
  EXPECT_EQ(out[1]["ok"], nullptr);
  EXPECT_EQ(out[2]["ok"], Json::array());  // the account is forgotten
  EXPECT_TRUE(std::filesystem::exists(models / "ner.onnx"));
  EXPECT_FALSE(std::filesystem::exists(lib.dir() / "debug.log"));
  EXPECT_FALSE(std::filesystem::exists(lib.dir() / "normalized-imports"));
  // No file in the data folder, database bytes included, still holds the names.
  std::string hits =
      run_command("grep -rl -a -e Schmidtbauer -e kanzlei-mueller " + shell_quote(lib.dir().string()) + " 2>&1");
  // -a makes grep search binary files as text. This goes beyond counting rows, because deleted
  // SQLite rows can leave their bytes in unused pages. Errors are captured too, so a folder that
  // grep cannot read would also fail here.
  EXPECT_EQ(hits, "");
  EXPECT_EQ(lib.sql("SELECT (SELECT count(*) FROM settings) + (SELECT count(*) FROM woerterbuch_entries) + "
                    "(SELECT count(*) FROM case_pseudonyms)"),
            "0");

  // Starts the tool directly in order to pass the models folder through the environment. Its error
  // stream is dropped, so the output is the reply alone.
  auto with_models =
      run_command("echo '{\"cmd\":\"wipe_local_data\",\"args\":{\"includeModels\":true}}' | VX_MODELS_DIR=" +
                  shell_quote(models.string()) + " VX_DATA_DIR=" + shell_quote(lib.dir().string()) + " " +
                  shell_quote((binary_dir() / "tools" / "vx-invoke").string()) + " 2>/dev/null");
  EXPECT_EQ(with_models, "{\"cmd\":\"wipe_local_data\",\"ok\":null}\n");
  // The folder itself is gone, not just the files in it.
  EXPECT_FALSE(std::filesystem::exists(models));
}

}  // namespace
}  // namespace tw::test
