// The job commands through the headless tool: queueing (and queueing again), the queue
// panel's view, cancellation and reset, with the sqlite3 shell as the view of the file.
#include "unit/db/store_fixture.hpp"

namespace tw::test {
namespace {

std::vector<Json> replies(const std::vector<Json>& out) {
  std::vector<Json> r;
  for (const auto& j : out)
    if (j.contains("cmd")) r.push_back(j);
  return r;
}

std::string job_line(const std::string& id, const Json& extra = Json::object()) {
  Json job = {{"id", id}, {"documentId", id}, {"source", "manual"}};
  for (auto& [k, v] : extra.items()) job[k] = v;
  return line("enqueue_job", {{"job", job}});
}

TEST(JobCommands, EnqueueDecodesAndQueuesAgainOnlyWhatHasEnded) {
  Library lib;
  auto out = replies(lib.start({line("enqueue_job", {{"job", {{"id", "a"}, {"documentId", "a"}, {"source", "m"}}}}),
                                line("set_current_user", {{"userId", "u"}}), doc_input("a"), doc_input("b"),
                                job_line("a", {{"modus", "auto"}}), job_line("a"),
                                line("enqueue_job", {{"job", {{"id", "b"}, {"documentId", "b"}}}}),
                                line("enqueue_job", {{"job", {"b", "b", "hotfolder", "h1", nullptr}}}),
                                job_line("nodoc")}));
  EXPECT_EQ(out[0]["error"]["code"], "no_session");
  EXPECT_EQ(out[0]["error"]["message"], "Keine Sitzung — bitte erneut anmelden.");
  EXPECT_EQ(out[4]["ok"], nullptr);
  EXPECT_EQ(out[5]["ok"], nullptr);
  EXPECT_EQ(out[6]["error"], "invalid args `job` for command `enqueue_job`: missing field `source`");
  EXPECT_EQ(out[7]["ok"], nullptr);
  EXPECT_EQ(out[8]["error"]["message"], "Datenbankfehler: FOREIGN KEY constraint failed");
  // The second request for a waiting job changes nothing.
  EXPECT_EQ(lib.sql("SELECT group_concat(id || ':' || stage || ':' || quote(modus) || ':' || quote(hotfolder_id), ',') "
                    "FROM (SELECT * FROM jobs ORDER BY id)"),
            "a:queued:'auto':NULL,b:queued:NULL:'h1'");

  for (const char* stage : {"review", "exported", "failed", "cancelled", "done", "interrupted", "parsing"}) {
    lib.sql(std::string("UPDATE jobs SET stage = '") + stage +
            "', error = 'alt', parse_ms = 5, created_at = 1 WHERE id = 'a'");
    lib.start({job_line("a")});
    // A start puts a cut-off job back into the queue; the request then finds it
    // waiting and leaves it as it is.
    std::string want = std::string(stage) == "parsing" ? "queued:'alt':5" : "queued:NULL:NULL";
    EXPECT_EQ(lib.sql("SELECT stage || ':' || quote(error) || ':' || quote(parse_ms) FROM jobs WHERE id = 'a'"), want)
        << stage;
  }
  // Another account's row of the same id stays its own.
  lib.sql("UPDATE jobs SET stage = 'review', user_id = 'v' WHERE id = 'b'");
  lib.start({job_line("b")});
  EXPECT_EQ(lib.sql("SELECT stage || user_id FROM jobs WHERE id = 'b'"), "reviewv");
}

TEST(JobCommands, QueueStatusListsTheAccountsNewestJobs) {
  Library lib;
  lib.start({line("set_current_user", {{"userId", "u"}}), doc_input("d")});
  std::string rows;
  for (int i = 0; i < 90; ++i) {
    // stage by number: 0-9 finished, 10 cut off while saving, 11 interrupted, the rest
    // waiting; the lower the number, the more recently changed
    std::string stage = i < 10 ? "review" : i == 10 ? "saving" : i == 11 ? "interrupted" : "queued";
    rows += (rows.empty() ? "" : ",") + std::string("('j") + std::to_string(i) + "', 'd', 'manual', '" + stage +
            "', 'u', " + std::to_string(i) + ", " + std::to_string(1000 - i) + ")";
  }
  lib.sql("INSERT INTO jobs (id, document_id, source, stage, user_id, created_at, updated_at) VALUES " + rows +
          ", ('o', 'd', 'manual', 'parsing', 'v', 1, 5000)");
  lib.sql("PRAGMA foreign_keys = OFF; INSERT INTO jobs (id, document_id, source, stage, user_id, created_at, "
          "updated_at) VALUES ('orphan', 'gone', 'manual', 'failed', 'u', 1, 2000)");
  auto out = replies(lib.start({line("queue_status")}));
  const Json& s = out[0]["ok"];
  ASSERT_TRUE(s.is_object()) << out[0].dump();
  // The start queued the cut-off "saving" job again, which made it the newest.
  EXPECT_EQ(s["active"].size(), 0u);
  ASSERT_EQ(s["queued"].size(), 68u);
  EXPECT_EQ(s["queued"][0]["id"], "j10");
  ASSERT_EQ(s["recent"].size(), 6u);
  EXPECT_EQ(s["recent"][0]["id"], "orphan");
  EXPECT_EQ(s["recent"][0]["documentName"], nullptr);
  EXPECT_EQ(s["recent"][1]["id"], "j0");
  // 80 rows considered: j10, the orphan and j0..j78 but j10; the oldest waiting ones fall off.
  EXPECT_EQ(s["queued"].back()["id"], "j78");
  EXPECT_EQ(s["recent"][1].dump(),
            R"({"id":"j0","documentId":"d","documentName":"d.pdf","source":"manual","modus":null,"stage":"review",)"
            R"("error":null,"parseMs":null,"detectMs":null,"redactMs":null,"totalMs":null,"createdAt":0,)"
            R"("updatedAt":1000})");
  EXPECT_NE(lib.sql("EXPLAIN QUERY PLAN SELECT j.id FROM jobs j LEFT OUTER JOIN documents d ON d.id = j.document_id "
                    "WHERE j.user_id = 'u' ORDER BY j.updated_at DESC LIMIT 80")
                .find("idx_jobs_user_updated"),
            std::string::npos);

  Library empty;
  auto none = replies(empty.start({line("set_current_user", {{"userId", "u"}}), line("queue_status")}));
  EXPECT_EQ(none[1]["ok"].dump(), R"({"active":[],"queued":[],"recent":[]})");
}

TEST(JobCommands, CancelAndResetReachEveryJobOfTheDocument) {
  Library lib;
  lib.start({line("set_current_user", {{"userId", "u"}}), doc_input("d"), doc_input("e"), job_line("d")});
  lib.sql("INSERT INTO jobs (id, document_id, source, stage, user_id, created_at, updated_at) VALUES "
          "('hot1', 'd', 'hotfolder', 'queued', 'u', 1, 1), ('e', 'e', 'manual', 'done', 'u', 1, 1),"
          "('e2', 'e', 'manual', 'review', 'u', 1, 1)");
  auto out = replies(lib.start({line("cancel_job", {{"jobId", "d"}}), line("cancel_job", {{"jobId", "none"}}),
                                line("cancel_work"), line("clear_current_user"), line("reset_document", {{"docId", "e"}}),
                                line("set_current_user", {{"userId", "v"}}), line("reset_document", {{"docId", "e"}}),
                                line("set_current_user", {{"userId", "u"}}), line("reset_document", {{"docId", "e"}})}));
  EXPECT_EQ(out[0]["ok"], nullptr);
  EXPECT_EQ(out[1]["ok"], nullptr);
  EXPECT_EQ(out[2]["ok"], nullptr);
  EXPECT_EQ(out[4]["error"]["code"], "no_session");
  EXPECT_EQ(out[6]["ok"], false);  // not this account's document
  EXPECT_EQ(out[8]["ok"], true);
  EXPECT_EQ(lib.sql("SELECT group_concat(id || '=' || stage, ',') FROM (SELECT * FROM jobs ORDER BY id)"),
            "d=cancelled,e=done,e2=cancelled,hot1=cancelled");
  EXPECT_EQ(lib.sql("SELECT status FROM documents WHERE id = 'e'"), "uploaded");
}

}  // namespace
}  // namespace tw::test
