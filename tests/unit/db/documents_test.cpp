// Settings, the current account, documents and folders through the headless tool.
#include "store_fixture.hpp"

namespace tw::test {
namespace {

// Drives the store through a Library: each test sends JSON command lines in a batch with start, or
// one alone with call, then checks the replies and reads the tables with sql. The database
// outlives a batch, so later starts see what earlier ones wrote, and SQL run in between sets
// owners, times and triggers directly. Replies are matched by position: replies keeps the lines
// with "cmd" in output order, so an index is the command's place in its batch, set_current_user
// included. Notifications would shift those indexes and are taken out separately by events.
std::vector<Json> replies(const std::vector<Json>& out) {
  std::vector<Json> r;
  for (const auto& j : out)
    if (j.contains("cmd")) r.push_back(j);
  return r;
}
// Takes the lines with an "event" member. The same output can go through both filters, so one
// batch can be checked for its answers and for its notifications.
std::vector<Json> events(const std::vector<Json>& out) {
  std::vector<Json> r;
  for (const auto& j : out)
    if (j.contains("event")) r.push_back(j);
  return r;
}

// Walks one library through no account, a first account, a restart and a second account. The steps
// build on each other: the rows without an owner must exist before u1 is set, and must already
// belong to u1 when u2 arrives.
TEST(Account, NoSessionRestoreAdoptionAndRequeue) {
  Library lib;
  // No account is set here, so the two creations must fail, while the three reads answer as an
  // empty library would: null for a single document and an empty array for each list.
  auto out = replies(lib.start({doc_input("d1"), line("create_folder", {{"name", "x"}}),
                                line("get_document", {{"id", "d1"}}), line("list_documents"), line("list_folders")}));
  Json no_session = Json::parse(R"({"code":"no_session","message":"Keine Sitzung — bitte erneut anmelden."})");
  EXPECT_EQ(out[0]["error"], no_session);
  EXPECT_EQ(out[1]["error"], no_session);
  EXPECT_EQ(out[2]["ok"], nullptr);
  EXPECT_EQ(out[3]["ok"], Json::array());
  EXPECT_EQ(out[4]["ok"], Json::array());

  // Rows from before accounts existed, and one job per stage for the account.
  lib.sql(
      "INSERT INTO documents (id, original_path, name, created_at, updated_at) VALUES ('old', '/o', 'o', 1, 1);"
      "INSERT INTO folders (id, name, created_at) VALUES ('f-old', 'alt', 1);"
      "INSERT INTO audit_logs (action, created_at) VALUES ('open', 1);"
      "INSERT INTO custom_regex (id, name, pattern, sensitivity_type, created_at) VALUES ('r', 'r', 'x', 'o', 1);");
  lib.call("set_current_user", {{"userId", "u1"}});
  // In SQL, || gives NULL as soon as one operand is NULL, so one table left without an owner
  // spoils the whole text instead of just shortening it.
  EXPECT_EQ(lib.sql("SELECT (SELECT user_id FROM documents) || (SELECT user_id FROM folders) || "
                    "(SELECT user_id FROM audit_logs) || (SELECT user_id FROM custom_regex)"),
            "u1u1u1u1");
  // This row lets a later start bring the account back without set_current_user, and
  // clear_current_user has to remove it further down.
  EXPECT_EQ(lib.sql("SELECT value FROM settings WHERE key = 'last_user_id'"), "u1");

  // The first four stages are work in progress and must go back to queued; the last four are
  // states a restart leaves alone. Each job's id is its starting stage, so the expected text below
  // reads as before=after.
  const char* stages[] = {"parsing", "detecting", "redacting", "saving", "review", "done", "failed", "exported"};
  for (const char* s : stages) {
    lib.sql(
        std::string("INSERT INTO jobs (id, document_id, source, stage, user_id, created_at, updated_at) VALUES ('") +
        s + "', 'old', 'manual', '" + s + "', 'u1', 1, 1)");
  }
  // Belongs to u2 but sits in a stage that would be queued again for u1, which shows that the
  // requeue is limited to the restored account.
  lib.sql(
      "INSERT INTO jobs (id, document_id, source, stage, user_id, created_at, updated_at) "
      "VALUES ('other', 'old', 'manual', 'parsing', 'u2', 1, 1)");
  // A restart restores the account and queues its interrupted jobs again.
  auto doc = lib.call("get_document", {{"id", "old"}});
  // The call sends no set_current_user, so finding the document shows that the account came back
  // from the settings.
  EXPECT_EQ(doc["ok"]["id"], "old");
  // group_concat takes rows in the order they arrive, so the sorted subquery is what makes this
  // text comparable.
  EXPECT_EQ(lib.sql("SELECT group_concat(id || '=' || stage, ',') FROM (SELECT * FROM jobs ORDER BY id)"),
            "detecting=queued,done=done,exported=exported,failed=failed,other=parsing,parsing=queued,"
            "redacting=queued,review=review,saving=queued");

  // A later account receives nothing; clearing forgets the account across restarts.
  lib.sql(
      "INSERT INTO documents (id, original_path, name, created_at, updated_at, user_id) VALUES ('a', '/a', 'a', 1, 1, "
      "'u1')");
  lib.call("set_current_user", {{"userId", "u2"}});
  // Both documents belong to u1 by now. A claim that took more than rows without an owner would
  // give a count above 0.
  EXPECT_EQ(lib.sql("SELECT count(*) FROM documents WHERE user_id = 'u2'"), "0");
  lib.call("clear_current_user");
  EXPECT_EQ(lib.sql("SELECT count(*) FROM settings WHERE key = 'last_user_id'"), "0");
  // Runs in a start of its own after the settings row is gone. u1 still owns two documents, so the
  // empty array can only mean that no account was restored.
  EXPECT_EQ(lib.call("list_documents")["ok"], Json::array());
}

// The same value is read in two ways: given by command it is an account, found in the settings at
// start it is none. Code that treated empty and absent alike on both paths would fail one half of
// this test.
TEST(Account, EmptyLastUserIdLeavesNoAccountButTheEmptyTextIsAnAccount) {
  Library lib;
  lib.call("set_current_user", {{"userId", ""}});
  // Set in the same start, the empty text is a current account.
  auto out = replies(lib.start({line("set_current_user", {{"userId", ""}}), doc_input("e")}));
  // Creating a document needs an account, so an id in the reply proves that the empty text was
  // accepted as one.
  EXPECT_EQ(out[1]["ok"]["id"], "e");
  // Restored from settings, an empty value means none.
  EXPECT_EQ(
      lib.call("create_document",
               Json::parse(R"({"input":{"id":"f","originalPath":"p","name":"n","pageCount":1}})"))["error"]["code"],
      "no_session");
}

// No account is set anywhere in this test: settings work without a session, unlike the creation of
// documents and folders.
TEST(Settings, ValuesAreTextAndMissingKeysAnswerNull) {
  Library lib;
  // The order of the lines matters. The reads at 0 and 1 come before any write, the second theme
  // replaces the first, and the read at 5 follows the storing of an empty value.
  auto out = replies(lib.start({line("get_all_settings"), line("get_setting", {{"key", "theme"}}),
                                line("set_setting", {{"key", "theme"}, {"value", "dark"}}),
                                line("set_setting", {{"key", "theme"}, {"value", "light"}}),
                                line("set_setting", {{"key", "ocr_engine"}, {"value", ""}}),
                                line("get_setting", {{"key", "ocr_engine"}}), line("get_all_settings"),
                                line("set_setting", {{"key", "x"}, {"value", 5}})}));
  EXPECT_EQ(out[0]["ok"], Json::object());
  EXPECT_EQ(out[1]["ok"], nullptr);
  // A stored empty text comes back as empty text, so a caller can tell it from a key that was
  // never set, which answers null.
  EXPECT_EQ(out[5]["ok"], "");
  // Member order is unspecified.
  EXPECT_EQ(nlohmann::json(out[6]["ok"]), nlohmann::json::parse(R"({"ocr_engine":"","theme":"light"})"));
  // An argument of the wrong type answers with a plain string as the error, whereas a refusal by
  // the store is an object with a message.
  EXPECT_EQ(out[7]["error"],
            "invalid args `value` for command `set_setting`: invalid type: integer `5`, expected a string");
}

// Keys and values have bounds; a refusal stores nothing, values at the bound are kept.
TEST(Settings, OversizedKeysAndValuesAreRefused) {
  Library lib;
  // 50 MiB, or 52428800 bytes, is fifty times the limit for a value. The refusal has to quote this
  // exact size.
  const std::string big(50 * 1024 * 1024, 'x');
  // Keys are tried at 257 and 256 bytes, one on each side of the limit, and the accepted value has
  // exactly 1 << 20 = 1048576 bytes.
  auto out = replies(lib.start({line("set_setting", {{"key", std::string(257, 'k')}, {"value", "1"}}),
                                line("set_setting", {{"key", "notiz"}, {"value", big}}),
                                line("set_setting", {{"key", std::string(256, 'k')}, {"value", std::string(1 << 20, 'v')}}),
                                line("get_setting", {{"key", "notiz"}})}));
  // Stops the test if a reply is missing, since indexing a vector past its end is undefined
  // behaviour.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0]["error"]["message"], "Einstellungsschlüssel zu lang (257 Bytes, höchstens 256).");
  EXPECT_EQ(out[1]["error"]["message"], "Einstellungswert zu groß (52428800 Bytes, höchstens 1048576).");
  EXPECT_EQ(out[2]["ok"], nullptr);
  EXPECT_EQ(out[3]["ok"], nullptr);
  // A single row means only the third command stored anything. SQLite's length counts characters
  // in text, which equals bytes here because the value is plain ASCII.
  EXPECT_EQ(lib.sql("SELECT count(*) || ':' || max(length(value)) FROM settings"), "1:1048576");
}

TEST(Documents, RecordsStatusFieldsAndEvents) {
  Library lib;
  // One batch covers creation (1), writes that succeed, miss or are refused (2 to 9), the read
  // back (10) and three more failures (11 to 13).
  auto out =
      lib.start({line("set_current_user", {{"userId", "u"}}), doc_input("d1"),
                 line("set_document_status", {{"id", "d1"}, {"status", "failed"}, {"errorMessage", "kaputt"}}),
                 line("set_document_status", {{"id", "nope"}, {"status", "failed"}}),
                 line("update_document_fields",
                      {{"id", "d1"}, {"fields", {{"acceptedCount", 4}, {"verificationStatus", "warn"}}}}),
                 line("update_document_fields", {{"id", "d1"}, {"fields", {{"updatedAt", 1}}}}),
                 line("update_document_fields", {{"id", "d1"}, {"fields", {{"pageCount", 1.5}, {"manualCount", 1}}}}),
                 line("update_document_fields", {{"id", "d1"}, {"fields", Json::object()}}),
                 line("update_document_fields", {{"id", "nope"}, {"fields", {{"name", "x"}}}}),
                 line("set_document_status", {{"id", "d1"}, {"status", "review"}}),
                 line("get_document", {{"id", "d1"}}), line("get_document", Json::object()), doc_input("d1"),
                 line("update_document_fields", {{"id", "d1"}, {"fields", "x"}})});
  // The unfiltered output is kept because the events are counted from it at the end.
  auto r = replies(out);
  // Every command answers exactly once, including the refused ones and those whose id matches no
  // row.
  ASSERT_EQ(r.size(), 14u);
  // The record with its exact key order.
  std::vector<std::string> keys;
  // Walks the members in reply order, so a moved, missing or extra key fails the comparison below.
  for (auto& [k, v] : r[1]["ok"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "originalPath", "originalHash", "name", "pageCount", "status",
                                            "verificationStatus", "acceptedCount", "rejectedCount", "manualCount",
                                            "folderId", "errorMessage", "createdAt", "updatedAt", "lastOpenedAt"}));
  EXPECT_EQ(r[1]["ok"]["status"], "review");
  // Creation counts as the first opening, and both fields carry the same time.
  EXPECT_EQ(r[1]["ok"]["createdAt"], r[1]["ok"]["lastOpenedAt"]);
  EXPECT_EQ(r[1]["ok"]["originalHash"], nullptr);
  // updatedAt is part of the record, but callers may not write it.
  EXPECT_EQ(r[5]["error"]["message"], "unbekanntes Feld: updatedAt");
  // The valid manualCount in the same call does not save the update: the event count below has no
  // room for a partial write.
  EXPECT_EQ(r[6]["error"]["message"], "ungültiger Wert für Feld: pageCount");
  auto doc = r[10]["ok"];
  EXPECT_EQ(doc["status"], "review");
  EXPECT_EQ(doc["errorMessage"], nullptr);  // cleared by the status without a message
  EXPECT_EQ(doc["acceptedCount"], 4);
  EXPECT_EQ(doc["verificationStatus"], "warn");
  // Still the count from creation, because the update to 1.5 was refused.
  EXPECT_EQ(doc["pageCount"], 3);
  EXPECT_EQ(r[11]["error"],
            "invalid args `id` for command `get_document`: command get_document missing required key id");
  // Creating d1 again runs into the unique id. SQLite's own text follows the prefix, so this check
  // depends on the wording of the database library.
  EXPECT_EQ(r[12]["error"]["message"], "Datenbankfehler: UNIQUE constraint failed: documents.id");
  // fields has to be an object. Only the form of the error is checked here, not its wording.
  EXPECT_TRUE(r[13]["error"].is_string());
  // Events only where a row changed: two status writes and one field update of d1.
  auto ev = events(out);
  // Creation sends no event, and neither do the writes to "nope", the refused fields or the empty
  // fields object.
  ASSERT_EQ(ev.size(), 3u);
  for (auto& e : ev) {
    EXPECT_EQ(e["event"], "document-changed");
    EXPECT_EQ(e["payload"], "d1");
  }
}

TEST(Documents, ListOrderFolderFilterAndCascadingDelete) {
  Library lib;
  auto r = replies(lib.start({line("set_current_user", {{"userId", "u"}}), line("create_folder", {{"name", "F"}})}));
  // The store makes up the folder id, so it has to be read from one batch before documents can
  // name it in the next.
  std::string folder = r[1]["ok"]["id"];
  lib.start(
      {line("set_current_user", {{"userId", "u"}}), doc_input("a", folder), doc_input("b"), doc_input("c", folder)});
  // Fixes the sort values: b keeps its fresh opening time, c has none and falls back to its
  // creation time 50, and a was opened at 10. Newest first gives b, c, a. The other inserts hang a
  // suggestion, a job and an audit row on b for the deletion.
  lib.sql(
      "UPDATE documents SET last_opened_at = NULL, created_at = 50 WHERE id = 'c';"
      "UPDATE documents SET last_opened_at = 10 WHERE id = 'a';"
      "INSERT INTO suggestions (document_id, id, suggestion_key, page, sensitivity_type, updated_at) "
      "VALUES ('b', 's', 's', 0, 'name', 1);"
      "INSERT INTO jobs (id, document_id, source, user_id, created_at, updated_at) VALUES ('j', 'b', 'manual', 'u', 1, "
      "1);"
      "INSERT INTO audit_logs (document_id, action, created_at, user_id) VALUES ('b', 'open', 1, 'u');");
  // The account comes from the earlier start. The deletion stands last so that the three lists
  // still contain b.
  auto out =
      replies(lib.start({line("list_documents"), line("list_documents", {{"folderId", folder}}),
                         line("list_documents", {{"folderId", nullptr}}), line("delete_document", {{"id", "b"}})}));
  // Joins the ids in reply order, so one text comparison covers both which documents are listed
  // and in what order.
  auto ids = [](const Json& arr) {
    std::string s;
    for (auto& d : arr) s += d["id"].get<std::string>();
    return s;
  };
  EXPECT_EQ(ids(out[0]["ok"]), "bca");
  EXPECT_EQ(ids(out[1]["ok"]), "ca");
  // A null folder means no filter. If it meant documents outside any folder, the answer would be b
  // alone.
  EXPECT_EQ(out[2]["ok"], out[0]["ok"]);
  // Enforced foreign keys take the document's dependent rows along.
  EXPECT_EQ(lib.sql("SELECT (SELECT count(*) FROM suggestions) + (SELECT count(*) FROM jobs) + "
                    "(SELECT count(*) FROM audit_logs) + (SELECT count(*) FROM documents WHERE id = 'b')"),
            "0");
}

TEST(Folders, OrderNestingAndDeletion) {
  Library lib;
  // A null parentId is accepted and gives a top-level folder, while an unknown parent is refused.
  auto r = replies(lib.start({line("set_current_user", {{"userId", "u"}}), line("create_folder", {{"name", "beta"}}),
                              line("create_folder", {{"name", "Äpfel"}}), line("create_folder", {{"name", "Zebra"}}),
                              line("create_folder", {{"name", "Alpha"}}),
                              line("create_folder", {{"name", "kind"}, {"parentId", nullptr}}),
                              line("create_folder", {{"name", "x"}, {"parentId", "missing"}})}));
  std::string beta = r[1]["ok"]["id"];
  EXPECT_EQ(beta.size(), 48u);
  // Finding no other character means the id is all lower-case hex digits; 48 of them stand for 24
  // bytes.
  EXPECT_EQ(beta.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(r[6]["error"]["message"], "Datenbankfehler: FOREIGN KEY constraint failed");
  std::vector<std::string> keys;
  for (auto& [k, v] : r[1]["ok"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "parentId", "createdAt"}));

  // Gives beta a subfolder and a document, so that its deletion has both to deal with.
  r = replies(lib.start(
      {line("create_folder", {{"name", "sub"}, {"parentId", beta}}), doc_input("d", beta), line("list_folders")}));
  std::string sub = r[0]["ok"]["id"];
  EXPECT_EQ(r[0]["ok"]["parentId"], beta);
  std::string names;
  // The list is flat: sub is placed by its own name, not beneath its parent beta.
  for (auto& f : r[2]["ok"]) names += f["name"].get<std::string>() + ",";
  // ASCII letters fold; umlauts compare by their bytes, after Z.
  EXPECT_EQ(names, "Alpha,beta,kind,sub,Zebra,Äpfel,");

  // Spreads data over both folders: pseudonyms for each, an alias for beta and a dictionary rule
  // for sub. The deletion must therefore follow the subfolder in these tables too.
  lib.sql(
      "INSERT INTO case_pseudonyms (case_id, sensitivity_type, norm_value, display_value, token, label, seq, "
      "created_at) VALUES ('" +
      beta + "', 'name', 'a', 'A', 'P1', 'Person', 1, 1), ('" + sub +
      "', 'name', 'b', 'B', 'P2', 'Person', 1, 1);"
      "INSERT INTO case_aliases VALUES ('" +
      beta +
      "', 'name', 'x', 'a', 1);"
      "INSERT INTO woerterbuch_entries (id, user_id, scope, ref_id, action, begriff, norm_value, created_at, "
      "updated_at) VALUES ('w', 'u', 'fall', '" +
      sub + "', 'nie', 'b', 'b', 1, 1);");
  lib.call("delete_folder", {{"id", beta}});
  EXPECT_EQ(lib.sql("SELECT count(*) FROM folders WHERE id IN ('" + beta + "','" + sub + "')"), "0");
  // quote turns a null into the text NULL, which can then be compared. The document survives its
  // folder and only loses the link.
  EXPECT_EQ(lib.sql("SELECT quote(folder_id) FROM documents WHERE id = 'd'"), "NULL");
  EXPECT_EQ(lib.sql("SELECT (SELECT count(*) FROM case_pseudonyms) + (SELECT count(*) FROM case_aliases) + "
                    "(SELECT count(*) FROM woerterbuch_entries)"),
            "0");
}

// A renamed case keeps its id, its documents and its pseudonyms, and takes its new place
// in the list.
TEST(Folders, RenameKeepsTheCase) {
  Library lib;
  // Two cases are needed to see the move: Akte A sorts first, but as Zeugen C it must come after
  // Akte B, at index 1.
  auto r = replies(lib.start({line("set_current_user", {{"userId", "u"}}), line("create_folder", {{"name", "Akte A"}}),
                              line("create_folder", {{"name", "Akte B"}})}));
  std::string id = r[1]["ok"]["id"];
  lib.sql(
      "INSERT INTO case_pseudonyms (case_id, sensitivity_type, norm_value, display_value, token, label, seq, "
      "created_at) VALUES ('" +
      id + "', 'name', 'a', 'A', 'P1', 'Person', 1, 1);");
  r = replies(lib.start({line("set_current_user", {{"userId", "u"}}), doc_input("d", id),
                         line("rename_folder", {{"id", id}, {"name", "Zeugen C"}}), line("list_folders")}));
  // A rename answers null rather than the changed record, so the new name is read from the list.
  EXPECT_TRUE(r[2]["ok"].is_null());
  EXPECT_EQ(r[3]["ok"][1]["name"], "Zeugen C");
  EXPECT_EQ(r[3]["ok"][1]["id"], id);
  // The comparison gives 1 only if the document still points to the same id; without a folder it
  // would give NULL.
  EXPECT_EQ(lib.sql("SELECT folder_id = '" + id + "' FROM documents WHERE id = 'd'"), "1");
  EXPECT_EQ(lib.sql("SELECT count(*) FROM case_pseudonyms WHERE case_id = '" + id + "'"), "1");
}

TEST(Folders, DeletionStoppedHalfWayLeavesTheCaseIntact) {
  Library lib;
  auto r = replies(lib.start({line("set_current_user", {{"userId", "u"}}), line("create_folder", {{"name", "F"}})}));
  std::string id = r[1]["ok"]["id"];
  // The trigger aborts the deletion of the folder row itself, so the command fails whatever it has
  // already removed from other tables.
  lib.sql(
      "INSERT INTO case_pseudonyms (case_id, sensitivity_type, norm_value, display_value, token, label, seq, "
      "created_at) VALUES ('" +
      id +
      "', 'name', 'a', 'A', 'P1', 'Person', 1, 1);"
      "CREATE TRIGGER refuse BEFORE DELETE ON folders BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto reply = lib.call("delete_folder", {{"id", id}});
  EXPECT_EQ(reply["error"]["message"], "Datenbankfehler: refused");
  // The pseudonym must still be there: folder and pseudonyms go together or not at all, or a
  // surviving case would lose its assigned tokens.
  EXPECT_EQ(lib.sql("SELECT count(*) FROM case_pseudonyms"), "1");
}

// Another account's row must behave exactly like a row that does not exist.
TEST(Account, ForeignRowsBehaveLikeMissingRows) {
  Library lib;
  auto r = replies(lib.start(
      {line("set_current_user", {{"userId", "owner"}}), line("create_folder", {{"name", "F"}}), doc_input("mine")}));
  std::string folder = r[1]["ok"]["id"];
  // Taken before the other account acts. A status write or a touch would show in the status and
  // times, a deletion in the missing ids.
  std::string before =
      lib.sql("SELECT group_concat(id || status || updated_at || last_opened_at, ';') FROM documents") +
      lib.sql("SELECT group_concat(id, ';') FROM folders");

  // One command with two sets of arguments that differ only in the id: one names a row of "owner",
  // the other names nothing. list_folders takes no id, so both of its sets are empty.
  struct Case {
    std::string cmd;
    Json foreign_args;
    Json missing_args;
  };
  std::vector<Case> cases = {
      {"get_document", {{"id", "mine"}}, {{"id", "nope"}}},
      {"list_documents", {{"folderId", folder}}, {{"folderId", "nope"}}},
      {"touch_document", {{"id", "mine"}}, {{"id", "nope"}}},
      {"set_document_status", {{"id", "mine"}, {"status", "x"}}, {{"id", "nope"}, {"status", "x"}}},
      {"update_document_fields",
       {{"id", "mine"}, {"fields", {{"name", "x"}}}},
       {{"id", "nope"}, {"fields", {{"name", "x"}}}}},
      {"delete_document", {{"id", "mine"}}, {{"id", "nope"}}},
      {"rename_folder", {{"id", folder}, {"name", "x"}}, {{"id", "nope"}, {"name", "x"}}},
      {"delete_folder", {{"id", folder}}, {{"id", "nope"}}},
      {"list_folders", Json::object(), Json::object()},
  };
  for (const auto& c : cases) {
    auto foreign = lib.start({line("set_current_user", {{"userId", "intruder"}}), line(c.cmd, c.foreign_args)});
    auto missing = lib.start({line("set_current_user", {{"userId", "intruder"}}), line(c.cmd, c.missing_args)});
    // Compares the whole output rather than single fields, so a different error text or an extra
    // line, which would reveal that the row exists, fails here.
    EXPECT_EQ(foreign, missing) << c.cmd;
    EXPECT_EQ(foreign.size(), 2u) << c.cmd;  // no event
  }
  std::string after = lib.sql("SELECT group_concat(id || status || updated_at || last_opened_at, ';') FROM documents") +
                      lib.sql("SELECT group_concat(id, ';') FROM folders");
  // Equal answers alone would not show that the owner's rows stayed untouched.
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace tw::test
