// The job worker in-process on a started store: the stages and timings of a job, its
// failure path, the review gate, the automatic export, cancellation and reset while it
// runs, and the repair of a lock left by a failed holder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/setup.hpp"
#include "commands/dispatcher.hpp"
#include "db/account.hpp"
#include "db/jobs.hpp"
#include "fixtures/parse/text_pdf.hpp"
#include "support/ok_runners.hpp"
#include "support/test_support.hpp"
#include "worker/job_worker.hpp"
#include "worker/auto_export.hpp"
#include "worker/review_gate.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

using test::OkRunners;

// Builds a document of one page with one line of text, so a test decides by the text alone what
// detection can find.
std::string one_line_pdf(const std::string& latin1) {
  fixture::PageSpec p;
  p.lines = {{72, 770, 12, latin1}};
  return fixture::make_pdf({p});
}

// Enough words that the page's text layer counts as trustworthy.
constexpr const char* kIbanLine = "Bitte den Betrag auf das Konto IBAN DE89 3704 0044 0532 0130 00 bis Ende des Monats zahlen";

// Starts the store in a folder of its own but no worker. Tests either call run_next_job() and get
// one job done before it returns, or build a JobWorker, which runs jobs on a thread until it is
// destroyed.
class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VX_DATA_DIR", (dir_.path() / "data").c_str(), 1);
    // The data folder is taken from VX_DATA_DIR, so the variable has to be set before this call.
    ASSERT_TRUE(setup_backend(ctx_).has_value());
    // Sets the account without the sign-in command. The worker claims jobs of this account, so one
    // stored for another user stays queued.
    db::set_scope_user(ctx_.scope, "u");
  }
  // The variable belongs to the whole process and would otherwise point later tests to this test's
  // folder.
  void TearDown() override { ::unsetenv("VX_DATA_DIR"); }

  // Hands the worker the fixture's own database, scope and cancel registry, so tests and commands
  // see what it does. Without `runners` it uses the installed ones.
  worker::WorkerPorts ports(detect::EntityRunners* runners = nullptr) {
    return worker::WorkerPorts{*ctx_.db, ctx_.scope, ctx_.job_cancels, events_, nullptr, notes_, runners, nullptr};
  }
  std::string sql(const std::string& q) { return test::query_text(*ctx_.db, q); }
  // Takes the lock even when it is marked as poisoned, and holds it for this one statement. A
  // failed ASSERT here leaves exec() but not the calling test.
  void exec(const std::string& q) { ASSERT_TRUE(ctx_.db->lock_ignoring_poison()->exec(q).has_value()) << q; }
  // A document of `user` whose file holds `pdf`, and its queued job (the document id
  // as job id, as the front end does).
  void add_job(const std::string& id, const std::string& pdf, const std::string& user = "u",
               std::optional<std::string> modus = std::nullopt, int64_t created = 0) {
    auto path = dir_.path() / (id + ".pdf");
    // An empty `pdf` gives a document whose path leads to no file.
    if (!pdf.empty()) test::write_file(path, pdf);
    exec("INSERT INTO documents (id, original_path, name, status, created_at, updated_at, user_id) VALUES ('" + id +
         "', '" + path.string() + "', '" + id + ".pdf', 'uploaded', 1, 1, '" + user + "')");
    // Taken after exec() has let go of the same lock, and held over both the insert and the change
    // of created_at.
    auto lock = ctx_.db->lock();
    ASSERT_TRUE(db::insert_job(**lock, db::JobInput{id, id, "manual", std::nullopt, modus}, user).has_value());
    // The worker takes the smallest created_at first, so this value sets the order. 0 means that
    // the time given by insert_job stays.
    if (created) {
      (void)(*lock)->exec("UPDATE jobs SET created_at = " + std::to_string(created) + " WHERE id = '" + id + "'");
    }
  }
  // The callback writes to a local variable, so the reply has to arrive before dispatch_command
  // returns. This holds for the commands the tests send.
  std::string call(const std::string& name, const std::string& args) {
    std::string answer;
    dispatch_command(ctx_, default_registry(), Call(ctx_, name, args), [&](CommandReply r) {
      answer = reply_text(std::move(r));
    });
    return answer;
  }
  // Waits (bounded) until `q` answers `want`.
  bool wait_for(const std::string& q, const std::string& want) {
    // 3000 tries with 2 ms between them, so it gives up after 6 s at the earliest.
    for (int i = 0; i < 3000; ++i) {
      if (sql(q) == want) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // Declared first and so destroyed last, after the context that works in this folder.
  test::TempDir dir_;
  RecordingEventSink events_;
  RecordingNotifier notes_;
  TaskPool pool_;
  // Holds references to events_ and pool_, so it must stay below them: members are built from top
  // to bottom and destroyed in reverse.
  AppContext ctx_{events_, pool_};
};

TEST_F(Worker, OldestJobOfTheAccountRunsToReviewWithTimings) {
  // Stored first but with the later time, so the order of insertion alone would give the wrong
  // job.
  add_job("b", one_line_pdf("Kontakt: max@example.org"), "u", std::nullopt, 200);
  add_job("a", one_line_pdf("Hallo Max Muster"), "u", std::nullopt, 100);
  // The oldest of the three, yet it belongs to another account.
  add_job("x", one_line_pdf("fremd"), "other", std::nullopt, 50);
  auto p = ports();

  ASSERT_TRUE(worker::run_next_job(p));
  // The inner query sorts by id, so that the joined text has a fixed order.
  EXPECT_EQ(sql("SELECT group_concat(id || '=' || stage, ',') FROM (SELECT * FROM jobs ORDER BY id)"),
            "a=review,b=queued,x=queued");
  ASSERT_TRUE(worker::run_next_job(p));
  EXPECT_FALSE(worker::run_next_job(p));  // the other account's job is never claimed

  // The three comparisons give 111 when they hold; the total must cover at least parsing and
  // detection together. redact_ms stays NULL because nothing was exported.
  EXPECT_EQ(sql("SELECT stage || ':' || quote(error) || ':' || (parse_ms >= 0) || (detect_ms >= 0) || "
                "(total_ms >= parse_ms + detect_ms) || quote(redact_ms) FROM jobs WHERE id = 'b'"),
            "review:NULL:111NULL");
  EXPECT_EQ(sql("SELECT status || page_count FROM documents WHERE id = 'b'"), "review1");
  EXPECT_EQ(sql("SELECT count(*) FROM parse_cache"), "2");
  EXPECT_EQ(sql("SELECT count(*) FROM suggestions WHERE document_id = 'b' AND sensitivity_type = 'email'"), "1");
  EXPECT_EQ(sql("SELECT detail FROM audit_logs WHERE action = 'detect' AND document_id = 'b'"),
            R"({"nerEngine":"none","source":"manual","total":1})");
  // processing, then review: one event each for both documents
  int changed = 0;
  // Adds 1 for each matching event, since the comparison yields a bool: two documents with two
  // events make 4.
  for (auto& [name, payload] : events_.events()) changed += name == "document-changed";
  EXPECT_EQ(changed, 4);
  EXPECT_TRUE(notes_.shown().empty());
}

TEST_F(Worker, FailureRecordsTheErrorOnJobAndDocumentAndNotifies) {
  add_job("gone", "");  // no file behind the document
  // Starts like a PDF but has no content behind the header, so reading works and parsing fails.
  add_job("bad", "%PDF-1.4 nothing else");
  auto p = ports();
  // true means that a job was claimed and dealt with, even if it failed; false means that there
  // was nothing to claim.
  ASSERT_TRUE(worker::run_next_job(p));
  ASSERT_TRUE(worker::run_next_job(p));
  EXPECT_EQ(sql("SELECT stage FROM jobs WHERE id = 'gone'"), "failed");
  std::string error = sql("SELECT error FROM jobs WHERE id = 'gone'");
  EXPECT_EQ(error.rfind("Datei lesen: ", 0), 0u) << error;
  EXPECT_EQ(sql("SELECT status || '|' || error_message FROM documents WHERE id = 'gone'"), "failed|" + error);
  // A failed job has no timings. quote() makes the NULLs visible as text.
  EXPECT_EQ(sql("SELECT quote(parse_ms) || quote(detect_ms) || quote(redact_ms) || quote(total_ms) FROM jobs"),
            "NULLNULLNULLNULL");
  auto shown = notes_.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].first, "Tarnwerk — Fehler");
  EXPECT_EQ(shown[0].second, error);
  EXPECT_EQ(sql("SELECT stage FROM jobs WHERE id = 'bad'"), "failed");
}

