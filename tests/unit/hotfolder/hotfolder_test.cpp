// The hot folders against real folders: the list and its reader, the watcher's path
// rule and folder states, and the ingest driven by real cp, mv, rm and slow writers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <set>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/setup.hpp"
#include "base/file_io.hpp"
#include "commands/dispatcher.hpp"
#include "db/account.hpp"
#include "db/settings.hpp"
#include "db/sha256.hpp"
#include "hotfolder/config.hpp"
#include "hotfolder/service.hpp"
#include "hotfolder/watcher.hpp"
#include "support/test_support.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::eventually;

// The marker makes the bytes, and so the SHA-256, differ from file to file. The ingest tests count
// documents by content, so two files with the same marker count as one.
std::string small_pdf(const std::string& marker) { return "%PDF-1.4\n% " + marker + "\n%%EOF\n"; }

// ---- the list -----------------------------------------------------------------------

TEST(HotfolderConfig, ReaderAcceptsTheRecordAndRefusesTheWholeListForOneBadEntry) {
  struct Case {
    const char* text;
    int entries;  // -1: unreadable
  };
  // Only a truly empty text stands for an empty list; blanks alone are unreadable. Two entries may
  // share an id, but one entry may not repeat a key, not even an unknown one such as "x".
  const Case cases[] = {
      {"", 0},
      {"  ", -1},
      {"[]", 0},
      {" [ ] \n", 0},
      {R"([{"id":"a","path":"/x"}])", 1},
      {R"([{"id":"a","path":"/x","extra":{"deep":[1]}},{"id":"a","path":"/y"}])", 2},
      {R"([{"id":"a","path":"/x","enabled":null}])", -1},
      {R"([{"id":"a","path":"/x","enabled":"true"}])", -1},
      {R"([{"id":"a"}])", -1},
      {R"([{"id":"a","path":"/x"},{"path":"/y"}])", -1},
      {R"([{"id":"a","path":"/x","modus":"auto","modus":"review"}])", -1},
      {R"([{"id":"a","path":"/x","x":1,"x":2}])", -1},
      {R"([{"id":"a","path":"/x"}] x)", -1},
      {R"({"id":"a","path":"/x"})", -1},
  };
  for (const auto& c : cases) {
    auto list = hotfolder::parse_hotfolders(c.text);
    // The ASSERTs end the test at the first wrong outcome, because the lines after them read
    // error() or the list, and only one of the two exists.
    if (c.entries < 0) {
      ASSERT_FALSE(list.has_value()) << c.text;
      EXPECT_TRUE(list.error().message().starts_with("hotfolders config: ")) << list.error().message();
    } else {
      ASSERT_TRUE(list.has_value()) << c.text << ": " << list.error().message();
      EXPECT_EQ(static_cast<int>(list->size()), c.entries) << c.text;
    }
  }

  auto list = hotfolder::parse_hotfolders(
      R"([{"id":"a","path":"/x"},{"id":"b","path":"/y/","enabled":false,"modus":"Auto","profileId":null,)"
      R"("outputDir":"/out","case":"Akte","more":true}])");
  ASSERT_TRUE(list.has_value());
  // write_hotfolder adds members to an object that is already open, so the caller has to begin and
  // end it.
  auto written = [](const hotfolder::HotfolderCfg& c) {
    json::Writer w;
    w.begin_object();
    hotfolder::write_hotfolder(w, c);
    w.end_object();
    return w.take();
  };
  // Members left out of the record come back written in full: enabled as true, the four optional
  // ones as null.
  EXPECT_EQ(written((*list)[0]),
            R"({"id":"a","path":"/x","enabled":true,"modus":null,"profileId":null,"outputDir":null,"case":null})");
  // The path keeps its trailing slash and modus its spelling, while the unknown "more" is dropped
  // on writing.
  EXPECT_EQ(written((*list)[1]),
            R"({"id":"b","path":"/y/","enabled":false,"modus":"Auto","profileId":null,"outputDir":"/out","case":"Akte"})");
  EXPECT_FALSE((*list)[1].automatic());  // "Auto" is not "auto"
}

