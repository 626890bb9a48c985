// The case-mapping, re-identification and text-export commands through the headless
// tool, on a database prepared beside it.
#include <nlohmann/json.hpp>

#include "case_fixture.hpp"
#include "parse/parse_result.hpp"

namespace tw::test {
namespace {

using Json = nlohmann::ordered_json;

// Each call of run() starts the tool anew on the fixture's data directory. Rows in the database
// carry over from one run to the next, while the current user does not, so tests that need a
// session send set_current_user in the same batch.
class Commands : public CaseFixture {
 protected:
  // Runs the lines in one start of the tool; answers the reply lines (events dropped).
  std::vector<Json> run(const std::vector<Json>& calls) {
    std::vector<std::string> lines;
    for (const auto& c : calls) lines.push_back(c.dump());
    std::vector<Json> out;
    // The tool also prints event lines, which have no "cmd" key. Dropping them leaves the replies
    // in call order, so a test can pick a reply by the index of its call.
    for (const auto& l : run_invoke(data_dir(), lines)) {
      auto j = Json::parse(l);
      if (j.contains("cmd")) out.push_back(j);
    }
    // A lost or additional reply would shift the later indexes, so the counts are compared before
    // anything is handed back.
    EXPECT_EQ(out.size(), calls.size());
    return out;
  }
  // The outer braces make the one-element list of calls and the next pair the JSON object. at(0)
  // throws when no reply came, which fails the test instead of reading past the end.
  Json call(const std::string& cmd, const Json& args) { return run({{{"cmd", cmd}, {"args", args}}}).at(0); }
  // The key order matters here: ordered_json keeps an object as a sequence of pairs, and comparing
  // two objects compares those sequences. "code" therefore has to come before "message", as in the
  // replies.
  static Json err(const std::string& text) { return {{"code", "unknown"}, {"message", text}}; }
  // Writes to the case fall-1 from the test process, without the tool. The store is local, so it
  // is gone before a later run() starts the tool on the same file.
  void add_value(const std::string& type, const std::string& value) {
    auto s = store();
    ASSERT_TRUE(pseudonym_lookup(s, type, value));
  }
  // Only declared here, because the pseudonym headers are included further down; the definition
  // follows them.
  static bool pseudonym_lookup(db::CaseStore& s, const std::string& type, const std::string& value);
};

}  // namespace
}  // namespace tw::test

#include "pseudonym/case_pseudonyms.hpp"
#include "pseudonym/tokens.hpp"