TEST_F(Worker, JobOfAForeignDocumentFailsWithTheStoreError) {
  add_job("mine", one_line_pdf("x"));
  // The document changes hands after the job was stored. The job can still be claimed for "u", but
  // the look-up of its document under that account finds no row.
  exec("UPDATE documents SET user_id = 'other'");
  auto p = ports();
  ASSERT_TRUE(worker::run_next_job(p));
  EXPECT_EQ(sql("SELECT error FROM jobs"), "Datenbankfehler: Query returned no rows");
  EXPECT_EQ(sql("SELECT status FROM documents"), "uploaded");  // not the account's to change
}

// A re-run keeps what the user decided and drew, and "Neu starten" really runs again.
TEST_F(Worker, RerunKeepsDecisionsAndDrawnBoxes) {
  add_job("d", one_line_pdf("Kontakt: max@example.org"));
  auto p = ports();
  ASSERT_TRUE(worker::run_next_job(p));
  // Rejects what the first run found and adds two rows that detection does not produce: a box
  // drawn by hand and an accepted search hit. A re-run that cleared the table first would lose
  // them.
  exec("UPDATE suggestions SET status = 'rejected' WHERE document_id = 'd';"
       "INSERT INTO suggestions (document_id, id, suggestion_key, page, sensitivity_type, detected_text, status, "
       "confidence, bbox_x, bbox_y, bbox_w, bbox_h, source, updated_at) VALUES "
       "('d', 'm1', 'm1', 1, 'name', 'Frau X', 'manual', 100, 1, 2, 3, 4, 'manual', 1),"
       "('d', 'f1', 'f1', 1, 'other', 'Akte', 'accepted', 100, 1, 2, 3, 4, 'find', 1);");
  {
    auto lock = ctx_.db->lock();
    ASSERT_TRUE(db::insert_job(**lock, db::JobInput{"d", "d", "manual", std::nullopt, std::nullopt}, "u"));
  }
  // Storing a job under an existing id does not add a row but sets the old one back to the start,
  // with its timings cleared.
  EXPECT_EQ(sql("SELECT stage || quote(parse_ms) FROM jobs"), "queuedNULL");
  ASSERT_TRUE(worker::run_next_job(p));
  EXPECT_EQ(sql("SELECT group_concat(id || '=' || status || '/' || source, ',') FROM "
                "(SELECT * FROM suggestions WHERE source <> 'regex' ORDER BY id)"),
            "f1=accepted/find,m1=manual/manual");
  // The same finding turns up again in the second run and takes over the earlier decision instead
  // of coming back as open.
  EXPECT_EQ(sql("SELECT status FROM suggestions WHERE source = 'regex'"), "rejected");
  // One entry for each run, so the second was not skipped because of existing results.
  EXPECT_EQ(sql("SELECT count(*) FROM audit_logs WHERE action = 'detect'"), "2");
}

