// Review suggestions, user patterns and word lists, dictionary rules and the detection
// options built from them.
#include <algorithm>

#include "store_fixture.hpp"

namespace tw::test {
namespace {

// Follows review data from storing to use: suggestions are saved and loaded, patterns and word
// lists are checked before they are stored, dictionary rules produce rows in custom_regex, and
// detection options are put together from settings, patterns and rules. Each test sends batches to
// a Library whose database lasts between starts, so an account set once also serves later batches.
// replies keeps the lines with "cmd", which makes an index the command's place in its batch. Rows
// are read with sql where the stored order or another account's data matters.
std::vector<Json> replies(const std::vector<Json>& out) {
  std::vector<Json> r;
  for (const auto& j : out)
    if (j.contains("cmd")) r.push_back(j);
  return r;
}

// Builds a suggestion in the form save_suggestions takes, with a fixed type and a box that varies
// only in y. text is a Json value so that null can be passed, and y decides the place within a
// page on loading.
Json sugg(const std::string& id, int page, const Json& text, const std::string& status, int conf, double y,
          const std::string& source = "regex") {
  return Json{{"id", id},
              {"page", page},
              {"sensitivityType", "name"},
              {"detectedText", text},
              {"status", status},
              {"confidence", conf},
              {"bboxX", 1},
              {"bboxY", y},
              {"bboxW", 2.5},
              {"bboxH", 3},
              {"source", source}};
}

TEST(Suggestions, SaveKeepsOnePerIdWritesInOrderAndLoadsByPageAndTop) {
  Library lib;
  // a and b each occur twice. For a the second entry is kept, which has the higher confidence (90
  // against 80); for b, with 70 in both, the first is kept. So it is not simply the last entry
  // that wins.
  Json list = Json::array({sugg("a", 2, "Zeta", "suggested", 80, 5), sugg("a", 2, "Zeta", "accepted", 90, 50),
                           sugg("b", 1, "Beta", "suggested", 70, 40), sugg("b", 1, "other", "manual", 70, 1),
                           sugg("c", 1, nullptr, "rejected", 60, 30), sugg("d", 1, "Alpha", "suggested", 50, 10)});
  auto out = replies(lib.start({line("set_current_user", {{"userId", "u"}}), doc_input("d1"),
                                line("save_suggestions", {{"documentId", "d1"}, {"suggestions", list}}),
                                line("load_suggestions", {{"documentId", "d1"}})}));
  EXPECT_EQ(out[2]["ok"], nullptr);
  // Write order: page, then text (none first, bytewise).
  EXPECT_EQ(lib.sql("SELECT group_concat(id || ':' || status || ':' || suggestion_key, ',') FROM "
                    "(SELECT * FROM suggestions ORDER BY rowid)"),
            "c:rejected:c,d:suggested:d,b:suggested:b,a:accepted:a");
  auto loaded = out[3]["ok"];
  std::string order;
  for (auto& s : loaded) order += s["id"].get<std::string>();
  EXPECT_EQ(order, "dcba");  // page 1 by bbox_y 10, 30, 40; then page 2
  // The kept entry is taken whole: this y and the confidence below both come from the second entry
  // for a.
  EXPECT_EQ(loaded[3]["bboxY"], 50.0);
  EXPECT_EQ(loaded[3]["confidence"], 90);
  EXPECT_EQ(loaded[1]["detectedText"], nullptr);
  std::vector<std::string> keys;
  for (auto& [k, v] : loaded[0].items()) keys.push_back(k);
  // The loaded record has one member more than the saved one: dictionaryNie, which the store adds
  // at the end.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "page", "sensitivityType", "detectedText", "status", "confidence",
                                            "bboxX", "bboxY", "bboxW", "bboxH", "source", "dictionaryNie"}));

  // A valid save with one entry is followed by two that fail, one for a confidence of 87.5, which
  // is not an integer, and one for a document that does not exist.
  auto bad = replies(lib.start(
      {line("save_suggestions", {{"documentId", "d1"}, {"suggestions", {sugg("x", 1, "x", "suggested", 1, 1)}}}),
       line("save_suggestions", {{"documentId", "d1"}, {"suggestions", Json::parse(R"([{"id":"x","page":1,
      "sensitivityType":"name","status":"s","confidence":87.5,"bboxX":0,"bboxY":0,"bboxW":0,"bboxH":0,"source":"regex"}])")}}),
       line("save_suggestions", {{"documentId", "missing"}, {"suggestions", list}})}));
  EXPECT_TRUE(bad[1]["error"].is_string());
  EXPECT_EQ(bad[2]["error"]["message"], "Datenbankfehler: FOREIGN KEY constraint failed");
  // The first save replaced the four earlier suggestions instead of adding to them, and the failed
  // saves changed nothing, so x is left alone.
  EXPECT_EQ(lib.sql("SELECT group_concat(id) FROM suggestions"), "x");
}

