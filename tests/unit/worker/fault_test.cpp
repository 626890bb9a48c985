// The queue survives the process: the headless tool with its worker is killed (SIGKILL)
// while a job parses or detects, and the next start runs the job exactly once more.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "fixtures/parse/text_pdf.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

using Json = nlohmann::ordered_json;

// The headless tool with its worker, fed through a pipe that stays open.
class RunningTool {
 public:
  // Forks the tool with the pipe's read end as its standard input. The child closes its copy of
  // the write end, since otherwise it would hold its own input open and could not see the end of
  // it.
  explicit RunningTool(const std::filesystem::path& data_dir) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[0], 0);
      ::close(fds[1]);
      // Output and errors are thrown away. These tests watch the database file instead, and nobody
      // would read a pipe from the tool.
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::setenv("VX_DATA_DIR", data_dir.c_str(), 1);
      // The child gets its data folder through the environment; if the program cannot be started,
      // it leaves with 127 without running the test's own exit handlers.
      std::string tool = (binary_dir() / "tools" / "vx-invoke").string();
      ::execl(tool.c_str(), tool.c_str(), "--worker", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    // The parent keeps the write end alone. Holding it open keeps the tool waiting for commands
    // instead of finishing on end of input.
    in_ = fds[1];
  }
  ~RunningTool() {
    if (in_ >= 0) ::close(in_);
    // After kill9() the pid is -1 and must not reach kill(), where -1 means every process the
    // caller may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // One command per line. A short write would leave half a command in the pipe, so the full length
  // is checked.
  void send(const std::string& line) {
    std::string l = line + "\n";
    EXPECT_EQ(::write(in_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  void kill9() {
    ::kill(pid_, SIGKILL);
    // Waiting makes sure the process is gone before the test looks at the file or starts the next
    // one. WIFSIGNALED also shows that it was still running and had not ended by itself.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    // Tells the destructor that there is nothing left to kill or wait for.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
};

// dump() without indentation escapes line breaks inside strings, so the result fits the
// one-command-per-line input.
std::string line(const std::string& cmd, const Json& args) { return Json{{"cmd", cmd}, {"args", args}}.dump(); }

TEST(WorkerFault, KilledWhileParsingOrDetectingRunsOnceMoreAfterRestart) {
  // Both stages get a folder of their own, so the second round starts without the first one's jobs
  // and cached parse.
  for (std::string stage : {"parsing", "detecting"}) {
    SCOPED_TRACE(stage);
    TempDir dir;
    const auto data = dir / "data";
    const auto db = data / "tarnwerk.db";
    const auto pdf = dir / "lang.pdf";
    // 600 pages keep the job in a stage long enough for the polling below to catch it there.
    write_file(pdf, fixture::long_text_pdf(600));
    {
      RunningTool tool(data);
      tool.send(line("set_current_user", {{"userId", "u"}}));
      tool.send(line("create_document", {{"input",
                                          {{"id", "d"},
                                           {"originalPath", pdf.string()},
                                           {"name", "lang.pdf"},
                                           {"pageCount", 0},
                                           {"status", "uploaded"}}}}));
      tool.send(line("enqueue_job", {{"job", {{"id", "d"}, {"documentId", "d"}, {"source", "manual"}}}}));
      bool seen = false;
      // Looks about once per millisecond, because the stage to be hit may be short; gives up after
      // 20000 tries, which is at least 20 s.
      for (int i = 0; i < 20000 && !seen; ++i) {
        seen = query_file(db, "SELECT stage FROM jobs") == stage;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // A failed ASSERT returns from the test here; the destructor of `tool` still ends the
      // process.
      ASSERT_TRUE(seen) << query_file(db, "SELECT stage FROM jobs");
      tool.kill9();
    }
    // The kill left no time to tidy up, so the file still shows the stage as running. The next
    // start has to recognise this as an interruption.
    EXPECT_EQ(query_file(db, "SELECT stage FROM jobs"), stage);

    // The front end signs in at every start, and may do so twice; neither counts as an
    // interruption of the job the new process runs.
    const std::string sign_in = line("set_current_user", {{"userId", "u"}});
    // The first start after the kill: it puts the job back, counts one interruption and works it
    // off before run_invoke returns.
    run_invoke(data, {sign_in, sign_in}, {"--worker"});
    // quote() turns a NULL error into the text NULL; joined with || directly, it would make the
    // whole answer NULL. The last 1 is the truth of total_ms >= 0.
    EXPECT_EQ(query_file(db, "SELECT stage || ':' || interrupted_runs || ':' || quote(error) || ':' || (total_ms >= 0) "
                        "FROM jobs"),
              "review:1:NULL:1");
    EXPECT_EQ(query_file(db, "SELECT count(*) FROM jobs"), "1");
    // The page count was sent as 0 and is set to the real 600 by the parse.
    EXPECT_EQ(query_file(db, "SELECT status || page_count FROM documents"), "review600");
    // The killed run leaves no 'detect' entry, even when it was hit while detecting, so the single
    // entry is the second run's.
    EXPECT_EQ(query_file(db, "SELECT count(*) FROM audit_logs WHERE action = 'detect'"), "1");
    EXPECT_EQ(query_file(db, "SELECT count(*) FROM parse_cache"), "1");
    // The total less the number of distinct ids is 0 when no suggestion was stored twice.
    EXPECT_EQ(query_file(db, "SELECT count(*) - count(DISTINCT id) FROM suggestions"), "0");
    EXPECT_EQ(query_file(db, "PRAGMA integrity_check"), "ok");
  }
}

// Polls the database file until `sql` answers `want` (bounded).
bool file_reaches(const std::filesystem::path& db, const std::string& sql, const std::string& want,
                  std::chrono::seconds limit = std::chrono::seconds(60)) {
  // The condition runs within this call, so capturing the parameters by reference is enough.
  return eventually([&] { return query_file(db, sql) == want; }, limit);
}

// The document of `pdf` and its queued job, as the front end sends them.
std::vector<std::string> queue_lines(const std::string& id, const std::filesystem::path& pdf) {
  // The document comes first because the job refers to it by id. As in the test above, the job
  // takes the document's id.
  return {line("create_document", {{"input",
                                    {{"id", id},
                                     {"originalPath", pdf.string()},
                                     {"name", id + ".pdf"},
                                     {"pageCount", 0},
                                     {"status", "uploaded"}}}}),
          line("enqueue_job", {{"job", {{"id", id}, {"documentId", id}, {"source", "manual"}}}})};
}

void queue_document(RunningTool& tool, const std::string& id, const std::filesystem::path& pdf) {
  for (const auto& l : queue_lines(id, pdf)) tool.send(l);
}

// Two real interruptions give the job up; the sign-ins of the process that runs it in
// between count for nothing.
TEST(WorkerFault, SecondRealInterruptionGivesTheJobUp) {
  TempDir dir;
  const auto data = dir / "data";
  const auto db = data / "tarnwerk.db";
  const auto pdf = dir / "lang.pdf";
  // Longer than in the test above: the second process must still be working while the sign-ins and
  // the marker command pass through.
  write_file(pdf, fixture::long_text_pdf(1500));
  const std::string sign_in = line("set_current_user", {{"userId", "u"}});
  {
    RunningTool tool(data);
    tool.send(sign_in);
    queue_document(tool, "d", pdf);
    ASSERT_TRUE(file_reaches(db, "SELECT stage FROM jobs", "parsing"));
    tool.kill9();
  }
  {
    RunningTool tool(data);
    // Read before this process gets a command, so the worker takes up the interrupted job without
    // waiting for a sign-in. "parsing1" is the stage followed by the count of interruptions.
    ASSERT_TRUE(file_reaches(db, "SELECT stage || interrupted_runs FROM jobs", "parsing1"));
    tool.send(sign_in);
    tool.send(sign_in);
    // Commands run in order: once this one is stored, both sign-ins are done.
    tool.send(line("set_setting", {{"key", "marke"}, {"value", "1"}}));
    ASSERT_TRUE(file_reaches(db, "SELECT value FROM settings WHERE key = 'marke'", "1"));
    // A 1 for "still running" and a 1 for the count. Had a sign-in been counted, the second digit
    // would be higher or the job already given up.
    EXPECT_EQ(query_file(db, "SELECT (stage IN ('parsing','detecting')) || interrupted_runs FROM jobs"), "11");
    tool.kill9();
  }
  // The third start finds the job interrupted for the second time and marks it as failed instead
  // of running it again.
  run_invoke(data, {sign_in, sign_in}, {"--worker"});
  EXPECT_EQ(query_file(db, "SELECT stage || ':' || interrupted_runs || ':' || error FROM jobs"),
            "failed:2:Verarbeitung zweimal unterbrochen (Programm beendet oder abgestürzt) — das Dokument wird nicht "
            "erneut automatisch verarbeitet. Bitte prüfen und neu starten.");
  EXPECT_EQ(query_file(db, "SELECT status FROM documents"), "failed");
  // Neither killed run got to the end of detection, and the third start did not try.
  EXPECT_EQ(query_file(db, "SELECT count(*) FROM audit_logs WHERE action = 'detect'"), "0");
}

// One process owns a data folder: a second headless tool on it is refused in German
// while the first works off 20 queued jobs, each once.
TEST(WorkerFault, SecondProcessOnTheDataFolderIsRefused) {
  TempDir dir;
  const auto data = dir / "data";
  const auto db = data / "tarnwerk.db";
  const auto pdf = dir / "brief.pdf";
  write_file(pdf, fixture::hallo_berlin_pdf());
  {
    std::vector<std::string> lines = {line("set_current_user", {{"userId", "u"}})};
    for (int i = 0; i < 20; ++i) {
      for (auto& l : queue_lines("d" + std::to_string(i), pdf)) lines.push_back(std::move(l));
    }
    // Without --worker the commands are stored and nothing is processed, which leaves the 20 jobs
    // queued for the processes below.
    run_invoke(data, lines);
  }
  ASSERT_EQ(query_file(db, "SELECT count(*) FROM jobs WHERE stage = 'queued'"), "20");
  // The empty input lets the second tool end by itself once it may run, and 2>&1 brings its
  // refusal into the captured text.
  const std::string second = "VX_DATA_DIR='" + data.string() + "' '" + (binary_dir() / "tools" / "vx-invoke").string() +
                             "' --worker < /dev/null 2>&1";
  {
    RunningTool first(data);
    // A job that has left the queue proves that the first process owns the folder. Without this
    // wait the second one could get there first.
    ASSERT_TRUE(file_reaches(db, "SELECT count(*) > 0 FROM jobs WHERE stage <> 'queued'", "1"));
    int status = 0;
    const std::string said = run_command(second, &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(said.find("wird bereits von einem anderen Tarnwerk-Prozess verwendet"), std::string::npos) << said;
    // The refused process must not disturb the owner, which still finishes the whole queue.
    ASSERT_TRUE(file_reaches(db, "SELECT count(*) FROM jobs WHERE stage = 'review'", "20"));
  }
  EXPECT_EQ(query_file(db, "SELECT count(*) FROM jobs WHERE error IS NOT NULL"), "0");
  // Entries against distinct documents: a job that ran twice would give 21/20.
  EXPECT_EQ(query_file(db, "SELECT count(*) || '/' || count(DISTINCT document_id) FROM audit_logs WHERE action = "
                           "'detect'"),
            "20/20");
  // Once the owner has ended, the folder is free again.
  int status = 0;
  // The block above ended the first process, so the same command must now succeed.
  run_command(second, &status);
  EXPECT_EQ(status, 0);
}

// The headless tool's own view of three jobs: stages, timings and its event lines.
TEST(WorkerTool, ThreeJobsReachReviewAndAFailureIsNotified) {
  TempDir dir;
  const auto data = dir / "data";
  std::vector<std::string> lines = {line("set_current_user", {{"userId", "u"}})};
  for (std::string id : {"a", "b", "c", "kaputt"}) {
    auto path = dir / (id + ".pdf");
    // The fourth document points to a file that does not exist, so its job fails on reading.
    if (id != "kaputt") write_file(path, fixture::hallo_berlin_pdf());
    lines.push_back(line("create_document", {{"input",
                                              {{"id", id},
                                               {"originalPath", path.string()},
                                               {"name", id + ".pdf"},
                                               {"pageCount", 0},
                                               {"status", "uploaded"}}}}));
    lines.push_back(line("enqueue_job", {{"job", {{"id", id}, {"documentId", id}, {"source", "manual"}}}}));
  }
  auto out = run_invoke(data, lines, {"--worker"});
  std::vector<Json> notes;
  for (const auto& l : out) {
    auto j = Json::parse(l);
    // Output lines without an "event" key fall back to the empty text and are skipped.
    if (j.value("event", "") == "notification") notes.push_back(j["payload"]);
  }
  // The three jobs that reach their goal cause no notification; the single one belongs to the
  // failure.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["title"], "Tarnwerk — Fehler");
  // rfind with position 0 tests for a prefix: it answers 0 when the text starts that way and npos
  // otherwise.
  EXPECT_EQ(notes[0]["body"].get<std::string>().rfind("Datei lesen: ", 0), 0u);

  // A second process without a worker answers from what the first one stored.
  auto status = run_invoke(data, {line("queue_status", Json::object())});
  ASSERT_EQ(status.size(), 1u);
  auto s = Json::parse(status[0])["ok"];
  EXPECT_TRUE(s["active"].empty());
  EXPECT_TRUE(s["queued"].empty());
  // The failed job counts as recent too, which makes four.
  ASSERT_EQ(s["recent"].size(), 4u);
  for (const auto& item : s["recent"]) {
    if (item["id"] == "kaputt") {
      EXPECT_EQ(item["stage"], "failed");
      EXPECT_TRUE(item["totalMs"].is_null());
    } else {
      EXPECT_EQ(item["stage"], "review");
      EXPECT_TRUE(item["parseMs"].is_number() && item["detectMs"].is_number() && item["totalMs"].is_number());
      // No export ran for these jobs, so there is no time for it, unlike for the two earlier
      // stages.
      EXPECT_TRUE(item["redactMs"].is_null());
    }
  }
}

}  // namespace
}  // namespace tw::test