namespace tw::test {
namespace {

// Goes through the same lookup that hands out numbers, so a first call for a value creates its
// row, with a.pdf as the document that showed it first. The token is dropped and only success is
// passed on.
bool Commands::pseudonym_lookup(db::CaseStore& s, const std::string& type, const std::string& value) {
  return pseudonym::case_pseudonym_lookup(s, type, value, pseudonym::pseudonym_label(type), std::string("a.pdf"))
      .has_value();
}

TEST_F(Commands, MappingListsLabelsAndAliases) {
  // A case without rows still answers with both keys, each holding an empty array, and not with
  // null or an error.
  EXPECT_EQ(call("list_case_mapping", {{"caseId", "fall-1"}})["ok"],
            (Json{{"entries", Json::array()}, {"aliases", Json::array()}}));
  // The order of these four calls sets the numbers: Max Müller is the first name and gets
  // [NAME_1], Eva the second and gets [NAME_2]. Phone and address sit between them and take no
  // number from the names.
  add_value("phone", "030 1");
  add_value("name", "Max Müller");
  add_value("address", "Weg 1");
  add_value("name", "Eva");

  // Ten calls in one start of the tool, with the replies checked below by index. The order counts:
  // the alias A to B and then C to A must be stored before B to C is tried, and the listing comes
  // last so that it shows what the earlier calls left behind.
  auto out = run({
      {{"cmd", "case_pseudonym_entries"}, {"args", {{"caseId", "fall-1"}}}},
      {{"cmd", "set_case_label"},
       {"args",
        {{"caseId", "fall-1"},
         {"sensitivityType", "name"},
         {"value", " max  MÜLLER"},
         {"label", "Kläger"},
         {"role", "patient"}}}},
      {{"cmd", "set_case_label"},
       {"args",
        {{"caseId", "fall-1"},
         {"sensitivityType", "name"},
         {"value", "Nie Gesehen"},
         {"label", nullptr},
         {"role", nullptr}}}},
      {{"cmd", "case_alias_confirm"},
       {"args",
        {{"caseId", "fall-1"}, {"sensitivityType", "name"}, {"alias", "Dr. Müller"}, {"canonical", "dr.  müller"}}}},
      {{"cmd", "case_alias_confirm"},
       {"args", {{"caseId", "fall-1"}, {"sensitivityType", "name"}, {"alias", "A"}, {"canonical", "B"}}}},
      {{"cmd", "case_alias_confirm"},
       {"args", {{"caseId", "fall-1"}, {"sensitivityType", "name"}, {"alias", "C"}, {"canonical", "A"}}}},
      {{"cmd", "case_alias_confirm"},
       {"args", {{"caseId", "fall-1"}, {"sensitivityType", "name"}, {"alias", "B"}, {"canonical", "C"}}}},
      {{"cmd", "case_alias_confirm"},
       {"args", {{"caseId", "kein-fall"}, {"sensitivityType", "name"}, {"alias", "x"}, {"canonical", "y"}}}},
      {{"cmd", "case_alias_remove"}, {"args", {{"caseId", "fall-1"}, {"sensitivityType", "name"}, {"alias", "nie"}}}},
      {{"cmd", "list_case_mapping"}, {"args", {{"caseId", "fall-1"}}}},
  });
  EXPECT_EQ(out[0]["ok"], Json::array());  // no account is current
  // The label was set through " max  MÜLLER", which finds the row of "Max Müller" because case and
  // runs of blanks are evened out before the search.
  EXPECT_TRUE(out[1]["ok"].is_null()) << out[1].dump();
  // Setting a label does not create a row: a value that the case has not seen yet is refused.
  EXPECT_EQ(out[2]["error"],
            err("Dieser Wert ist im Fall noch nicht zugeordnet — bitte zuerst exportieren oder erkennen."));
  // "Dr. Müller" and "dr.  müller" differ as typed but are equal once normalised, so the alias
  // would point at itself.
  EXPECT_EQ(out[3]["error"], err("Alias und kanonischer Wert sind identisch — keine Verbindung nötig."));
  EXPECT_TRUE(out[4]["ok"].is_null());
  EXPECT_TRUE(out[5]["ok"].is_null());
  // With A to B and C to A stored, B to C would close the ring B, C, A, B, and following it would
  // not end. The check has to walk the chain, since no single stored pair is the reverse of the
  // new one.
  EXPECT_EQ(out[6]["error"], err("Diese Verbindung würde einen Kreis erzeugen — Verbindung nicht gespeichert."));
  // Only the prefix is pinned, as the text after it comes from the layer below.
  EXPECT_TRUE(out[7]["error"]["message"].get<std::string>().starts_with("Fall-Pseudonyme: ")) << out[7].dump();
  // Removing an alias that does not exist counts as success, so the call can be repeated.
  EXPECT_TRUE(out[8]["ok"].is_null());

  const auto& m = out[9]["ok"];
  std::vector<std::string> tokens;
  for (const auto& e : m["entries"]) tokens.push_back(e["token"]);
  // The listing is sorted by label and number, not by insertion: the phone number was added first
  // and comes last.
  EXPECT_EQ(tokens, (std::vector<std::string>{"[ADRESSE_1]", "[NAME_1]", "[NAME_2]", "[TELEFON_1]"}));
  // Comparing the dumped text also pins the key order. The original keeps the spelling first
  // stored, although the label was set through another spelling.
  EXPECT_EQ(m["entries"][1].dump(),
            R"({"token":"[NAME_1]","sensitivityType":"name","original":"Max Müller","caseId":"fall-1",)"
            R"("customLabel":"Kläger","role":"patient"})");
  // Of five confirmations only two left a row: the self-alias, the ring and the unknown case
  // stored nothing. The names come back normalised, so "A" reads "a".
  ASSERT_EQ(m["aliases"].size(), 2u);
  EXPECT_EQ(m["aliases"][0]["aliasNorm"], "a");
  EXPECT_EQ(m["aliases"][1]["aliasNorm"], "c");
  EXPECT_EQ(m["aliases"][1]["canonicalNorm"], "a");
  // The lambda runs on the spot and collects the keys of the first alias, which pins their order
  // as well as their names.
  EXPECT_EQ(std::vector<std::string>({"caseId", "sensitivityType", "aliasNorm", "canonicalNorm", "confirmedAt"}), [&] {
    std::vector<std::string> k;
    for (auto& [key, v] : m["aliases"][0].items()) k.push_back(key);
    return k;
  }());
}

TEST_F(Commands, RestoreText) {
  // A case without any mapping is an error, so that text handed back unchanged is not taken for
  // restored text.
  EXPECT_EQ(call("restore_text", {{"caseId", "fall-1"}, {"text", "x"}})["error"],
            err("Für diesen Fall gibt es noch keine Zuordnungen — bitte zuerst anonymisiert exportieren."));
  add_value("name", "Max Müller");
  // Three forms are accepted: lower case inside bold marks, blanks inside the brackets, and no
  // brackets at all. The bold marks go away together with the token. "[NAME 1]" lacks the
  // underscore, stays in the text and is reported under the token it resembles.
  auto r = call("restore_text", {{"caseId", "fall-1"}, {"text", "**[name_1]** [ NAME_1 ] NAME_1 [NAME 1]"}});
  EXPECT_EQ(r["ok"].dump(), R"({"text":"Max Müller Max Müller Max Müller [NAME 1]","restored":3,)"
                            R"("unrestored":["[NAME_1]"],"ambiguous":[]})");
}

TEST_F(Commands, KiExportText) {
  // The export takes its text from the parse cache, so the test writes a parse result there and
  // needs no real PDF.
  ParseResult parsed;
  parsed.page_count = 2;
  parsed.pages.push_back({1, 595, 842, "Herr Max Müller, Tel. +49 30 1234. Max Müllers Akte", {}, {}});
  parsed.pages.push_back({2, 595, 842, "Dr. Müller\nruft (030) 555 an; MAX MÜLLER.", {}, {}});
  exec(
      "INSERT INTO documents (id, original_path, name, created_at, updated_at, user_id) VALUES "
      "('d1', '/x/a.pdf', 'Ein sehr langer Dokumentname, der über vierzig Zeichen hinaus geht.pdf', 1, 1, 'u1'),"
      "('d2', '/x/b.pdf', 'b.pdf', 1, 1, 'u1')");
  // The JSON is pasted between single quotes, so the page texts above must not contain an
  // apostrophe.
  exec("INSERT INTO parse_cache VALUES ('d1', '" + parse_result_json(parsed) + "', 1)");
  // One row for each state that matters: accepted and manual count as confirmed, rejected and
  // suggested do not. s4 repeats the name of s1 in lower case, and d2 has nothing but an undecided
  // row.
  exec(
      "INSERT INTO suggestions (document_id, id, suggestion_key, page, sensitivity_type, detected_text, status, "
      "bbox_y, updated_at) VALUES "
      "('d1','s1','k',1,'name','Max Müller','accepted',10,1),"
      "('d1','s2','k',1,'phone','+49 30 1234','manual',20,1),"
      "('d1','s3','k',2,'phone','(030) 555','accepted',5,1),"
      "('d1','s4','k',2,'name','max müller','accepted',9,1),"
      "('d1','s5','k',2,'name','Akte','rejected',9,1),"
      "('d2','t1','k',1,'name','Eva','suggested',9,1)");

  auto set_user = Json{{"cmd", "set_current_user"}, {"args", {{"userId", "u1"}}}};
  // The first export is sent before set_current_user on purpose, to get the answer without a
  // session.
  auto out = run({{{"cmd", "ki_export_text"}, {"args", {{"documentId", "d1"}}}},
                  set_user,
                  {{"cmd", "ki_export_text"}, {"args", {{"documentId", "d2"}}}},
                  {{"cmd", "ki_export_text"}, {"args", {{"documentId", "d1"}}}}});
  EXPECT_EQ(out[0]["error"], err("Keine Sitzung — bitte erneut anmelden."));
  EXPECT_EQ(out[2]["error"], err("Noch keine bestätigten Vorschläge — bitte zuerst in der Prüfung entscheiden "
                                 "(unentschiedene Stellen sind sichtbare Daten)."));
  // Even the failed export gave the document its case.
  EXPECT_EQ(query("SELECT f.name FROM folders f JOIN documents d ON d.folder_id = f.id WHERE d.id = 'd2'"),
            "Fall b.pdf");

  const auto& ok = out[3]["ok"];
  ASSERT_TRUE(ok.is_object()) << out[3].dump();
  auto case_id = ok["caseId"].get<std::string>();
  EXPECT_EQ(case_id.size(), 5u + 48u);
  // The title is cut after 40 characters, not bytes: "Ein sehr langer Dokumentname, der über v" is
  // 40 characters but 41 bytes, because ü takes two in UTF-8. Cutting by bytes could split such a
  // character.
  EXPECT_EQ(query("SELECT name FROM folders WHERE id = '" + case_id + "'"),
            "Fall Ein sehr langer Dokumentname, der über v");
  std::vector<std::string> keys;
  for (auto& [k, v] : ok.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"caseId", "text", "replacedValues", "mappingCount"}));
  // Pages are joined by a blank line. "Müllers" stays because the confirmed value ends inside that
  // word, and "Dr. Müller" stays because only the full name was confirmed so far.
  EXPECT_EQ(ok["text"],
            "Herr [NAME_1], Tel. [TELEFON_1]. Max Müllers Akte\n\nDr. Müller\nruft [TELEFON_2] an; [NAME_1].");
  // Values are counted, not places: four places were replaced, but Max Müller accounts for two of
  // them, which leaves 3.
  EXPECT_EQ(ok["replacedValues"], 3);
  EXPECT_EQ(ok["mappingCount"], 3);