// The user's latest decision is what the front end saves; reopening must show it.
TEST(Suggestions, FrontEndSaveCarriesTheLatestDecisionInBothDirections) {
  Library lib;
  // Only the status varies between saves. If one decision outranked the other, either the step to
  // rejected or the step back to accepted would be lost.
  auto save = [](const std::string& status) {
    return line("save_suggestions", {{"documentId", "d1"}, {"suggestions", {sugg("a", 1, "Anna", status, 80, 1)}}});
  };
  auto out = replies(lib.start({line("set_current_user", {{"userId", "u"}}), doc_input("d1"), save("accepted"),
                                save("rejected"), line("load_suggestions", {{"documentId", "d1"}})}));
  EXPECT_EQ(out[4]["ok"][0]["status"], "rejected");
  // Goes back to accepted in a new start, so the stored rejected row is what gets replaced.
  out = replies(lib.start({save("accepted"), line("load_suggestions", {{"documentId", "d1"}})}));
  EXPECT_EQ(out[1]["ok"][0]["status"], "accepted");
}

TEST(Suggestions, NeverListFlagsModelFindingsOfTheOfficeAndTheDocumentsCase) {
  Library lib;
  auto r = replies(lib.start({line("set_current_user", {{"userId", "u"}}), line("create_folder", {{"name", "F"}})}));
  std::string folder = r[1]["ok"]["id"];
  // n1 differs from the office rule in letter case and blanks and matches only once both are
  // evened out. n2 has the rule's exact text but comes from a regex, not from the model. n3
  // matches only the rule of the case.
  Json list = Json::array({sugg("n1", 1, "  ANNA   müller ", "suggested", 80, 1, "ner"),
                           sugg("n2", 1, "Anna Müller", "suggested", 80, 2, "regex"),
                           sugg("n3", 1, "Bob Fall", "suggested", 80, 3, "ner")});
  auto out = replies(lib.start(
      {line("set_current_user", {{"userId", "u"}}), doc_input("in", folder), doc_input("out"),
       line("upsert_woerterbuch_entry",
            {{"wbScope", "kanzlei"}, {"action", "nie"}, {"begriff", "Anna Müller"}, {"sensitivityType", "name"}}),
       line("upsert_woerterbuch_entry", {{"wbScope", "fall"},
                                         {"refId", folder},
                                         {"action", "nie"},
                                         {"begriff", "bob fall"},
                                         {"sensitivityType", "name"}}),
       line("save_suggestions", {{"documentId", "in"}, {"suggestions", list}}),
       line("save_suggestions", {{"documentId", "out"}, {"suggestions", list}}),
       line("load_suggestions", {{"documentId", "in"}}), line("load_suggestions", {{"documentId", "out"}})}));
  // Writes one digit per suggestion in load order, which is n1, n2, n3 because their y values are
  // 1, 2 and 3.
  auto flags = [](const Json& l) {
    std::string s;
    for (auto& e : l) s += e["dictionaryNie"].get<bool>() ? "1" : "0";
    return s;
  };
  // n2 stays 0 although its text matches: only findings with the source "ner" are flagged.
  EXPECT_EQ(flags(out[7]["ok"]), "101");
  // This document lies in no folder, so the case rule does not reach n3, while the office rule
  // still flags n1.
  EXPECT_EQ(flags(out[8]["ok"]), "100");
}