TEST(HotfolderConfig, PathRules) {
  hotfolder::HotfolderCfg cfg{"a", "/scans//", true, {}, {}, {}, {}};
  EXPECT_EQ(hotfolder::output_folder(cfg), fs::path("/scans/redigiert"));
  EXPECT_EQ(hotfolder::archive_folder(cfg), fs::path("/scans/verarbeitet"));
  // An empty output_dir counts as unset, so the default subfolder applies again.
  cfg.output_dir = "";
  EXPECT_EQ(hotfolder::output_folder(cfg), fs::path("/scans/redigiert"));
  cfg.output_dir = "/out";
  EXPECT_EQ(hotfolder::output_folder(cfg), fs::path("/out"));
  // The archive stays below the watched folder even when the output goes elsewhere.
  EXPECT_EQ(hotfolder::archive_folder(cfg), fs::path("/scans/verarbeitet"));

  EXPECT_TRUE(hotfolder::same_folder("/scans", "/scans/"));
  EXPECT_TRUE(hotfolder::same_folder("/scans/a", "/scans//a"));
  EXPECT_FALSE(hotfolder::same_folder("/scans/A", "/scans/a"));
  EXPECT_FALSE(hotfolder::same_folder("/scans", "scans"));
  EXPECT_FALSE(hotfolder::same_folder("/scans\\a", "/scans/a"));  // only "/" separates

  for (const char* yes : {"/a/b.pdf", "/a/B.PDF", "/a/c.Pdf", "x.y.pdf"})
    EXPECT_TRUE(hotfolder::is_pdf_name(yes)) << yes;
  // The ending must belong to a real name: ".pdf" is a hidden file without an extension, and a
  // trailing slash leaves no file name at all.
  for (const char* no : {"/a/b.pdf.tmp", "/a/b.pd", "/a/b.pdff", "/a/pdf", "/a/.pdf", "/a/..", "/a/b.pdf/"})
    EXPECT_FALSE(hotfolder::is_pdf_name(no)) << no;

  // An output folder that is the watched folder itself would take every export in again.
  test::TempDir dir;
  fs::create_directories(dir / "in");
  fs::create_directory_symlink(dir / "in", dir / "link");
  hotfolder::HotfolderCfg in{"i", (dir / "in").string(), true, {}, {}, {}, {}};
  // Loops are judged by where the path resolves to, not by its spelling: a symlink back to the
  // folder counts, and so does "in/sub/.." although "sub" is never created. A subfolder of the
  // watched folder is allowed.
  for (auto [out, loops] : std::initializer_list<std::pair<std::string, bool>>{
           {(dir / "in").string() + "/", true},
           {(dir / "in" / "sub" / "..").string(), true},
           {(dir / "link").string(), true},
           {(dir / "in" / "redigiert").string(), false},
           {(dir / "other").string(), false}}) {
    in.output_dir = out;
    EXPECT_EQ(hotfolder::output_loops_back(in), loops) << out;
  }
}

// ---- the watcher --------------------------------------------------------------------

std::vector<std::string> names(hotfolder::IngestChannel& ch) {
  std::vector<std::string> out;
  for (auto& a : ch.drain()) out.push_back(a.path.filename().string());
  return out;
}

