// The automatic export of hot-folder jobs: a letter with validated identifiers taken in
// from a folder ends as "redigiert/<name>_redigiert.pdf" with its sealed mapping (a real
// Secret Service in a private session), its source moves to "verarbeitet", and the
// same bytes are not taken in again; a kill -9 in the middle of an export leaves no
// staging copy and replaces no file, and the job runs again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/setup.hpp"
#include "db/account.hpp"
#include "db/jobs.hpp"
#include "db/settings.hpp"
#include "db/sha256.hpp"
#include "fixtures/parse/text_pdf.hpp"
#include "hotfolder/service.hpp"
#include "support/ok_runners.hpp"
#include "support/test_support.hpp"
#include "worker/auto_export.hpp"
#include "worker/file_moves.hpp"
#include "worker/job_worker.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Its second IBAN group, "3704", is what the export test searches for in the finished PDF.
constexpr const char* kIbanLine = "Bitte den Betrag auf das Konto IBAN DE89 3704 0044 0532 0130 00 bis Ende des Monats zahlen";

// Each page carries the same line, so the page count only sets the amount of work: one page for
// the plain export, 250 to keep the engine busy long enough to be killed.
std::string letter(size_t pages) {
  std::vector<fixture::PageSpec> specs(pages);
  for (auto& p : specs) p.lines = {{72, 770, 12, kIbanLine}};
  return fixture::make_pdf(specs);
}

using test::eventually;

// A started store with one account and one hot folder in automatic mode.
class Store {
 public:
  // The data folder is passed through the environment, which must be set before setup_backend
  // runs. As the variable belongs to the whole process, two stores with different roots must not
  // be alive at the same time.
  explicit Store(const fs::path& root) : in_(root / "eingang") {
    ::setenv("VX_DATA_DIR", (root / "data").c_str(), 1);
    fs::create_directories(in_);
    ok_ = setup_backend(ctx_).has_value();
    // The same user id "u" is used for the documents and jobs that the tests insert by hand.
    db::set_scope_user(ctx_.scope, "u");
    auto lock = ctx_.db->lock();
    (void)db::write_setting(**lock, "last_user_id", "u");
    (void)db::write_setting(**lock, "hotfolders", R"([{"id":"hf","path":")" + in_.string() + R"(","modus":"auto"}])");
  }
  ~Store() { ::unsetenv("VX_DATA_DIR"); }
  bool ok() const { return ok_; }
  const fs::path& in() const { return in_; }
  AppContext& ctx() { return ctx_; }
  // The ports point into this store, for instance at runners_, so they must not outlive it.
  worker::WorkerPorts ports() {
    return worker::WorkerPorts{*ctx_.db, ctx_.scope, ctx_.job_cancels, events_, nullptr, notes_, &runners_, nullptr};
  }
  std::string sql(const std::string& q) { return test::query_text(*ctx_.db, q); }
  void set(const std::string& key, const std::string& value) {
    auto lock = ctx_.db->lock();
    // A failing ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(db::write_setting(**lock, key, value).has_value());
  }
  RecordingNotifier& notes() { return notes_; }
  RecordingEventSink& events() { return events_; }

 private:
  fs::path in_;
  RecordingEventSink events_;
  RecordingNotifier notes_;
  test::OkRunners runners_;
  TaskPool pool_;
  // Built from events_ and pool_, so it has to be declared after them; destruction in reverse
  // order then removes it first.
  AppContext ctx_{events_, pool_};
  bool ok_ = false;
};