TEST(CustomRegex, PatternsAndWordListsAreCheckedBeforeStoring) {
  Library lib;
  // Everything but id and pattern is fixed and valid, so a refusal can only come from the pattern
  // or the account.
  auto upsert_regex = [](const std::string& id, const std::string& pattern) {
    return line("upsert_custom_regex", {{"id", id},
                                        {"name", "Aktenzeichen"},
                                        {"pattern", pattern},
                                        {"sensitivityType", "case_number"},
                                        {"confidence", 0.9},
                                        {"enabled", true}});
  };
  auto upsert_list = [](const std::string& id, const Json& entries) {
    return line("upsert_dictionary", {{"id", id},
                                      {"name", "Liste"},
                                      {"sensitivityType", "name"},
                                      {"confidence", 0.95},
                                      {"entries", entries},
                                      {"enabled", true}});
  };
  // Exactly 2000 entries, the most a list may have; the copy below has 2001.
  Json many = Json::array();
  for (int i = 0; i < 2000; ++i) many.push_back("Wort" + std::to_string(i));
  Json too_many = many;
  too_many.push_back("zuviel");
  // 160 times ä makes 160 characters but 320 bytes in UTF-8, so accepting it shows that the limit
  // counts characters. One ä more is refused.
  std::string s160;
  for (int i = 0; i < 160; ++i) s160 += "ä";
  // The refused lists for w come before the first valid one, so nothing is stored under that id
  // until the list of 2000. Two more upserts then reuse the id.
  auto out =
      replies(lib.start({upsert_regex("r", "("), line("set_current_user", {{"userId", "u"}}), upsert_regex("r", "("),
                         upsert_regex("r", "(a)\\1"), upsert_regex("r", "AZ \\d+/\\d{2}"),
                         upsert_list("w", Json::array()), upsert_list("w", too_many), upsert_list("w", {"ab", "x"}),
                         upsert_list("w", {"a\tb"}), upsert_list("w", {s160 + "ä"}), upsert_list("w", many),
                         upsert_list("w", {"ab", s160, "ab"}), upsert_regex("w", ""), line("list_custom_regex")}));
  // The pattern "(" is broken as well, so this code shows that the account is checked first.
  EXPECT_EQ(out[0]["error"]["code"], "no_session");
  // rfind from position 0 can only match at the very start, so this tests the prefix and leaves
  // the regex engine's own wording open.
  EXPECT_EQ(out[2]["error"]["message"].get<std::string>().rfind("Ungültiger Regulärer Ausdruck: ", 0), 0u);
  // The parentheses are balanced here; it is the back-reference \1 that is refused.
  EXPECT_EQ(out[3]["error"]["message"].get<std::string>().rfind("Ungültiger Regulärer Ausdruck: ", 0), 0u);
  EXPECT_EQ(out[4]["ok"]["kind"], "regex");
  for (int i : {5, 6})
    EXPECT_EQ(out[i]["error"]["message"], "Wörterbuch muss zwischen 1 und 2.000 Einträge enthalten.");
  // One bad entry refuses the whole list, even beside a valid one: "x" is too short, "a\tb" holds
  // a control character, and the last has 161 characters.
  for (int i : {7, 8, 9}) EXPECT_EQ(out[i]["error"]["message"], "Wörterbuch enthält ungültige Einträge.");
  EXPECT_EQ(out[10]["ok"]["entries"].size(), 2000u);
  // Repeated entries are kept, and in the order given.
  EXPECT_EQ(out[11]["ok"]["entries"], Json::array({"ab", s160, "ab"}));
  EXPECT_EQ(out[11]["ok"]["pattern"], "");
  // A word list turned back into a pattern keeps its creation time and loses its entries.
  EXPECT_EQ(out[12]["ok"]["entries"], Json::array());
  // The time dates from the first accepted upsert of w and survives the two that follow.
  EXPECT_EQ(out[12]["ok"]["createdAt"], out[10]["ok"]["createdAt"]);
  EXPECT_EQ(out[13]["ok"].size(), 2u);

  // Another account's id is neither overwritten nor deleted.
  out = replies(lib.start({line("set_current_user", {{"userId", "v"}}), upsert_regex("r", "x"),
                           line("delete_custom_regex", {{"id", "r"}}), line("list_custom_regex")}));
  // The write changes nothing for v, and the record cannot be read back for that account, which is
  // what this message reports.
  EXPECT_EQ(out[1]["error"]["message"], "custom_regex vanished after upsert");
  EXPECT_EQ(out[3]["ok"], Json::array());
  // Checks pattern and owner together, so an overwrite that left the owner in place would still be
  // noticed.
  EXPECT_EQ(lib.sql("SELECT pattern || '|' || user_id FROM custom_regex WHERE id = 'r'"), "AZ \\d+/\\d{2}|u");
}