TEST(HotfolderWatcher, ForwardsPdfChangesListsPresentFilesAndReportsLostFolders) {
  test::TempDir dir;
  fs::create_directories(dir / "in" / "verarbeitet");
  test::write_file(dir / "in" / "vorher.pdf", "x");
  auto ch = std::make_shared<hotfolder::IngestChannel>();
  auto w = hotfolder::DirectoryWatcher::create(ch);
  ASSERT_TRUE(w);
  // watch() returns the problem, if there is one; an empty result means the folder is being
  // watched.
  EXPECT_FALSE(w->watch((dir / "in").string()).has_value());
  // A missing folder is not fatal. It yields a message, and the folder still gets its own entry in
  // status(), checked below as status[1].
  auto missing = w->watch((dir / "fehlt").string());
  ASSERT_TRUE(missing.has_value());
  EXPECT_NE(missing->find("Ordner nicht gefunden"), std::string::npos);
  w->start();

  // Present before the start: found by the listing.
  ASSERT_TRUE(eventually([&] {
    auto n = names(*ch);
    return std::find(n.begin(), n.end(), "vorher.pdf") != n.end();
  }));

  // An ASSERT inside a lambda leaves only the lambda, so after a failed command the test still
  // runs on to the next check.
  auto sh = [&](const std::string& cmd) {
    int status = 0;
    test::run_command("cd '" + (dir / "in").string() + "' && " + cmd, &status);
    ASSERT_EQ(status, 0) << cmd;
  };
  // What arrives for a burst of changes: waits for `want`, then a little longer for extras.
  auto arrivals = [&](const std::set<std::string>& want) {
    // Names are gathered over several drains, since one burst may be spread over more than one.
    // std::set also gives std::includes the sorted ranges it requires.
    std::set<std::string> got;
    // The result of the wait is ignored on purpose: on a timeout the caller's comparison fails and
    // prints the names that did arrive.
    eventually([&] {
      for (auto& n : names(*ch)) got.insert(n);
      return std::includes(got.begin(), got.end(), want.begin(), want.end());
    });
    std::this_thread::sleep_for(300ms);
    for (auto& n : names(*ch)) got.insert(n);
    return got;
  };
  // A rename into place counts as an arrival, with the extension matched in any case; the name
  // a.tmp before it must not show up.
  sh("printf x > a.tmp && mv a.tmp A.PDF");
  // b.pdf is reported even though it may already be called b.tmp when the channel is read. An
  // arrival names a change and does not promise that the file still exists.
  sh("printf x > b.pdf && mv b.pdf b.tmp");
  // Neither a PDF in a subfolder nor another file type may appear; the exact comparison below
  // would show either as an extra name.
  sh("printf x > verarbeitet/c.pdf && printf x > d.txt");
  EXPECT_EQ(arrivals({"A.PDF", "b.pdf"}), (std::set<std::string>{"A.PDF", "b.pdf"}));

  // Again a file that is gone by the time it is reported, so whoever reads the channel has to cope
  // with a missing path.
  sh("rm b.tmp && printf x > e.pdf && rm e.pdf");
  EXPECT_EQ(arrivals({"e.pdf"}), std::set<std::string>{"e.pdf"});

  auto status = w->status();
  // Entries come in the order of the watch() calls: "in" first, "fehlt" second.
  ASSERT_EQ(status.size(), 2u);
  EXPECT_TRUE(status[0].watched);
  EXPECT_FALSE(status[1].watched);

  // A watched folder that is renamed away is no longer watched, and says so.
  fs::rename(dir / "in", dir / "weg");
  ASSERT_TRUE(eventually([&] { return !w->status()[0].watched; }));
  EXPECT_TRUE(w->status()[0].problem.has_value());
}

// ---- the ingest ---------------------------------------------------------------------

class Ingest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VX_DATA_DIR", (dir_.path() / "data").c_str(), 1);
    // The data folder variable is set before this call, so the backend is set up with the test's
    // own temporary folder in its environment.
    ASSERT_TRUE(setup_backend(ctx_).has_value());
    db::set_scope_user(ctx_.scope, "u");
    fs::create_directories(in_);
  }
  void TearDown() override {
    // The service works on the database, the scope, the sink and the pause flag of this fixture,
    // so it is destroyed while they are all still alive.
    service_.reset();
    ::unsetenv("VX_DATA_DIR");
  }
  // Stores the list without telling a running service. A changed case reaches the next file
  // without a reload, as the unknown-case test expects; a newly listed folder is watched only
  // after reload_hotfolders.
  void configure(const std::string& list) {
    auto lock = ctx_.db->lock();
    ASSERT_TRUE(db::write_setting(**lock, "hotfolders", list).has_value());
  }
  // `extra` is spliced in before the closing brace, so it must begin with a comma:
  // R"(,"modus":"auto")" gives {"id":"hf","path":"...","modus":"auto"}. The list is stored before
  // the service is built, which therefore starts with this folder.
  void start(const std::string& extra = "") {
    configure(R"([{"id":"hf","path":")" + in_.string() + R"(")" + extra + "}]");
    service_ = std::make_unique<hotfolder::HotfolderService>(
        hotfolder::IngestPorts{*ctx_.db, ctx_.scope, events_, &paused_});
  }
  std::string sql(const std::string& q) { return test::query_text(*ctx_.db, q); }
  // Counts the rows of every account, which is why a second user taking in the same content raises
  // it.
  int documents() { return std::stoi(sql("SELECT count(*) FROM documents")); }

  // The order of the members matters: in_ is computed from dir_, and ctx_ is built from events_
  // and pool_, so each must be declared before the one that uses it.
  test::TempDir dir_;
  fs::path in_ = dir_.path() / "eingang";
  RecordingEventSink events_;
  TaskPool pool_;
  AppContext ctx_{events_, pool_};
  std::atomic<bool> paused_{false};
  std::unique_ptr<hotfolder::HotfolderService> service_;
};