TEST(ReviewGate, ReasonsInOrder) {
  // The defaults describe an exact hit by a pattern; a row changes just what it wants to test.
  auto finding = [](std::string type, uint16_t confidence, std::string source = "regex", bool degraded = false) {
    detect::Suggestion s;
    s.sensitivity_type = std::move(type);
    s.confidence = confidence;
    s.source = std::move(source);
    s.bbox_degraded = degraded;
    return s;
  };
  struct Case {
    const char* name;
    std::string ner_status;
    std::vector<detect::Suggestion> found;
    bool ocr = false;
    bool low_confidence = false;
    size_t regions = 0;
    bool user_patterns = false;
    std::optional<std::string_view> want;
  };
  // 85 is the lowest confidence that passes, so this finding alone gives no reason to stop. The
  // row with 84 shows the other side of the limit.
  const auto iban = finding("iban", 85);
  // Several rows fulfil more than one condition at once, and the expected value shows which is
  // named. The first has no finding, an OCR page, a region and user patterns, yet the state of the
  // models comes first. A model finding or a name stops the job even at 99.
  const Case cases[] = {
      {"models not ok beats everything", "ok_fallback", {}, true, false, 1, true, worker::kNerNotOk},
      {"nothing found, even with a barcode", "ok", {}, false, false, 1, false, worker::kNoDetections},
      {"OCR page", "ok", {iban}, true, false, 1, true, worker::kOcrRequiresReview},
      {"untrusted OCR page", "ok", {iban}, false, true, 0, false, worker::kOcrRequiresReview},
      {"picture region", "ok", {iban}, false, false, 1, true, worker::kImageRequiresReview},
      {"user patterns", "ok", {iban}, false, false, 0, true, worker::kCustomPatternsRequireReview},
      {"confidence 84", "ok", {iban, finding("email", 84)}, false, false, 0, false, worker::kNonDeterministicDetection},
      {"model finding", "ok", {finding("iban", 99, "ner")}, false, false, 0, false, worker::kNonDeterministicDetection},
      {"box not exact", "ok", {finding("iban", 99, "regex", true)}, false, false, 0, false,
       worker::kNonDeterministicDetection},
      {"name", "ok", {finding("name", 99)}, false, false, 0, false, worker::kNonDeterministicDetection},
      {"confidence 85 passes", "ok", {iban, finding("tax_id", 85), finding("email", 99)}, false, false, 0, false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    detect::DetectResult d;
    d.ner_status = c.ner_status;
    d.suggestions = c.found;
    ParseResult parsed;
    if (c.ocr) parsed.ocr_pages = {1};
    if (c.low_confidence) parsed.low_confidence_ocr.push_back(LowConfidencePage{});
    // Receives the detection, the parse result, the number of picture regions and whether user
    // patterns exist. An empty answer means that the job may be exported without a person looking
    // at it.
    EXPECT_EQ(worker::review_reason({d, parsed, c.regions, c.user_patterns}), c.want) << c.name;
  }
}

TEST_F(Worker, AutomaticJobPassingTheGateIsExportedBesideTheDocument) {
  add_job("auto", one_line_pdf(kIbanLine), "u", "auto");
  // Created at 1 and so taken before the other job. The mode is compared with its case, so this
  // one runs as an ordinary job.
  add_job("AUTO", one_line_pdf(kIbanLine), "u", "Auto", 1);
  OkRunners runners;
  auto p = ports(&runners);
  ASSERT_TRUE(worker::run_next_job(p));  // "Auto" is not automatic
  EXPECT_EQ(sql("SELECT stage || quote(redact_ms) || quote(output_path) FROM jobs WHERE id = 'AUTO'"),
            "reviewNULLNULL");
  ASSERT_TRUE(worker::run_next_job(p));
  // The output goes into a folder next to the document, not into the data folder.
  const std::string out = (dir_.path() / "redigiert" / "auto_redigiert.pdf").string();
  EXPECT_EQ(sql("SELECT stage || '|' || output_path || '|' || (redact_ms >= 0) FROM jobs WHERE id = 'auto'"),
            "exported|" + out + "|1");
  EXPECT_EQ(sql("SELECT status FROM documents WHERE id = 'auto'"), "exported");
  EXPECT_TRUE(std::filesystem::exists(out));
  EXPECT_EQ(sql("SELECT detail FROM audit_logs WHERE action = 'auto_export'"),
            R"({"mapping":"none","mode":"blackout","output":")" + out +
                R"(","pages":1,"redactions":1,"remaining":0,"verified":true})");
  auto shown = notes_.shown();
  // The first job went to review without a notification, so the only one announces the export.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "Automatisch redigiert");
  EXPECT_EQ(shown[0].second, "Fertig: " + out);
  // Reads the text layer of the output. A black box drawn over the number would leave its digits
  // here; they must be gone from the text itself.
  std::string text = test::run_command("pdftotext '" + out + "' - 2>/dev/null");
  EXPECT_EQ(text.find("3704"), std::string::npos) << text;

  // The same document again: a new name, the first output stays.
  {
    auto lock = ctx_.db->lock();
    ASSERT_TRUE(db::insert_job(**lock, db::JobInput{"auto", "auto", "manual", std::nullopt, "auto"}, "u"));
  }
  ASSERT_TRUE(worker::run_next_job(p));
  // The name is taken by the first export, so the second gets a number and the earlier file is not
  // overwritten.
  EXPECT_EQ(sql("SELECT output_path FROM jobs WHERE id = 'auto'"),
            (dir_.path() / "redigiert" / "auto_redigiert_1.pdf").string());
}