TEST(Dictionary, ConflictsDerivedRowsAndRuleIds) {
  Library lib;
  // The defaults suit office rules on names; ref is needed only for a rule tied to a case.
  auto upsert = [](const std::string& scope, const std::string& action, const std::string& begriff,
                   const std::string& type = "name", const Json& ref = nullptr) {
    return line(
        "upsert_woerterbuch_entry",
        {{"wbScope", scope}, {"refId", ref}, {"action", action}, {"begriff", begriff}, {"sensitivityType", type}});
  };
  // The underscore in the account id is deliberate: it is a wildcard in LIKE and is put to the
  // test further down.
  auto out =
      replies(lib.start({line("set_current_user", {{"userId", "u_1"}}), upsert("kanzlei", "immer", "Anna Müller"),
                         upsert("kanzlei", "nie", "anna  MÜLLER"), upsert("kanzlei", "immer", "DE89 3704", "iban"),
                         upsert("kanzlei", "immer", "bert Brandt"), upsert("mandant", "immer", "xx"),
                         upsert("kanzlei", "vielleicht", "xx"), upsert("kanzlei", "immer", " a "),
                         upsert("kanzlei", "immer", "\tAnna"), upsert("fall", "nie", "Anna", "name", "  "),
                         upsert("kanzlei", "immer", "ANNA müller"), line("list_custom_regex")}));
  std::string first_id = out[1]["ok"]["id"];
  // Both spellings normalise to "anna müller", so "nie" meets the stored "immer". The message
  // quotes the new spelling, the stored one and the stored rule's id.
  EXPECT_EQ(out[2]["error"]["message"],
            "Wörterbuch-Konflikt: „anna  MÜLLER“ ist hier schon als „immer“ gespeichert („Anna Müller“, " + first_id +
                "). Bitte eine der beiden Regeln ändern.");
  EXPECT_EQ(out[5]["error"]["message"], "Wörterbuch: unbekannter Bereich.");
  EXPECT_EQ(out[6]["error"]["message"], "Wörterbuch: unbekannte Aktion.");
  // " a " has three characters but only one after trimming. The leading tab is refused as a
  // control character, not trimmed away.
  for (int i : {7, 8})
    EXPECT_EQ(out[i]["error"]["message"], "Wörterbuch: Begriff muss 2–160 Zeichen ohne Steuerzeichen sein.");
  // A reference of nothing but blanks counts as missing.
  EXPECT_EQ(out[9]["error"]["message"], "Wörterbuch: Einträge für einen Fall brauchen den Fall.");
  // The same term with the same action is a duplicate, not a conflict, and gets its own message.
  EXPECT_EQ(out[10]["error"]["message"], "Wörterbuch: Für „ANNA müller“ gibt es hier schon eine Regel („Anna Müller“).");

  // Types in byte order, terms in NOCASE order.
  auto rows = out[11]["ok"];
  std::string derived;
  for (auto& r : rows)
    derived += r["id"].get<std::string>() + "=" + r["entries"].dump() + "|" + r["name"].get<std::string>() + ";";
  // The "immer" rules are gathered into one row per type, whose id is made of scope, account and
  // type. iban comes first by rowid although its rule was added after the first name rule.
  EXPECT_EQ(
      lib.sql("SELECT group_concat(id || '=' || entries_json, ';') FROM (SELECT * FROM custom_regex ORDER BY rowid)"),
      "wb-kanzlei:u_1:iban=[\"DE89 3704\"];wb-kanzlei:u_1:name=[\"Anna Müller\",\"bert Brandt\"]");
  EXPECT_NE(derived.find("Wörterbuch (Kanzlei) — name"), std::string::npos) << derived;

  // The rule id, recomputed independently.
  std::string created = std::to_string(out[1]["ok"]["createdAt"].get<int64_t>());
  // The id is "wb-" and the SHA-256 of account, scope, reference (empty here), normalised term and
  // creation time as eight little-endian bytes. This pins the normal form as well: lower case with
  // a single blank. Changing any part would give new rules different ids.
  auto py = run_command(
      "/usr/bin/python3 -c \"import hashlib,struct,sys; print('wb-'+hashlib.sha256(('u_1'+'kanzlei'+''"
      "+'anna müller').encode()+struct.pack('<q',int(sys.argv[1]))).hexdigest())\" " +
      created);
  EXPECT_EQ(py, first_id + "\n");

  // Another account whose id differs only where LIKE has wildcards keeps its rows.
  lib.start({line("set_current_user", {{"userId", "uX1"}}), upsert("kanzlei", "immer", "Carla Xu")});
  // As a LIKE pattern, u_1 also matches uX1. Switching the rule off rebuilds the derived rows of
  // u_1, which is the moment when a careless match would remove the row of Carla Xu.
  auto again = replies(lib.start({line("set_current_user", {{"userId", "u_1"}}),
                                  line("set_woerterbuch_active", {{"id", first_id}, {"active", false}}),
                                  line("list_woerterbuch", {{"wbScope", "kanzlei"}, {"activeOnly", true}}),
                                  line("set_woerterbuch_active", {{"id", "nope"}, {"active", true}}),
                                  upsert("kanzlei", "nie", "Anna Müller")}));
  // Anna Müller has left the name row while bert Brandt stays. uX1 sorts first because X comes
  // before the underscore in byte order.
  EXPECT_EQ(
      lib.sql("SELECT group_concat(id || '=' || entries_json, ';') FROM (SELECT * FROM custom_regex ORDER BY id)"),
      "wb-kanzlei:uX1:name=[\"Carla Xu\"];wb-kanzlei:u_1:iban=[\"DE89 3704\"];wb-kanzlei:u_1:name=[\"bert Brandt\"]");
  // Of the three office rules, the two still active remain: the iban rule and bert Brandt.
  EXPECT_EQ(again[2]["ok"].size(), 2u);
  EXPECT_EQ(again[3]["error"]["message"], "Wörterbuch: Eintrag nicht gefunden.");
  // An inactive rule still conflicts.
  EXPECT_EQ(again[4]["error"]["message"].get<std::string>().rfind("Wörterbuch-Konflikt: ", 0), 0u);
}