// Starts this binary's inner test within a private keyring session, so the export can seal its
// mapping without touching the user's own keyring.
TEST(HotfolderExport, RunsInsideAPrivateKeyringSession) {
  if (!test::keyring_session_tools_present()) GTEST_SKIP() << "no dbus-run-session or gnome-keyring-daemon";
  int status = 0;
  auto out = test::run_in_keyring_session("HotfolderExportInner.*", 300, &status);
  EXPECT_EQ(status, 0) << out;
  // The exit status is 0 for a skipped test too. Only the line with one passed test proves that
  // the inner test really ran.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(HotfolderExportInner, LetterIsExportedWithItsMappingArchivedAndNotTakenInAgain) {
  if (!std::getenv("TW_SECRET_SESSION")) GTEST_SKIP() << "runs only inside the keyring session";
  test::TempDir root;
  Store store(root.path());
  ASSERT_TRUE(store.ok());
  store.set("default_export_mode", "anonymize");
  // Declared before the service, which keeps a pointer to it, and therefore destroyed after it.
  std::atomic<bool> paused{false};
  hotfolder::HotfolderService service({*store.ctx().db, store.ctx().scope, store.events(), &paused});

  const std::string bytes = letter(1);
  test::write_file(root / "brief.pdf", bytes);
  // Written outside the watched folder and then renamed into it, so the service sees the complete
  // file at once and never a half-written one.
  fs::rename(root / "brief.pdf", store.in() / "brief.pdf");
  ASSERT_TRUE(eventually([&] { return store.sql("SELECT count(*) FROM jobs") == "1"; }));

  auto ports = store.ports();
  // The job runs in this thread, so its results can be checked right after the call without
  // waiting.
  ASSERT_TRUE(worker::run_next_job(ports));
  const fs::path out = store.in() / "redigiert" / "brief_redigiert.pdf";
  const fs::path mapping = store.in() / "redigiert" / "brief_redigiert_mapping.enc";
  const fs::path archived = store.in() / "verarbeitet" / "brief.pdf";
  EXPECT_EQ(store.sql("SELECT stage || '|' || output_path FROM jobs"), "exported|" + out.string());
  EXPECT_TRUE(fs::exists(out));
  EXPECT_TRUE(fs::exists(mapping));
  EXPECT_GT(fs::file_size(mapping), 24u);
  const std::string audit = store.sql("SELECT detail FROM audit_logs WHERE action = 'auto_export'");
  EXPECT_NE(audit.find(R"("mapping":"ok","mode":"anonymize")"), std::string::npos) << audit;
  // Reads the text back from the exported PDF: a number that was merely covered would still turn
  // up here.
  std::string text = test::run_command("pdftotext '" + out.string() + "' - 2>/dev/null");
  EXPECT_EQ(text.find("3704"), std::string::npos) << text;

  // The source moved on, and the document went with it.
  EXPECT_FALSE(fs::exists(store.in() / "brief.pdf"));
  EXPECT_EQ(test::read_file(archived), bytes);
  // The stored path has to follow the move, or the document would point at a file that is gone.
  EXPECT_EQ(store.sql("SELECT original_path FROM documents"), archived.string());
  auto shown = store.notes().shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].second, "Fertig: " + out.string());

  // The same bytes dropped again are not taken in again.
  fs::copy_file(archived, store.in() / "nochmal.pdf");
  // That nothing happens cannot be polled for, so a fixed pause gives the service time to notice
  // the copy before the counts are checked.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(store.sql("SELECT count(*) FROM documents"), "1");
  EXPECT_EQ(store.sql("SELECT count(*) FROM jobs"), "1");
}

// ---- kill -9 during the export -------------------------------------------------------