TEST_F(Ingest, FilePresentBeforeStartAndNewFilesAreTakenInOncePerContent) {
  test::write_file(in_ / "vorher.pdf", small_pdf("vorher"));
  start(R"(,"modus":"auto")");
  ASSERT_TRUE(eventually([&] { return documents() == 1; }));
  // The fields are joined into one text for a single comparison. In SQLite a NULL in any of them
  // turns the whole result NULL, so this also shows that all are set. The fourth field is 1 when
  // the three times are equal.
  EXPECT_EQ(sql("SELECT name || '|' || status || '|' || page_count || '|' || (created_at = updated_at AND "
                "updated_at = last_opened_at) || '|' || original_hash FROM documents"),
            "vorher.pdf|uploaded|0|1|" + db::sha256_hex(small_pdf("vorher")));
  EXPECT_EQ(sql("SELECT source || '|' || hotfolder_id || '|' || modus || '|' || stage FROM jobs"),
            "hotfolder|hf|auto|queued");
  EXPECT_EQ(sql("SELECT hotfolder_id || '|' || original_name FROM processed_files"), "hf|vorher.pdf");

  // cp of new content, the same bytes under another name, a file removed before it was ready.
  int status = 0;
  // neu.pdf holds just "neu", so the name and not the content makes it a candidate. kopie.pdf has
  // the hash of vorher.pdf and must add nothing: 1 + 1 = 2 documents.
  test::run_command("cd '" + in_.string() + "' && printf 'neu' > ../neu.pdf && cp ../neu.pdf neu.pdf && "
                        "cp vorher.pdf kopie.pdf && printf x > kurz.pdf && rm kurz.pdf",
                    &status);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(eventually([&] { return documents() == 2; }));
  // The count can reach 2 while kopie.pdf is still waiting its turn, so the test gives a wrong
  // third document time to appear.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(documents(), 2);
  EXPECT_EQ(sql("SELECT name FROM documents ORDER BY created_at DESC LIMIT 1"), "neu.pdf");
  int changed = 0;
  for (auto& [name, payload] : events_.events()) changed += name == "document-changed";
  // One event for each document; the copy and the removed file send none.
  EXPECT_EQ(changed, 2);

  // Another account takes the same content in again.
  db::set_scope_user(ctx_.scope, "v");
  // Only this file is touched, so just one of the contents is offered again under the new user: 2
  // + 1 = 3.
  test::run_command("touch '" + (in_ / "neu.pdf").string() + "'");
  ASSERT_TRUE(eventually([&] { return documents() == 3; }));
  EXPECT_EQ(sql("SELECT count(*) FROM processed_files WHERE user_id = 'v'"), "1");
}