TEST_F(Worker, AutomaticJobWithoutModelsStopsForReview) {
  add_job("auto", one_line_pdf(kIbanLine), "u", "auto");
  auto p = ports();  // the installed runners: no models here
  ASSERT_TRUE(worker::run_next_job(p));
  // The 1 shows that the export stage has a time although the gate stopped the job. The ordinary
  // job in the test above has NULL there.
  EXPECT_EQ(sql("SELECT stage || (redact_ms >= 0) FROM jobs"), "review1");
  EXPECT_EQ(sql("SELECT detail FROM audit_logs WHERE action = 'auto_review'"), R"({"reason":"ner_not_ok"})");
  // The gate decides before anything is written, so not even the output folder appears.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "redigiert"));
}

TEST(UniqueOutputPath, NumbersTakenNames) {
  test::TempDir dir;
  EXPECT_EQ(worker::unique_output_path(dir / "a.pdf"), dir / "a.pdf");
  test::write_file(dir / "a.pdf", "x");
  test::write_file(dir / "a_1.pdf", "x");
  // Counts up to the first free number: a.pdf and a_1.pdf exist, so a_2.pdf is next.
  EXPECT_EQ(worker::unique_output_path(dir / "a.pdf"), dir / "a_2.pdf");
  test::write_file(dir / "scan", "x");
  // A taken name without an extension gets .pdf along with its number.
  EXPECT_EQ(worker::unique_output_path(dir / "scan"), dir / "scan_1.pdf");
  // Just the last extension is cut off; the dot inside the name stays.
  EXPECT_EQ(worker::default_export_path("/h/Rechnung.v2.pdf"), std::filesystem::path("/h/redigiert/Rechnung.v2_redigiert.pdf"));
}