TEST(Dictionary, FailedResyncLeavesTheRuleAndItsRowsAsTheyWere) {
  Library lib;
  auto upsert = [](const std::string& begriff) {
    return line("upsert_woerterbuch_entry",
                {{"wbScope", "kanzlei"}, {"action", "immer"}, {"begriff", begriff}, {"sensitivityType", "name"}});
  };
  auto out =
      replies(lib.start({line("set_current_user", {{"userId", "u"}}), upsert("Anna Müller"), upsert("Bert Brandt")}));
  std::string id = out[1]["ok"]["id"];
  // Blocks only inserts into custom_regex. The rules' own table stays writable, so each command
  // below fails at the derived rows and nowhere else.
  lib.sql("CREATE TRIGGER refuse BEFORE INSERT ON custom_regex BEGIN SELECT RAISE(ABORT, 'voll'); END;");
  // Adding, deleting and switching off are three different ways into the same rebuild of derived
  // rows.
  out = replies(lib.start({upsert("Carla Xu"), line("delete_woerterbuch_entry", {{"id", id}}),
                           line("set_woerterbuch_active", {{"id", id}, {"active", false}})}));
  for (int i : {0, 1, 2}) EXPECT_EQ(out[i]["error"]["message"], "Wörterbuch sync: voll") << i;
  // Both rules are present and active, shown by the 1 after each term, and Carla Xu is absent. A
  // rule and its derived rows change together or not at all.
  EXPECT_EQ(lib.sql("SELECT group_concat(begriff || active) FROM (SELECT * FROM woerterbuch_entries ORDER BY begriff)"),
            "Anna Müller1,Bert Brandt1");
  // The old row must survive too, so anything the rebuild had already deleted has to be restored
  // when the insert fails.
  EXPECT_EQ(lib.sql("SELECT entries_json FROM custom_regex"), "[\"Anna Müller\",\"Bert Brandt\"]");
}

