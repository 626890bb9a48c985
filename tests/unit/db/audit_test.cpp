// The audit hash chain, checked against an independent recomputation in Python.
#include "store_fixture.hpp"

namespace tw::test {
namespace {

// Recomputes every stored event hash from the row, the way the front end's
// certificate checker does (JSON.stringify of the 15-element array).
constexpr const char* kOracle = R"py(
import hashlib, json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
bad = []
for (rid, scope, prev, created, user, doc, action, detail, ev) in db.execute(
        "SELECT id, chain_scope, previous_hash, created_at, user_id, document_id, action, detail, event_hash "
        "FROM audit_logs ORDER BY id"):
    data = [1, scope, prev, created, user, doc, action, detail] + [None] * 7
    text = json.dumps(data, separators=(",", ":"), ensure_ascii=False)
    if hashlib.sha256(text.encode("utf-8")).hexdigest() != ev:
        bad.append(rid)
print("rows=%d bad=%s" % (db.execute("SELECT count(*) FROM audit_logs").fetchone()[0], bad))
)py";

// Returns the oracle's one-line result. Because of 2>&1 a Python traceback lands in the returned
// string too, so a crash fails the comparison and shows its cause.
std::string python_check(Library& lib) {
  TempDir tmp;
  write_file(tmp / "oracle.py", kOracle);
  auto out = run_command("/usr/bin/python3 " + shell_quote((tmp / "oracle.py").string()) + " " +
                         shell_quote(lib.db_path().string()) + " 2>&1");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Keeps only the output lines that answer a command, so that out[i] belongs to the input line with
// index i and other output does not shift the count.
std::vector<Json> replies(const std::vector<Json>& out) {
  std::vector<Json> r;
  for (const auto& j : out)
    if (j.contains("cmd")) r.push_back(j);
  return r;
}

TEST(Audit, EventHashesMatchAnIndependentRecomputationAndTamperingShows) {
  Library lib;
  // The detail is hashed as part of a JSON text, so both sides must escape alike: tab, newline and
  // \x01 are escaped, while the slash, the umlauts and \x7f stay as they are. One differing byte
  // would change the SHA-256.
  std::string tricky =
      "{\"q\":\"a\\\"b\",\"t\":\"x\ty\nz\",\"c\":\"\x01\",\"p\":\"/pfad/\",\"u\":\"Jürgen Größe\x7f\"}";
  auto out = replies(lib.start({
      line("set_current_user", {{"userId", "u1"}}),
      doc_input("d1"),
      line("append_audit", {{"documentId", "d1"}, {"action", "upload"}, {"detail", tricky}}),
      line("append_audit", {{"documentId", "d1"}, {"action", "open"}, {"detail", nullptr}}),
      line("append_audit", {{"documentId", "d1"}, {"action", "export"}, {"detail", "\"quoted\"\\"}}),
      line("append_audit", {{"documentId", nullptr}, {"action", "delete"}, {"detail", "{\"name\":\"Größe.pdf\"}"}}),
      line("verify_audit_chain", {{"documentId", nullptr}}),
      line("verify_audit_chain", {{"documentId", "d1"}}),
      line("list_audit", {{"documentId", "d1"}}),
  }));
  EXPECT_EQ(out[2]["ok"], 1);
  EXPECT_EQ(python_check(lib), "rows=4 bad=[]");
  // The three d1 rows form one chain and the row without a document forms another, hence two
  // scopes. With two chains there is no single head, so headHash is null; the report for d1 alone
  // has one.
  EXPECT_EQ(out[6]["ok"],
            Json::parse(R"({"valid":true,"checked":4,"chainedScopes":2,"firstInvalidId":null,"headHash":null})"));
  auto entries = out[8]["ok"];
  ASSERT_EQ(entries.size(), 3u);
  // list_audit gives the newest entry first: entries[0] is the head of the chain and entries[2]
  // its first row, which has 64 zeros in place of a predecessor's hash.
  EXPECT_EQ(out[7]["ok"]["headHash"], entries[0]["eventHash"]);
  EXPECT_EQ(entries[2]["previousHash"], std::string(64, '0'));
  EXPECT_EQ(entries[1]["previousHash"], entries[2]["eventHash"]);
  std::vector<std::string> keys;
  for (auto& [k, v] : entries[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "documentId", "action", "detail", "createdAt", "chainVersion",
                                            "chainScope", "previousHash", "eventHash"}));
  EXPECT_EQ(lib.sql("SELECT chain_scope FROM audit_logs WHERE id = 4"), "user:u1");

  // A changed action breaks its own row; the rows before it in the walk count.
  lib.sql("UPDATE audit_logs SET action = 'x' WHERE id = 2");
  // The walk ends at row 2, so row 1 alone counts as checked. Row 4, the one in the other scope,
  // is not reached, which leaves one scope.
  auto report = replies(lib.start({line("verify_audit_chain")}))[0]["ok"];
  EXPECT_EQ(report, Json::parse(R"({"valid":false,"checked":1,"chainedScopes":1,"firstInvalidId":2,"headHash":null})"));
  lib.sql("UPDATE audit_logs SET action = 'open' WHERE id = 2");
  // Purged oldest rows leave a verifiable chain; a row missing in the middle does not.
  lib.sql("DELETE FROM audit_logs WHERE id = 1");
  EXPECT_EQ(lib.call("verify_audit_chain")["ok"]["valid"], true);
  // This entry becomes row 5 and links to row 3, the last one for d1, since row 4 is in the other
  // chain. Once row 3 is gone, row 5 does not follow row 2 and is the first invalid row.
  lib.start({line("append_audit", {{"documentId", "d1"}, {"action", "detect"}})});
  lib.sql("DELETE FROM audit_logs WHERE id = 3");
  report = lib.call("verify_audit_chain")["ok"];
  EXPECT_EQ(report["valid"], false);
  EXPECT_EQ(report["firstInvalidId"], 5);
}

// A missing account is no error for these calls: append answers 0, the list is empty and the chain
// is valid with 0 rows checked. A caller must read "valid" together with "checked".
TEST(Audit, WithoutAccountNothingIsWrittenOrRead) {
  Library lib;
  auto out = replies(lib.start({line("append_audit", {{"action", "open"}}), line("list_audit"),
                                line("verify_audit_chain", {{"documentId", "d"}}), line("append_audit")}));
  EXPECT_EQ(out[0]["ok"], 0);
  EXPECT_EQ(out[1]["ok"], Json::array());
  EXPECT_EQ(out[2]["ok"],
            Json::parse(R"({"valid":true,"checked":0,"chainedScopes":0,"firstInvalidId":null,"headHash":null})"));
  // Missing arguments are still refused without an account, with the plain string of an argument
  // error.
  EXPECT_TRUE(out[3]["error"].is_string());
  EXPECT_EQ(lib.sql("SELECT count(*) FROM audit_logs"), "0");
}

}  // namespace
}  // namespace tw::test