// The worker thread, a long document, and the commands that stop it while it parses.
TEST_F(Worker, CancelAndResetReachTheRunningJob) {
  // Long enough that the commands below arrive while it is still being parsed.
  add_job("long", fixture::long_text_pdf(400));
  // The large created_at puts it behind the long job, so it shows whether the worker goes on after
  // a cancellation.
  add_job("next", one_line_pdf("Hallo"), "u", std::nullopt, 1'000'000'000'000'000);
  {
    // The constructor starts the thread, which begins with the long job.
    worker::JobWorker running(ports());
    ASSERT_TRUE(wait_for("SELECT stage FROM jobs WHERE id = 'long'", "parsing"));
    // The command answers without reporting the outcome; the job's end has to be read from the
    // table, where a cancelled job counts as failed with its own message.
    EXPECT_EQ(call("cancel_job", R"({"jobId":"long"})"), "null");
    ASSERT_TRUE(wait_for("SELECT stage FROM jobs WHERE id = 'long'", "failed"));
    // The document's status follows the job's stage a moment later.
    EXPECT_TRUE(wait_for("SELECT error || '|' || status FROM jobs, documents WHERE jobs.id = 'long' AND documents.id = 'long'",
                         "Vorgang abgebrochen.|failed"));
    ASSERT_TRUE(wait_for("SELECT stage FROM jobs WHERE id = 'next'", "review"));

    // "Neu starten" during the run: the job and the document stay reset.
    EXPECT_EQ(call("enqueue_job", R"({"job":{"id":"long","documentId":"long","source":"manual"}})"), "null");
    ASSERT_TRUE(wait_for("SELECT stage FROM jobs WHERE id = 'long'", "parsing"));
    // Here the running job is called off and its row and document are set back. Whatever the job
    // still does afterwards must not overwrite them.
    EXPECT_EQ(call("reset_document", R"({"docId":"long"})"), "true");
    // Needed before the block ends: destroying the worker during a job would take the path of the
    // next test instead.
    running.wait_until_idle();
  }
  EXPECT_EQ(sql("SELECT stage || '|' || status FROM jobs, documents WHERE jobs.id = 'long' AND documents.id = 'long'"),
            "cancelled|uploaded");
  // Both runs have removed their entry from the registry. One left behind could reach a later run
  // of the same job id.
  EXPECT_TRUE((*ctx_.job_cancels.jobs.lock())->empty());
}

// Ending the program mid-job puts the job back without counting an interruption.
TEST_F(Worker, StoppingTheWorkerRequeuesItsJob) {
  add_job("long", fixture::long_text_pdf(400));
  {
    worker::JobWorker running(ports());
    // Leaving the block destroys the worker in the middle of the job. The destructor returns once
    // the thread has ended, so the row can be read right after it.
    ASSERT_TRUE(wait_for("SELECT stage FROM jobs", "parsing"));
  }
  // A planned stop differs from a killed process: the stage goes back to queued and the count
  // stays at 0, so repeated closing does not use up the two attempts.
  EXPECT_EQ(sql("SELECT stage || interrupted_runs FROM jobs"), "queued0");
  EXPECT_TRUE(notes_.shown().empty());
}

TEST_F(Worker, LockLeftByAFailedHolderIsRepaired) {
  add_job("d", one_line_pdf("Hallo"));
  {
    auto lock = ctx_.db->lock();
    // Leaves a transaction open when the lock is released, as a holder that failed halfway would.
    ASSERT_TRUE((*lock)->exec("BEGIN; INSERT INTO settings VALUES ('half', 'written')").has_value());
  }
  ctx_.db->mark_poisoned();
  auto p = ports();
  // Claims the job although the lock is marked: the half-done transaction is rolled back and the
  // mark taken away first.
  ASSERT_TRUE(worker::run_next_job(p));
  EXPECT_FALSE(ctx_.db->poisoned());
  EXPECT_TRUE(ctx_.db->lock().has_value());
  EXPECT_EQ(sql("SELECT stage FROM jobs"), "review");
  // The row from the open transaction is gone, so the repair did not store half-done work together
  // with the job's own writes.
  EXPECT_EQ(sql("SELECT count(*) FROM settings WHERE key = 'half'"), "0");
}

// The sign-in the front end repeats at every start meets the job this process runs:
// it is neither counted as interrupted nor put back into the queue.
TEST_F(Worker, SignInWhileAJobRunsLeavesItAlone) {
  add_job("long", fixture::long_text_pdf(400));
  {
    worker::JobWorker running(ports());
    // The sign-ins must arrive during the run; in an empty queue they would have nothing to leave
    // alone.
    ASSERT_TRUE(wait_for("SELECT stage FROM jobs", "parsing"));
    EXPECT_EQ(call("set_current_user", R"({"userId":"u"})"), "null");
    EXPECT_EQ(call("set_current_user", R"({"userId":"u"})"), "null");
    EXPECT_EQ(sql("SELECT interrupted_runs FROM jobs"), "0");
    // Finding the job queued here would mean that a sign-in had put it back and that it would run
    // a second time.
    EXPECT_NE(sql("SELECT stage FROM jobs"), "queued");
    running.wait_until_idle();
  }
  EXPECT_EQ(sql("SELECT stage || interrupted_runs || quote(error) FROM jobs"), "review0NULL");
  EXPECT_EQ(sql("SELECT count(*) FROM audit_logs WHERE action = 'detect'"), "1");
}

// Two workers with connections of their own on one database file, as two processes
// would have: every job is claimed by one of them, runs once, and a busy file makes a
// worker wait instead of failing the job.
TEST_F(Worker, TwoWorkersOnOneFileRunEveryJobOnce) {
  // Counts from 1 because add_job() takes 0 as "leave the time as it is".
  for (int i = 0; i < 20; ++i) add_job("d" + std::to_string(i), one_line_pdf("Hallo Berlin"), "u", std::nullopt, i + 1);
  auto conn = db::Connection::open((dir_.path() / "data" / "tarnwerk.db").string());
  ASSERT_TRUE(conn);
  // Up to 5 s of waiting for the other connection's write lock. Without it SQLite reports a busy
  // database at once.
  ASSERT_TRUE(conn->busy_timeout(5000));
  // SQLite keeps this setting per connection, so the second one has to switch it on for itself.
  ASSERT_TRUE(conn->exec("PRAGMA foreign_keys = ON;"));
  // The second worker shares nothing in memory with the first: lock, account, cancel registry and
  // recorders are its own. The two can meet in the database file alone.
  SharedDb other_db(std::move(*conn));
  UserScope other_scope;
  db::set_scope_user(other_scope, "u");
  JobCancelRegistry other_cancels;
  RecordingEventSink other_events;
  RecordingNotifier other_notes;
  {
    worker::JobWorker first(ports());
    worker::JobWorker second(
        worker::WorkerPorts{other_db, other_scope, other_cancels, other_events, nullptr, other_notes, nullptr, nullptr});
    // Both have to be idle: one may find the queue empty while the other is still busy with its
    // last job.
    first.wait_until_idle();
    second.wait_until_idle();
  }
  EXPECT_EQ(sql("SELECT count(*) FROM jobs WHERE stage = 'review' AND error IS NULL"), "20");
  EXPECT_EQ(sql("SELECT count(*) FROM audit_logs WHERE action = 'detect'"), "20");
  // 20 entries over 20 different documents rule out that one job ran twice while another was
  // missed.
  EXPECT_EQ(sql("SELECT count(DISTINCT document_id) FROM audit_logs WHERE action = 'detect'"), "20");
  EXPECT_EQ(sql("SELECT count(*) FROM documents WHERE status = 'review'"), "20");
  EXPECT_TRUE(notes_.shown().empty());
  EXPECT_TRUE(other_notes.shown().empty());
}

TEST_F(Worker, ThreadIsNamed) {
  worker::JobWorker running(ports());
  bool found = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // Linux lists the threads of a process here, and `comm` holds a thread's name followed by a
    // line break.
    found = found || test::read_file(task.path() / "comm") == std::string(worker::kThreadName) + "\n";
  }
  EXPECT_TRUE(found);
  // Linux allows 15 characters for a thread name, and this one uses all of them; a longer name
  // would be refused.
  EXPECT_STREQ(worker::kThreadName, "vx-queue-worker");
}

