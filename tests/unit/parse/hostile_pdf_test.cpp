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

// The file that used to crash the process on its second redaction: three answers in one
// process, and the process ends normally.
TEST(HostilePdf, MissingPageObjectThenRedactAgainAndParseAreAllAnswered) {
  TempDir dir;
  const fs::path in = dir / "missing_page.pdf";
  write_file(in, read_file(source_dir() / "tests/fixtures/hostile/missing_page.pdf"));
  const ToolRun run = run_tool(dir / "data", {command("redact", redact_args(in, dir / "a.pdf")),
                                              command("redact", redact_args(in, dir / "b.pdf")),
                                              command("parse_pdf", {{"path", in.string()}})});
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  ASSERT_EQ(run.replies.size(), 3u);
  for (const Json& r : run.replies) {
    EXPECT_EQ(r["error"]["code"], "corrupt_pdf") << r.dump();
    EXPECT_EQ(r["error"]["message"], "Dieses PDF ist beschädigt oder kein gültiges PDF-Dokument.");
  }
}

}  // namespace
}  // namespace tw::test