TEST(BuildDetectOptions, FromSettingsPatternsAndNeverList) {
  Library lib;
  auto r = replies(lib.start({line("set_current_user", {{"userId", "u"}}), line("create_folder", {{"name", "F1"}}),
                              line("build_detect_options")}));
  std::string f = r[1]["ok"]["id"];
  // What an account gets with no settings stored: the dsgvo pack, no restriction on types or
  // confidence, and the model switched on in its secure variant.
  EXPECT_EQ(
      r[2]["ok"].dump(),
      R"({"industryPack":"dsgvo","enabledTypes":null,"customPatterns":[],"dictionaryNever":[],"regexOnly":false,"nerVariant":"secure","minConfidence":null})");
  // The settings are raw text. "TRUE" in capitals does not count as on, so regexOnly comes out
  // true below, and "+070" is read as 70. "off" is disabled and "other" belongs to v, so both must
  // be absent, as must v's rule w3. The folder id inside the id of the word list ties it to the
  // case.
  lib.sql(
      "INSERT INTO settings VALUES ('detection_profile','custom'), ('enabled_types','[\"name\", \"email\"]'), "
      "('ner_enabled','TRUE'), ('min_confidence','+070');"
      "INSERT INTO custom_regex (id, name, pattern, sensitivity_type, confidence, enabled, created_at, user_id) VALUES "
      "('old','a','A\\d','x',0.5,1,1,'u'), ('new','b','B','y',0.7,1,2,'u'), ('off','c','C','z',0.7,0,3,'u'), "
      "('other','d','D','z',0.7,1,4,'v');"
      "INSERT INTO custom_regex (id, name, pattern, sensitivity_type, created_at, user_id, kind, entries_json) VALUES "
      "('wb-fall-" +
      f +
      ":u:name','e','','name',5,'u','dictionary','[\"Fallname\"]');"
      "INSERT INTO woerterbuch_entries (id,user_id,scope,ref_id,action,begriff,norm_value,created_at,updated_at) "
      "VALUES "
      "('w1','u','kanzlei',NULL,'nie','X','kanzlei wert',1,1), ('w2','u','fall','" +
      f +
      "','nie','Y','fall wert',1,1), "
      "('w3','v','kanzlei',NULL,'nie','Z','fremd',1,1);");
  auto out = replies(lib.start({line("build_detect_options", {{"caseId", f}}),
                                line("build_detect_options", {{"caseId", nullptr}}), line("build_detect_options"),
                                line("clear_current_user"), line("build_detect_options", {{"caseId", f}})}));
  // The never-list comes in the database's order, which is not fixed.
  std::sort(out[0]["ok"]["dictionaryNever"].begin(), out[0]["ok"]["dictionaryNever"].end());
  // Patterns come newest first, with creation times 5, 2 and 1. The word list was inserted without
  // a confidence and shows 0.8. The custom profile gives no pack and uses the stored types
  // instead.
  EXPECT_EQ(
      out[0]["ok"].dump(),
      R"({"industryPack":null,"enabledTypes":["name","email"],"customPatterns":[)"
      R"({"pattern":"","sensitivityType":"name","confidence":0.8,"kind":"dictionary","entries":["Fallname"]},)"
      R"({"pattern":"B","sensitivityType":"y","confidence":0.7,"kind":"regex","entries":[]},)"
      R"({"pattern":"A\\d","sensitivityType":"x","confidence":0.5,"kind":"regex","entries":[]}],)"
      R"("dictionaryNever":["fall wert","kanzlei wert"],"regexOnly":true,"nerVariant":"minimal","minConfidence":70})");
  // Compares the full replies: a null case means the same as leaving the case out.
  EXPECT_EQ(out[1], out[2]);
  // Without the case its word list drops out, leaving the patterns "new" and "old".
  EXPECT_EQ(out[1]["ok"]["customPatterns"].size(), 2u);
  EXPECT_EQ(out[1]["ok"]["dictionaryNever"], Json::array({"kanzlei wert"}));
  // Once the account is cleared this is an error, even with an existing case, unlike the document
  // list, which answers with an empty array.
  EXPECT_EQ(out[4]["error"]["code"], "no_session");
}

}  // namespace
}  // namespace tw::test
