// Hostile PDFs through the headless tool, one process per file: every command is
// answered with a German error or a bounded result, the process stays within its memory
// and time bounds, and no refused file leaves anything behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "../../fixtures/hostile/hostile_pdfs.hpp"
#include "parse/thumbnail.hpp"
#include "pdfengine/limits.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

struct ToolRun {
  std::vector<Json> replies;  // events left out
  int status = 0;
  long peak_rss_kib = 0;
  std::chrono::steady_clock::duration took{};
};

// The headless tool over the given lines, measured by the kernel's account of the child.
ToolRun run_tool(const fs::path& data, const std::vector<Json>& lines) {
  TempDir io;
  std::string input;
  for (const auto& l : lines) input += l.dump() + "\n";
  write_file(io / "in.jsonl", input);
  const std::string tool = (binary_dir() / "tools" / "vx-invoke").string();
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open((io / "in.jsonl").c_str(), O_RDONLY);
    int out = ::open((io / "out.jsonl").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(null, 2);
    ::setenv("VX_DATA_DIR", data.c_str(), 1);
    ::execl(tool.c_str(), tool.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ToolRun run;
  rusage usage{};
  ::wait4(pid, &run.status, 0, &usage);
  run.took = std::chrono::steady_clock::now() - start;
  run.peak_rss_kib = usage.ru_maxrss;
  std::istringstream replies(read_file(io / "out.jsonl"));
  for (std::string line; std::getline(replies, line);) {
    Json v = Json::parse(line, nullptr, false);
    if (v.is_discarded() || !v.contains("event")) run.replies.push_back(v);
  }
  return run;
}

Json command(const std::string& cmd, Json args) { return Json{{"cmd", cmd}, {"args", std::move(args)}}; }

Json redact_args(const fs::path& in, const fs::path& out) {
  return {{"inPath", in.string()},
          {"outPath", out.string()},
          {"pages",
           Json::array({{{"pageNumber", 1},
                         {"rects", Json::array({{{"x", 72},
                                                 {"y", 70},
                                                 {"width", 110},
                                                 {"height", 14},
                                                 {"sensitivityType", "name"},
                                                 {"detectedText", "Erika Mustermann"}}})}}})},
          {"ocrPages", Json::array()},
          {"anonymize", false},
          {"resiscan", false}};
}

// Files of the data folder other than the store itself.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    // The store, the folder's owner lock and the diagnostic log belong to every start.
    if (name.rfind("tarnwerk.db", 0) == 0 || name == "tarnwerk.lock" || name == "debug.log") continue;
    out.push_back(fs::relative(e.path(), dir).string());
  }
  return out;
}

constexpr long kPeakRssBoundKib = 1536L * 1024;