std::vector<fs::path> staging_of(pid_t pid) {
  std::vector<fs::path> found;
  // The closing hyphen keeps process 12 from matching the copies of process 123.
  const std::string prefix = "tw-stage-" + std::to_string(pid) + "-";
  std::error_code ec;
  // Uses the error-code forms, so a failure while listing ends the loop with what was found so far
  // instead of throwing.
  for (fs::directory_iterator it(fs::temp_directory_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
  }
  return found;
}

// The child: queues the document of a long letter as a hot-folder job and runs it.
TEST(HotfolderKillInner, RunsTheExport) {
  const char* root = std::getenv("TW_HF_KILL_ROOT");
  if (!root) GTEST_SKIP() << "runs only as the child of the kill test";
  Store store(root);
  ASSERT_TRUE(store.ok());
  const fs::path source = store.in() / "gross.pdf";
  {
    // The inner scope gives the lock back before run_next_job works on the same database.
    auto lock = store.ctx().db->lock();
    ASSERT_TRUE((*lock)->exec("INSERT INTO documents (id, original_path, original_hash, name, status, created_at, "
                              "updated_at, user_id) VALUES ('d', '" + source.string() + "', '" +
                              db::sha256_hex(test::read_file(source)) + "', 'gross.pdf', 'uploaded', 1, 1, 'u')"));
    // Queues the job directly instead of through the folder service, so the run starts at once and
    // under known ids.
    ASSERT_TRUE(db::insert_job(**lock, db::JobInput{"j", "d", "hotfolder", "hf", "auto"}, "u").has_value());
  }
  auto ports = store.ports();
  worker::run_next_job(ports);
}

TEST(HotfolderKill, KillDuringExportLeavesNoStagingReplacesNothingAndRequeues) {
  test::TempDir root;
  fs::create_directories(root / "eingang" / "redigiert");
  // The many pages hold the job in the "redacting" stage long enough for the parent to see it and
  // strike.
  test::write_file(root / "eingang" / "gross.pdf", letter(250));
  const fs::path db_file = root / "data" / "tarnwerk.db";
  const fs::path squatter = root / "eingang" / "redigiert" / "gross_redigiert.pdf";

  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("TW_HF_KILL_ROOT", root.path().c_str(), 1);
    // The child replaces itself with a fresh run of this binary, limited to the inner test. Should
    // that fail, _exit ends it without running destructors, which would otherwise delete the
    // folder the parent still uses.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    ::execl(self.c_str(), self.c_str(), "--gtest_filter=HotfolderKillInner.*", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  // Watches the database file from outside, as the child offers no other signal of its progress.
  bool redacting = eventually([&] { return test::query_file(db_file, "SELECT stage FROM jobs") == "redacting"; }, 240s);
  // A file that appears under the chosen name while the engine works.
  int fd = redacting ? ::open(squatter.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644) : -1;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Checked only after the kill and waitpid, so a failure here leaves no child running.
  ASSERT_TRUE(redacting) << test::query_file(db_file, "SELECT stage || quote(error) FROM jobs");
  // O_EXCL makes the open fail if the export already stands under this name; the kill would then
  // have come too late to test anything.
  ASSERT_GE(fd, 0) << "the export was placed before the kill";
  ASSERT_EQ(::write(fd, "fremd", 5), 5);
  ::close(fd);

  // The next start: leftovers of the dead process are swept, the job waits again.
  EXPECT_FALSE(staging_of(child).empty()) << "killed before the private copy was written";
  // The check before this call makes sure there is a copy to sweep; otherwise the empty result
  // afterwards would prove nothing.
  worker::sweep_stale_staging();
  EXPECT_TRUE(staging_of(child).empty());
  Store store(root.path());
  ASSERT_TRUE(store.ok());
  // The stage and the count are joined: "queued" and one interrupted run. Setting up the store on
  // the same data folder has put the job back.
  EXPECT_EQ(store.sql("SELECT stage || interrupted_runs FROM jobs"), "queued1");
  EXPECT_EQ(test::read_file(squatter), "fremd");

  auto ports = store.ports();
  // The second run meets the foreign file under the first-choice name and has to move on to "_1",
  // leaving the other bytes as they were.
  ASSERT_TRUE(worker::run_next_job(ports));
  EXPECT_EQ(store.sql("SELECT stage || '|' || output_path FROM jobs"),
            "exported|" + (root / "eingang" / "redigiert" / "gross_redigiert_1.pdf").string());
  EXPECT_EQ(test::read_file(squatter), "fremd");
  EXPECT_TRUE(fs::exists(root / "eingang" / "verarbeitet" / "gross.pdf"));
}

// A move never replaces a name taken meanwhile; a source changed after it was taken in
// stays in the folder.
TEST(HotfolderExport, MovesReplaceNothingAndAChangedSourceStays) {
  test::TempDir dir;
  test::write_file(dir / "a.pdf", "neu");
  test::write_file(dir / "b.pdf", "alt");
  test::write_file(dir / "b_1.pdf", "alt1");
  // Both "b.pdf" and "b_1.pdf" are taken, so the counter must go on to 2.
  auto moved = worker::move_without_replacing(dir / "a.pdf", dir / "b.pdf");
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(*moved, dir / "b_2.pdf");
  EXPECT_EQ(test::read_file(dir / "b.pdf"), "alt");
  EXPECT_EQ(test::read_file(dir / "b_2.pdf"), "neu");
  EXPECT_FALSE(fs::exists(dir / "a.pdf"));

  test::TempDir root;
  Store store(root.path());
  ASSERT_TRUE(store.ok());
  const fs::path source = store.in() / "scan.pdf";
  test::write_file(source, "erst");
  {
    auto lock = store.ctx().db->lock();
    ASSERT_TRUE((*lock)->exec("INSERT INTO documents (id, original_path, original_hash, name, status, created_at, "
                              "updated_at, user_id) VALUES ('d', '" + source.string() + "', '" +
                              db::sha256_hex("erst") + "', 'scan.pdf', 'review', 1, 1, 'u')"));
  }
  // Filled in by hand without a row in the jobs table; it ties the call to document "d" and folder
  // "hf".
  db::ClaimedJob job{"j", "d", "hotfolder", "hf", "review", "review", {}, {}, 0};
  auto ports = store.ports();
  test::write_file(source, "anders");
  // The file now holds "anders" while the document's hash was taken from "erst", so archiving is
  // refused and the file stays where it is.
  EXPECT_FALSE(worker::archive_hotfolder_source(ports, job, "u").has_value());
  EXPECT_EQ(test::read_file(source), "anders");
  // With the original bytes back the hash agrees again. The name in "verarbeitet" is occupied, so
  // the source lands as "scan_1.pdf", and both the returned path and the stored one must say so.
  test::write_file(source, "erst");
  fs::create_directories(store.in() / "verarbeitet");
  test::write_file(store.in() / "verarbeitet" / "scan.pdf", "vorhanden");
  EXPECT_EQ(worker::archive_hotfolder_source(ports, job, "u"), (store.in() / "verarbeitet" / "scan_1.pdf").string());
  EXPECT_EQ(test::read_file(store.in() / "verarbeitet" / "scan.pdf"), "vorhanden");
  EXPECT_EQ(store.sql("SELECT original_path FROM documents"), (store.in() / "verarbeitet" / "scan_1.pdf").string());
}

}  // namespace
}  // namespace tw