TEST_F(Ingest, CaseFolderPauseAndUnknownCase) {
  {
    // The inner block releases the database lock before start(), which takes it again through
    // configure().
    auto lock = ctx_.db->lock();
    ASSERT_TRUE((*lock)->exec("INSERT INTO folders (id, name, user_id, created_at) VALUES ('f1','Akte','u',1)"));
  }
  start(R"(,"case":"Akte")");
  paused_ = true;
  test::write_file(in_ / "a.pdf", small_pdf("a"));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(documents(), 0);  // paused: untouched
  // The file must not be lost during the pause: nothing touches it again, yet it has to be taken
  // in now.
  paused_ = false;
  ASSERT_TRUE(eventually([&] { return documents() == 1; }));
  // No modus was configured, and the job is recorded as "review".
  EXPECT_EQ(sql("SELECT folder_id || modus FROM documents JOIN jobs ON jobs.document_id = documents.id"), "f1review");

  // A case that names no folder stops the file; nothing is half written.
  configure(R"([{"id":"hf","path":")" + in_.string() + R"(","case":"Fehlt"}])");
  test::write_file(in_ / "b.pdf", small_pdf("b"));
  std::this_thread::sleep_for(1800ms);
  // The counts of 1 are all from a.pdf; b.pdf leaves no row in any of the three tables.
  EXPECT_EQ(documents(), 1);
  EXPECT_EQ(sql("SELECT count(*) FROM processed_files"), "1");
  EXPECT_EQ(sql("SELECT count(*) FROM jobs"), "1");
}

// A writer that keeps its file open and pauses 1.5 s between chunks: the file is taken
// in once, after the writer closed it, with all of its bytes.
TEST_F(Ingest, SlowWriterIsTakenInOnceAndComplete) {
  start();
  const fs::path target = in_ / "langsam.pdf";
  std::string whole;
  {
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
    ASSERT_GE(fd.get(), 0);
    for (int chunk = 0; chunk < 4; ++chunk) {
      // Each chunk is a complete small PDF with its own end marker, so the file looks finished
      // after the first one. Only the open descriptor shows that more is coming.
      std::string part = small_pdf("teil " + std::to_string(chunk));
      ASSERT_EQ(::write(fd.get(), part.data(), part.size()), static_cast<ssize_t>(part.size()));
      whole += part;
      std::this_thread::sleep_for(1500ms);
      EXPECT_EQ(documents(), 0) << "taken in while the writer still had it open";
    }
  }
  ASSERT_TRUE(eventually([&] { return documents() == 1; }));
  // A file taken in after k of the 4 chunks would have the hash of a prefix and fail here.
  EXPECT_EQ(sql("SELECT original_hash FROM documents"), db::sha256_hex(whole));
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(documents(), 1);
}

// Links and special files never hang the ingest nor fill its memory.
TEST_F(Ingest, LinkToDevZeroAndFifoAreSkipped) {
  start();
  // Reading through this link would never reach an end.
  ASSERT_EQ(::symlink("/dev/zero", (in_ / "null.pdf").c_str()), 0);
  // A plain open of a FIFO for reading blocks until a writer comes, and none ever does.
  ASSERT_EQ(::mkfifo((in_ / "rohr.pdf").c_str(), 0600), 0);
  // The target is written next and is a file that would otherwise be accepted, so the link is
  // skipped for being a link and not for its content.
  ASSERT_EQ(::symlink((dir_.path() / "aussen.pdf").c_str(), (in_ / "link.pdf").c_str()), 0);
  test::write_file(dir_.path() / "aussen.pdf", small_pdf("aussen"));
  std::this_thread::sleep_for(1000ms);
  // Arrives last, to show that the ingest still works after the three entries it must skip.
  test::write_file(in_ / "echt.pdf", small_pdf("echt"));
  ASSERT_TRUE(eventually([&] { return documents() == 1; }));
  EXPECT_EQ(sql("SELECT name FROM documents"), "echt.pdf");

  bool busy = true;
  auto read = hotfolder::read_complete_file(in_ / "rohr.pdf", &busy);
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error().display.find("keine reguläre Datei"), std::string::npos);
}