  // An alias and a custom label show in the next export, under the same case.
  run({{{"cmd", "case_alias_confirm"},
        {"args",
         {{"caseId", case_id}, {"sensitivityType", "name"}, {"alias", "dr. müller"}, {"canonical", "Max Müller"}}}},
       {{"cmd", "set_case_label"},
        {"args",
         {{"caseId", case_id},
          {"sensitivityType", "phone"},
          {"value", "(030) 555"},
          {"label", "Büro"},
          {"role", nullptr}}}}});
  // This is a new start of the tool, so the user has to be set again before the export.
  auto again = run({set_user, {{"cmd", "ki_export_text"}, {"args", {{"documentId", "d1"}}}}}).at(1)["ok"];
  EXPECT_EQ(again["caseId"], case_id);
  // The alias takes the token of its target, and the custom label "Büro" appears as it was
  // entered, without brackets.
  EXPECT_EQ(again["text"], "Herr [NAME_1], Tel. [TELEFON_1]. Max Müllers Akte\n\n[NAME_1]\nruft Büro an; [NAME_1].");
  // The three values from before plus the alias, which counts as an entry of its own.
  EXPECT_EQ(again["replacedValues"], 4);
}

// The stored values as detection leaves them: an IBAN read with its line end, a name
// read over a line break, and an alias that is part of the full name.
TEST_F(Commands, KiExportTextLeavesNoConfirmedValueInClear) {
  ParseResult parsed;
  parsed.page_count = 1;
  parsed.pages.push_back({1, 595, 842, "Frau Ayşe\nÖzdemir, IBAN DE89 3704 0044 0532 0130 00. Gruß, Özdemir", {}, {}});
  exec(
      "INSERT INTO documents (id, original_path, name, created_at, updated_at, user_id) VALUES "
      "('d1', '/x/a.pdf', 'a.pdf', 1, 1, 'u1')");
  exec("INSERT INTO parse_cache VALUES ('d1', '" + parse_result_json(parsed) + "', 1)");
  // The \n in the IBAN is a C++ escape, so the stored value ends in a real line feed that the page
  // text does not have at that place.
  exec(
      "INSERT INTO suggestions (document_id, id, suggestion_key, page, sensitivity_type, detected_text, status, "
      "bbox_y, updated_at) VALUES "
      "('d1','s1','k',1,'name','Ayşe Özdemir','accepted',10,1),"
      "('d1','s2','k',1,'iban','DE89 3704 0044 0532 0130 00\n','accepted',20,1)");
  auto set_user = Json{{"cmd", "set_current_user"}, {"args", {{"userId", "u1"}}}};
  // The alias needs a case id, and the document gets its case only through an export. The first
  // export is run for that id alone.
  const auto case_id =
      run({set_user, {{"cmd", "ki_export_text"}, {"args", {{"documentId", "d1"}}}}}).at(1)["ok"]["caseId"];
  run({{{"cmd", "case_alias_confirm"},
        {"args",
         {{"caseId", case_id}, {"sensitivityType", "name"}, {"alias", "Özdemir"}, {"canonical", "Ayşe Özdemir"}}}}});
  auto ok = run({set_user, {{"cmd", "ki_export_text"}, {"args", {{"documentId", "d1"}}}}}).at(1)["ok"];
  ASSERT_TRUE(ok.is_object()) << ok.dump();
  // The full name must be replaced before its alias. In the other order "Özdemir" would go first
  // and "Ayşe" would be left in clear.
  EXPECT_EQ(ok["text"], "Frau [NAME_1], IBAN [IBAN_1]. Gruß, [NAME_1]");
  // Full name, IBAN and alias: here the alias also matched on its own, at the end of the text.
  EXPECT_EQ(ok["replacedValues"], 3);
}

}  // namespace
}  // namespace tw::test