TEST(HostilePdf, EveryCommandIsAnsweredInGermanWithinTheBounds) {
  const std::string corrupt = "corrupt_pdf";
  const std::string any;  // a result, or a German error of any code
  struct Case {
    std::string file;
    std::string bytes;
    std::string parse, thumbnail, redact;  // the expected error code, `any` for no expectation
  };
  const fs::path hostile = source_dir() / "tests/fixtures/hostile";
  const std::vector<Case> cases = {
      {"missing_page.pdf", read_file(hostile / "missing_page.pdf"), corrupt, corrupt, corrupt},
      {"pages_216k_shared.pdf", read_file(hostile / "pages_216k_shared.pdf"), corrupt, corrupt, corrupt},
      {"mediabox_1e20.pdf", read_file(hostile / "mediabox_1e20.pdf"), "", "", any},
      {"tall_thin.pdf", read_file(hostile / "tall_thin.pdf"), "", "", any},
      {"annots_not_array.pdf", read_file(hostile / "annots_not_array.pdf"), "", "", any},
      {"thumbnail_type3_nesting.pdf", read_file(hostile / "thumbnail_type3_nesting.pdf"), "", any, any},
      {"page_tree_loop.pdf", fixture::page_tree_loop_pdf(), corrupt, corrupt, corrupt},
      {"ohne_seiten.pdf",
       "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [] /Count 0 "
       ">>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n",
       "empty_pdf", "empty_pdf", "empty_pdf"},
      {"leer.pdf", "", corrupt, corrupt, corrupt},
      {"abgeschnitten.pdf", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 o", corrupt, corrupt, corrupt},
      {"brief.pdf", "Sehr geehrte Damen und Herren,\nanbei die Unterlagen.\n", corrupt, corrupt, corrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    const fs::path in = dir / c.file;
    write_file(in, c.bytes);
    fs::create_directories(dir / "out");
    const fs::path out = dir / "out" / "geschwaerzt.pdf";
    const ToolRun run = run_tool(dir / "data", {command("parse_pdf", {{"path", in.string()}}),
                                                command("render_thumbnail", {{"path", in.string()}}),
                                                command("redact", redact_args(in, out))});
    ASSERT_TRUE(WIFEXITED(run.status)) << "signal " << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : 0);
    EXPECT_LT(run.peak_rss_kib, kPeakRssBoundKib);
    // Three limited runs at most, each within the ceiling.
    EXPECT_LT(run.took, 3 * pdf::kOperationTimeCeiling + 30s);
    ASSERT_EQ(run.replies.size(), 3u);
    const std::string* expected[] = {&c.parse, &c.thumbnail, &c.redact};
    for (size_t i = 0; i < 3; ++i) {
      const Json& r = run.replies[i];
      SCOPED_TRACE(r.dump().substr(0, 300));
      if (r.contains("ok")) {
        EXPECT_TRUE(expected[i]->empty());
        continue;
      }
      ASSERT_TRUE(r["error"].is_object());
      const std::string code = r["error"]["code"], message = r["error"]["message"];
      if (!expected[i]->empty()) {
        EXPECT_EQ(code, *expected[i]);
      }
      EXPECT_EQ(message.find("MuPDF error"), std::string::npos);
      EXPECT_FALSE(message.empty());
    }
    if (c.redact == corrupt || (run.replies[2].contains("ok") && !run.replies[2]["ok"]["outputUsable"].get<bool>())) {
      EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_EQ(leftovers(dir / "data"), std::vector<std::string>{});
    std::vector<std::string> outputs;
    for (const auto& e : fs::directory_iterator(dir / "out")) outputs.push_back(e.path().filename().string());
    EXPECT_LE(outputs.size(), fs::exists(out) ? 1u : 0u);
  }
}

// Boxes over every line of personal data of the files below, so that a redaction that
// works leaves nothing for the re-scan and its output is usable. Without black boxes the
// emptied page is blank, and its re-scan needs no OCR (seconds a page).
Json redact_lines_args(const fs::path& in, const fs::path& out) {
  Json args = redact_args(in, out);
  args["redactionStyle"] = "white";
  args["pages"][0]["rects"] = Json::array({{{"x", 72}, {"y", 70}, {"width", 330}, {"height", 14},
                                            {"sensitivityType", "name"}},
                                           {{"x", 72}, {"y", 90}, {"width", 180}, {"height", 14},
                                            {"sensitivityType", "address"}}});
  return args;
}

// One reply checked: `expected` is an error code, or "usable" for a redaction whose
// output passed its proofs, or "" for any other result.
void expect_answer(const Json& r, const std::string& expected) {
  SCOPED_TRACE(r.dump().substr(0, 400));
  if (expected == "usable") {
    ASSERT_TRUE(r.contains("ok"));
    EXPECT_TRUE(r["ok"]["outputUsable"].get<bool>());
  } else if (expected.empty()) {
    EXPECT_TRUE(r.contains("ok"));
  } else {
    ASSERT_TRUE(r.contains("error"));
    EXPECT_EQ(r["error"]["code"], expected);
  }
  if (r.contains("error")) {
    const std::string message = r["error"]["message"];
    EXPECT_EQ(message.find("MuPDF error"), std::string::npos);
  }
}

// Files whose first redaction failed inside the engine crashed the process on the
// second: two redactions and a parse of each in one process are all answered, and the
// process ends normally.
TEST(HostilePdf, SecondRedactionOfAFileTheEngineStumbledOverIsAnswered) {
  struct Case {
    std::string file;
    std::string redact, parse;  // as expect_answer takes them
  };
  const std::vector<Case> cases = {
      {"missing_page.pdf", "corrupt_pdf", "corrupt_pdf"},
      {"annots_not_array.pdf", "usable", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    const fs::path in = dir / c.file;
    write_file(in, read_file(source_dir() / "tests/fixtures/hostile" / c.file));
    const ToolRun run = run_tool(dir / "data", {command("redact", redact_lines_args(in, dir / "a.pdf")),
                                                command("redact", redact_lines_args(in, dir / "b.pdf")),
                                                command("parse_pdf", {{"path", in.string()}})});
    ASSERT_TRUE(WIFEXITED(run.status)) << "signal " << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : 0);
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    ASSERT_EQ(run.replies.size(), 3u);
    expect_answer(run.replies[0], c.redact);
    expect_answer(run.replies[1], c.redact);
    expect_answer(run.replies[2], c.parse);
    if (c.redact == "corrupt_pdf") {
      EXPECT_EQ(run.replies[0]["error"]["message"], "Dieses PDF ist beschädigt oder kein gültiges PDF-Dokument.");
    }
  }
}

// A page whose /Annots, /Contents or /Resources, or a page tree whose /Kids, is of the
// wrong kind (or names an object that other parts of the file own): two redactions, a
// parse and a thumbnail of every such file in one process. Broken kids are a broken file;
// the page entries are read as empty and the letter's name is removed.
TEST(HostilePdf, PageEntriesOfTheWrongKindAreReadOrRefusedNeverACrash) {
  TempDir dir;
  const auto files = fixture::wrong_kind_entry_pdfs();
  std::vector<Json> lines;
  for (size_t i = 0; i < files.size(); ++i) {
    const fs::path in = dir / ("entry" + std::to_string(i) + ".pdf");
    write_file(in, files[i].bytes);
    for (const char* out : {"a", "b"}) {
      Json args = redact_args(in, dir / (out + std::to_string(i) + ".pdf"));
      args["redactionStyle"] = "white";  // as in redact_lines_args
      lines.push_back(command("redact", std::move(args)));
    }
    lines.push_back(command("parse_pdf", {{"path", in.string()}}));
    lines.push_back(command("render_thumbnail", {{"path", in.string()}}));
  }
  const ToolRun run = run_tool(dir / "data", lines);
  ASSERT_TRUE(WIFEXITED(run.status)) << "signal " << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : 0);
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  ASSERT_EQ(run.replies.size(), 4 * files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    const bool broken = files[i].key == "Kids";
    for (size_t k = 0; k < 4; ++k)
      expect_answer(run.replies[4 * i + k], broken ? "corrupt_pdf" : (k < 2 ? "usable" : ""));
  }
}

// A mutated Type 3 page (glyphs drawing glyphs drawing a pattern) took 2.5 GB for an
// 800-pixel thumbnail: the thumbnail's own ceilings hold it, with the limit text.
TEST(HostilePdf, ThumbnailOfAGlyphBombStaysWithinItsCeilings) {
  TempDir dir;
  const fs::path in = dir / "thumbnail_type3_nesting.pdf";
  write_file(in, read_file(source_dir() / "tests/fixtures/hostile/thumbnail_type3_nesting.pdf"));
  const ToolRun run =
      run_tool(dir / "data", {command("render_thumbnail", {{"path", in.string()}, {"maxWidth", 800}})});
  ASSERT_TRUE(WIFEXITED(run.status));
  ASSERT_EQ(run.replies.size(), 1u);
  const Json& r = run.replies[0];
  ASSERT_TRUE(r.contains("error")) << r.dump().substr(0, 300);
  EXPECT_EQ(r["error"]["message"],
            "Speicherlimit überschritten: Die Verarbeitung dieses PDFs benötigte mehr als 256 MB Arbeitsspeicher und "
            "wurde abgebrochen. Es wurde nichts gespeichert.");
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow memory and quarantine are no measure of the program
  EXPECT_LT(run.peak_rss_kib, 300L * 1024);
#endif
  EXPECT_LT(run.took, kThumbnailTime + 5s);
}

}  // namespace
}  // namespace tw::test