TEST_F(Ingest, StatusShowsEachFolderAndReloadAppliesAChangedList) {
  start();
  // The reply is read straight after the dispatch, so this relies on the callback having run
  // before dispatch_command returns. The ordered JSON type keeps the member order that is compared
  // below.
  auto status = [&] {
    std::string answer;
    dispatch_command(ctx_, default_registry(), Call(ctx_, "hotfolder_status", "{}"),
                     [&](CommandReply r) { answer = reply_text(std::move(r)); });
    return nlohmann::ordered_json::parse(answer);
  };
  auto reload = [&] {
    std::string answer;
    dispatch_command(ctx_, default_registry(), Call(ctx_, "reload_hotfolders", "{}"),
                     [&](CommandReply r) { answer = reply_text(std::move(r)); });
    return answer;
  };
  // Without the running service, as a front door without background work sees it.
  EXPECT_EQ(status()["running"], false);
  // A borrowed pointer; service_ stays the owner. It is cleared at the end of the test, before
  // TearDown destroys the service.
  ctx_.hotfolders = service_.get();
  auto s = status();
  EXPECT_EQ(s["running"], true);
  ASSERT_EQ(s["folders"].size(), 1u);
  EXPECT_EQ(s["folders"][0]["watched"], true);

  const std::string missing = (dir_.path() / "vertippt").string();
  // Four cases in one list: a good folder, a missing one, the same missing one switched off, and
  // one whose output folder is the watched folder with a slash added.
  configure(R"([{"id":"hf","path":")" + in_.string() + R"("},{"id":"m","path":")" + missing +
            R"("},{"id":"off","path":")" + missing + R"(","enabled":false},)" + R"({"id":"loop","path":")" +
            in_.string() + R"(","outputDir":")" + in_.string() + R"(/"}])");
  EXPECT_EQ(reload(), "null");
  s = status();
  ASSERT_EQ(s["folders"].size(), 4u);
  std::vector<std::string> keys;
  for (auto& [k, v] : s["folders"][1].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "path", "enabled", "modus", "profileId", "outputDir", "case",
                                            "watched", "problem"}));
  EXPECT_EQ(s["folders"][0]["watched"], true);
  EXPECT_EQ(s["folders"][1]["watched"], false);
  EXPECT_EQ(s["folders"][1]["problem"], "Ordner nicht gefunden: " + missing);
  EXPECT_EQ(s["folders"][2]["watched"], false);
  // A disabled folder reports no problem, even though its path is missing too.
  EXPECT_TRUE(s["folders"][2]["problem"].is_null());
  EXPECT_EQ(s["folders"][3]["problem"], hotfolder::kOutputLoopsBackMessage);

  // The folder created afterwards is watched from the next reload on.
  fs::create_directories(missing);
  reload();
  EXPECT_EQ(status()["folders"][1]["watched"], true);
  test::write_file(fs::path(missing) / "spaet.pdf", small_pdf("spaet"));
  ASSERT_TRUE(eventually([&] { return documents() == 1; }));
  EXPECT_EQ(sql("SELECT hotfolder_id FROM jobs"), "m");

  configure("kaputt");
  reload();
  // An unreadable list does not stop the service; it keeps running with no folders.
  s = status();
  EXPECT_EQ(s["running"], true);
  EXPECT_TRUE(s["folders"].empty());
  ctx_.hotfolders = nullptr;
}

// 20,000 files dropped at once overflow the kernel's event queue; the listing after
// the overflow finds every one, and each is taken in exactly once.
TEST_F(Ingest, LoadTwentyThousandFilesAtOnce) {
  // What is measured is that every file arrives once, not the disk: commits skip fsync.
  ASSERT_TRUE(ctx_.db->lock_ignoring_poison()->exec("PRAGMA synchronous = OFF").has_value());
  start();
  const fs::path staging = dir_.path() / "bereit";
  fs::create_directories(staging);
  constexpr int kFiles = 20000;
  // All files are written beside the watched folder first, within the same temporary directory, so
  // that each then arrives complete through one quick rename and the burst is as dense as
  // possible.
  for (int i = 0; i < kFiles; ++i) test::write_file(staging / ("s" + std::to_string(i) + ".pdf"), small_pdf(std::to_string(i)));
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "s" + std::to_string(i) + ".pdf";
    fs::rename(staging / name, in_ / name);
  }
  ASSERT_TRUE(eventually([&] { return documents() == kFiles; }, 400s)) << documents();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(documents(), kFiles);
  // Each file has its own marker, so as many distinct hashes as files means that none was lost and
  // none taken in twice.
  EXPECT_EQ(sql("SELECT count(DISTINCT original_hash) FROM documents"), std::to_string(kFiles));
  EXPECT_EQ(sql("SELECT count(*) FROM jobs"), std::to_string(kFiles));
}

}  // namespace
}  // namespace tw