TEST_F(Worker, SecondInterruptionGivesTheJobUp) {
  add_job("d", one_line_pdf("Hallo"));
  // Plays a process that died while detecting: sets the running stage by hand, then does what the
  // next start does. The result is the number of jobs put back into the queue.
  auto requeue = [&] {
    exec("UPDATE jobs SET stage = 'detecting'");
    auto lock = ctx_.db->lock();
    return *db::requeue_interrupted_jobs(**lock, "u");
  };
  EXPECT_EQ(requeue(), 1);
  EXPECT_EQ(sql("SELECT stage || interrupted_runs FROM jobs"), "queued1");
  // 0 because the job is not queued again; the second interruption makes it fail, and its document
  // with it.
  EXPECT_EQ(requeue(), 0);
  EXPECT_EQ(sql("SELECT stage || '|' || error FROM jobs"), std::string("failed|") + db::kTwiceInterruptedMessage);
  EXPECT_EQ(sql("SELECT status || '|' || error_message FROM documents"),
            std::string("failed|") + db::kTwiceInterruptedMessage);
  // A new start of the document counts afresh.
  {
    auto lock = ctx_.db->lock();
    ASSERT_TRUE(db::insert_job(**lock, db::JobInput{"d", "d", "manual", std::nullopt, std::nullopt}, "u"));
  }
  // The counter and the error are cleared, so the job again has one interruption to spare.
  EXPECT_EQ(sql("SELECT stage || interrupted_runs || quote(error) FROM jobs"), "queued0NULL");
}

}  // namespace
}  // namespace tw
