// Files the front end writes, the debug log and the expansion of dropped paths.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "shell/shell_files.hpp"
#include "shell_support.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::invoke_one;
using test::TempDir;

// Standard base64 with padding. The library's length counts the closing NUL that sodium_bin2base64
// also writes, so two bytes need a buffer of five: four characters and the NUL.
std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Drops the NUL. Left in, it would become part of the JSON string and break the decoding.
  out.resize(out.size() - 1);
  return out;
}

// Three rounds of the values 0 to 255 make 768 bytes. They include NUL, line feeds and sequences
// that are not UTF-8, so treating the body as text anywhere on the way would change the result.
std::string all_bytes() {
  std::string s;
  for (int rep = 0; rep < 3; ++rep)
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// Lists one level and does not descend. The iterator promises no order, so the names are sorted to
// be comparable with a literal list.
std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SaveBinaryFile, RawBodyWithPathHeaderWritesTheExactBytes) {
  TempDir t;
  // The space and the umlauts check that the path survives the trip through the base64 header as
  // plain UTF-8 bytes.
  fs::path target = t / "Protokoll äöü.pdf";
  std::string bytes = all_bytes();
  json::Writer w;
  w.begin_object().key("cmd").string("save_binary_file").key("bodyB64").string(b64(bytes));
  w.key("headers").begin_object().key("x-vx-path").string(b64(target.string())).end_object().end_object();
  // The data folder lies inside the same temporary folder, which is why the listing below expects
  // "data" beside the target.
  auto reply = invoke_one(t / "data", {}, w.str());
  EXPECT_TRUE(reply.contains("ok") && reply["ok"].is_null()) << reply.dump();
  EXPECT_EQ(test::read_file(target), bytes);
  // Only the target is left: the temporary file was renamed into place.
  EXPECT_EQ(entries_of(t.path()), (std::vector<std::string>{"Protokoll äöü.pdf", "data"}));
}

// The rows run in order and share one target. The row with the bytes 0, 1 and 255 is the one that
// writes; the rejected rows after it name the same target and must leave it alone, which the last
// line of the test checks.
TEST(SaveBinaryFile, BodyFormsAndTheirErrors) {
  TempDir t;
  std::string target = (t / "out.bin").string();
  struct Case {
    std::string line;
    std::string message;  // empty: success
  } cases[] = {
      {R"({"cmd":"save_binary_file","bodyB64":"AAE="})",
       "save_binary_file: raw body without x-vx-path header (base64 des Pfads)"},
      {R"({"cmd":"save_binary_file","bodyB64":"AAE=","headers":{"x-vx-path":"@@@"}})", "x-vx-path base64: "},
      {R"({"cmd":"save_binary_file","bodyB64":"AAE=","headers":{"x-vx-path":")" + b64("\xff\xfe") + R"("}})",
       "x-vx-path UTF-8: "},
      {R"({"cmd":"save_binary_file","args":{"path":")" + target + R"(","bytes":[0,1,255]}})", ""},
      {R"({"cmd":"save_binary_file","args":{"path":")" + target + R"(","bytes":[1,256]}})",
       "save_binary_file: 'bytes' muss Zahlen 0-255 sein"},
      {R"({"cmd":"save_binary_file","args":{"path":")" + target + R"(","bytes":[1.0]}})",
       "save_binary_file: 'bytes' muss Zahlen 0-255 sein"},
      {R"({"cmd":"save_binary_file","args":{"path":")" + target + R"(","bytes":[-1]}})",
       "save_binary_file: 'bytes' muss Zahlen 0-255 sein"},
      {R"({"cmd":"save_binary_file","args":{"path":")" + target + R"(","bytes":"AAE="}})",
       "save_binary_file: fehlendes Feld 'bytes'"},
      {R"({"cmd":"save_binary_file","args":{"path":7,"bytes":[]}})", "save_binary_file: fehlendes Feld 'path'"},
      {R"({"cmd":"save_binary_file","args":[1,2]})", "save_binary_file: fehlendes Feld 'path'"},
      {R"({"cmd":"save_binary_file","args":{"path":")" + (t / "missing" / "x.bin").string() + R"(","bytes":[]}})",
       "Datei schreiben: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    // Each row starts the tool anew, so no state inside the process carries over from one row to
    // the next.
    auto reply = invoke_one(t / "data", {}, c.line);
    if (c.message.empty()) {
      EXPECT_TRUE(reply.contains("ok")) << c.line << " → " << reply.dump();
    } else {
      ASSERT_TRUE(reply.contains("error")) << c.line << " → " << reply.dump();
      EXPECT_EQ(reply["error"]["code"], "unknown");
      // A prefix is enough here: after "x-vx-path base64: " and "x-vx-path UTF-8: " comes a detail
      // text that the table leaves open.
      EXPECT_TRUE(reply["error"]["message"].get<std::string>().starts_with(c.message))
          << c.line << " → " << reply.dump();
    }
  }
  // The length is given because the literal starts with a NUL; without it the expected string
  // would be empty.
  EXPECT_EQ(test::read_file(target), std::string("\x00\x01\xff", 3));
}

TEST(SaveTextFile, ReplacesWholeContentAndKeepsTheOldFileWhenTheWriteFails) {
  TempDir t;
  fs::path target = t / "bericht.txt";
  // The old text is longer than the new one, so writing over it without cutting the rest would
  // leave a tail behind "neu".
  test::write_file(target, "alter Inhalt, der viel länger ist als der neue");
  // Goes through invoke_with_env because invoke_one cannot pass a shell prefix. If the tool prints
  // nothing or the last line does not parse, the result is a default Value, and the checks for
  // "ok" or "error" report it.
  auto save = [&](const std::string& content, const std::string& prefix = "") {
    json::Writer w;
    w.begin_object().key("cmd").string("save_text_file").key("args").begin_object();
    w.key("path").string(target.string()).key("content").string(content).end_object().end_object();
    auto lines = test::invoke_with_env(t / "data", {}, {w.str()}, prefix);
    return lines.empty() ? json::Value() : json::parse(lines.back()).value_or(json::Value());
  };
  auto ok = save("neu");
  EXPECT_TRUE(ok.contains("ok")) << ok.dump();
  EXPECT_EQ(test::read_file(target), "neu");

  // The file-size limit makes the write fail part-way (EFBIG instead of a signal).
  std::string big(300 * 1024, 'x');
  // An ignored signal stays ignored across exec, so the trap set in the shell also holds for the
  // tool. Without it the default action of SIGXFSZ would end the process before it could reply.
  // The limit counts blocks of 512 or 1024 bytes depending on the shell, that is 64 or 128 KiB,
  // and 300 KiB exceeds both.
  auto failed = save(big, "trap '' XFSZ; ulimit -f 128;");
  ASSERT_TRUE(failed.contains("error")) << failed.dump();
  EXPECT_EQ(failed["error"]["message"], "Datei schreiben: File too large (os error 27)");
  // The content of the first save must survive in full, and the listing shows that the
  // half-written temporary file was removed as well.
  EXPECT_EQ(test::read_file(target), "neu");
  EXPECT_EQ(entries_of(t.path()), (std::vector<std::string>{"bericht.txt", "data"}));
}

TEST(DebugLog, AnOversizedLogIsEmptiedBeforeTheNextEntry) {
  TempDir t;
  fs::create_directories(t / "data");
  fs::path log = t / "data" / "debug.log";
  // One byte above the cap of 2,000,000, the smallest size that has to be emptied.
  test::write_file(log, std::string(2'000'001, 'a'));
  // Both commands go to one process and are answered in order, so the reply with the path is
  // lines[1].
  auto lines = test::invoke_with_env(
      t / "data", {},
      {R"({"cmd":"append_debug_log","args":{"line":"erste Zeile\nzweite"}})", R"({"cmd":"debug_log_path"})"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], R"({"cmd":"debug_log_path","ok":)" + json::quote(log.string()) + "}");
  // A start without a session bus may note the unreadable credential store first.
  std::string text = test::read_file(log);
  ASSERT_TRUE(text.starts_with("[")) << text.substr(0, 40);
  EXPECT_EQ(text.find("aaaa"), std::string::npos);
  // The entry is located by its own text rather than at the start of the file, since a startup
  // note may stand before it.
  size_t close = text.find("] erste Zeile");
  ASSERT_NE(close, std::string::npos) << text;
  // Searching backwards from the closing bracket finds the bracket that opens this entry, not the
  // one of an earlier note. The text between the two is the number in front of the entry.
  size_t open = text.rfind('[', close);
  // The bound has thirteen digits, so a Unix time in whole seconds, which has ten, would not pass.
  EXPECT_GT(std::stoll(text.substr(open + 1, close - open - 1)), 1'700'000'000'000LL);
  // A line break inside the entry is written unchanged and one more is added at the end. Comparing
  // up to the end of the file also shows that nothing follows the entry.
  EXPECT_EQ(text.substr(close), "] erste Zeile\nzweite\n");

  // Exactly at the cap the log is kept and the entry appended (the start's note is
  // already there, so the start adds nothing of its own).
  const std::string note = "[startup] api_server_key migration: keychain unreadable\n";
  // The filler is shortened by the length of the note, so both together are exactly 2,000,000
  // bytes.
  test::write_file(log, std::string(2'000'000 - note.size(), 'a') + note);
  test::invoke_with_env(t / "data", {}, {R"({"cmd":"append_debug_log","args":{"line":"x"}})"});
  // An emptied log would hold just a few bytes; a size above the cap proves that the old content
  // stayed and the entry was added.
  EXPECT_GT(fs::file_size(log), 2'000'000u);
}

// Neither "neu" nor "daten" exists beforehand: asking for the path is enough to create the folders
// and the log.
TEST(DebugLog, PathCreatesTheEmptyFile) {
  TempDir t;
  auto reply = invoke_one(t / "neu" / "daten", {}, R"({"cmd":"debug_log_path"})");
  EXPECT_EQ(reply["ok"], (t / "neu" / "daten" / "debug.log").string());
  EXPECT_TRUE(fs::is_regular_file(t / "neu" / "daten" / "debug.log"));
}

// The text after the last dot decides, in any case of letters, and a text without a dot counts as
// the extension itself. So "pdf" passes, "archiv.tar.gz" is judged by "gz", and "brief." has an
// empty extension.
TEST(ImportPaths, ImportableExtensions) {
  struct Case {
    const char* text;
    bool importable;
  } cases[] = {{"SCAN.PDF", true},       {"a.b.DocX", true}, {"pdf", true},    {"brief.", false},
               {"archiv.tar.gz", false}, {"", false},        {"x.tiff", true}, {"x.jpeg2", false}};
  for (const auto& c : cases) EXPECT_EQ(is_importable_extension(c.text), c.importable) << c.text;
}

// Writes a single byte and replaces an existing file. The folder must exist, because the stream
// does not create it.
void touch(const fs::path& p) { std::ofstream(p).put('%'); }

// What the walk should find, computed with find(1): every importable file at most
// eight folder levels below, no hidden or "~$" entry on the way, links not followed.
std::vector<std::string> find_reference(const fs::path& root) {
  // A file directly in the root has depth 1 for find, so -maxdepth 8 reaches the files in the
  // seventh nested folder. -mindepth 1 keeps the starting point "." away from the name test; it
  // matches '.*' and would otherwise be pruned with everything below it.
  std::string cmd = "cd " + test::shell_quote(root.string()) +
                    " && find . -mindepth 1 -maxdepth 8 \\( -name '.*' -o -name '~$*' \\) -prune -o -type f "
                    "\\( -iname '*.pdf' -o -iname '*.tif' -o -iname '*.tiff' -o -iname '*.msg' -o -iname '*.eml' "
                    "-o -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' -o -iname '*.docx' -o -iname '*.xlsx' "
                    "\\) -print | LC_ALL=C sort";
  std::vector<std::string> out;
  std::string text = test::run_command(cmd);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // find prints "./ebene1/akte-1.pdf". Skipping the dot but keeping the slash lets the root be
    // put in front directly.
    out.push_back(root.string() + text.substr(start + 1, end - start - 1));
    start = end + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The walk as specified, listing each folder with find(1) in the file system's order.
std::vector<std::string> stack_walk_reference(const fs::path& root, size_t cap) {
  std::vector<std::string> out;
  // Pairs of folder and depth. The folder pushed last is listed next, so with a cap the listing
  // order decides which files are found, not just how they are sorted.
  std::vector<std::pair<std::string, int>> stack{{root.string(), 0}};
  while (!stack.empty() && out.size() < cap) {
    auto [dir, depth] = stack.back();
    stack.pop_back();
    // The root has depth 0 and depth 7 is the last one listed. Deeper folders are still pushed,
    // then dropped here.
    if (depth > 7) continue;
    std::string listing =
        test::run_command("find " + test::shell_quote(dir) + " -mindepth 1 -maxdepth 1 -printf '%y %f\\n'");
    size_t start = 0;
    bool stop = false;
    while (start < listing.size() && !stop) {
      size_t end = listing.find('\n', start);
      char kind = listing[start];
      // A listing line reads "f akte-0.PDF": the type letter, a space, then the name from the
      // third character on.
      std::string name = listing.substr(start + 2, end - start - 2);
      start = end + 1;
      if (name.starts_with(".") || name.starts_with("~$")) continue;
      // A link is listed as 'l', so a link to a folder is not pushed and its target is not walked
      // twice.
      if (kind == 'd') {
        stack.emplace_back(dir + "/" + name, depth + 1);
      } else if (is_importable_extension(name)) {
        // The cap can be reached in the middle of a folder, so it is checked before each file as
        // well as before each folder.
        if (out.size() >= cap)
          stop = true;
        else
          out.push_back(dir + "/" + name);
      }
    }
    if (stop) break;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Depths 0 to 9, hidden files and folders, lock files, a link to a folder, a text file,
// and `pdfs` PDF files: fourteen of fifteen spread over the readable levels 0 to 7,
// the rest on the levels 8 and 9 that are too deep.
void build_tree(const fs::path& root, int pdfs) {
  fs::path level = root;
  std::vector<fs::path> levels;
  // levels[d] ends up as the folder d steps below the root, with levels[0] the root itself. Each
  // level gets the same set of entries that the walk has to pass over.
  for (int d = 0; d <= 9; ++d) {
    fs::create_directories(level);
    levels.push_back(level);
    touch(level / ".versteckt.pdf");
    touch(level / "~$Vertrag.docx");
    touch(level / "notiz.txt");
    fs::create_directories(level / ".git");
    touch(level / ".git" / "objekt.pdf");
    fs::create_directories(level / "~$sperre");
    touch(level / "~$sperre" / "innen.pdf");
    // The name added in the last round is not created, so the deepest folder is "ebene9".
    level /= "ebene" + std::to_string(d + 1);
  }
  // Points at "ebene1". A walk that followed it would report the files from there downwards a
  // second time under "verweis".
  fs::create_directory_symlink(levels[1], root / "verweis");
  // 300 files give 280 readable and 20 too deep; 600 give 560 and 40. The tests below rely on
  // these numbers.
  int readable = pdfs * 14 / 15;
  for (int i = 0; i < pdfs; ++i) {
    size_t at = i < readable ? static_cast<size_t>(i % 8) : static_cast<size_t>(8 + i % 2);
    const fs::path& dir = levels[at];
    // Every seventh file gets the extension in capitals, so a walk that compares case would miss
    // some.
    touch(dir / ("akte-" + std::to_string(i) + (i % 7 == 0 ? ".PDF" : ".pdf")));
  }
}

// An error reply gives an empty list, which the comparisons in the callers then report as a
// difference.
std::vector<std::string> expand_via_tool(const fs::path& data, const std::vector<std::string>& paths) {
  json::Writer w;
  w.begin_object().key("cmd").string("expand_import_paths").key("args").begin_object().key("paths").begin_array();
  for (const auto& p : paths) w.string(p);
  w.end_array().end_object().end_object();
  auto reply = invoke_one(data, {}, w.str());
  std::vector<std::string> out;
  if (!reply.contains("ok")) return out;
  for (const auto& v : reply["ok"]) out.push_back(v.get<std::string>());
  return out;
}

TEST(ImportPaths, WalkMatchesTheReferenceWalk) {
  TempDir t;
  build_tree(t / "drop", 300);
  auto expected = find_reference(t / "drop");
  // Checks the reference itself: 300 * 14 / 15 = 280. Otherwise a find command that printed
  // nothing could agree with a walk that found nothing.
  EXPECT_EQ(expected.size(), 280u);
  auto got = expand_via_tool(t / "data", {(t / "drop").string()});
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
}

TEST(ImportPaths, WalkStopsAt500AndGivenFilesAlwaysCount) {
  TempDir t;
  build_tree(t / "drop", 600);
  auto got = expand_via_tool(t / "data", {(t / "drop").string()});
  EXPECT_EQ(got.size(), 500u);  // of 560 within reach
  // The size alone would not show which 500 files were taken. The match requires the same folder
  // order and the same stop as in the reference.
  EXPECT_EQ(got, stack_walk_reference(t / "drop", 500));

  fs::create_directories(t / "flach");
  std::vector<std::string> given;
  // 600 files named one by one exceed the cap of 500 and still have to come back in full.
  for (int i = 0; i < 600; ++i) {
    fs::path p = t / "flach" / ("b" + std::to_string(i) + ".pdf");
    touch(p);
    given.push_back(p.string());
  }
  // The folder comes after the files, when the count is already above the cap, so it adds nothing.
  // The missing file and the text file are dropped as well.
  given.push_back((t / "drop").string());
  given.push_back((t / "flach" / "fehlt.pdf").string());
  given.push_back((t / "drop" / "notiz.txt").string());
  auto direct = expand_via_tool(t / "data", given);
  // Cuts off the three paths that must not appear. Sorting is needed because "b10.pdf" comes
  // before "b2.pdf" in the result.
  given.resize(600);
  std::sort(given.begin(), given.end());
  EXPECT_EQ(direct, given);
}

TEST(ImportPaths, AHugeFolderWithoutDocumentsEndsTheWalk) {
  TempDir t;
  fs::create_directories(t / "gross");
  fs::create_directories(t / "spaet");
  touch(t / "spaet" / "akte.pdf");
  // Calls the function directly with a small limit, so 300 entries are enough to reach the bound.
  ImportWalkLimits limits;
  limits.max_entries_visited = 300;
  // Creates 299 files. With the single file in "spaet" that makes 300 entries, which is still
  // within the bound.
  for (size_t i = 0; i + 1 < limits.max_entries_visited; ++i) touch(t / "gross" / ("n" + std::to_string(i) + ".txt"));
  // The folder given last is walked first; the bound counts the entries of both.
  EXPECT_EQ(expand_import_paths({(t / "spaet").string(), (t / "gross").string()}, limits).size(), 1u);
  // Now "gross" alone uses up all 300 entries, and the document in "spaet" would be the 301st.
  touch(t / "gross" / "eins-mehr.txt");
  EXPECT_EQ(expand_import_paths({(t / "spaet").string(), (t / "gross").string()}, limits).size(), 0u);
}

TEST(CliFileArg, OnlyAnExistingFirstArgumentThatIsNoOption) {
  TempDir t;
  touch(t / "brief.pdf");
  EXPECT_EQ(cli_file_arg((t / "brief.pdf").string()), (t / "brief.pdf").string());
  // A folder is accepted like a file; existence is what counts.
  EXPECT_EQ(cli_file_arg(t.path().string()), t.path().string());
  EXPECT_EQ(cli_file_arg("-" + (t / "brief.pdf").string()), std::nullopt);
  EXPECT_EQ(cli_file_arg("--automation"), std::nullopt);
  EXPECT_EQ(cli_file_arg((t / "fehlt.pdf").string()), std::nullopt);
  EXPECT_EQ(cli_file_arg(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

TEST(StartFiles, DevAutoOpenAndTheDemoDocument) {
  TempDir t;
  test::write_file(t / "eigene-demo.pdf", "%PDF-1.7\n");
  // The path in VX_DEV_OPEN is handed back as given, without the test creating such a file, while
  // the demo path names a file that exists.
  auto lines = test::invoke_with_env(
      t / "data", {{"VX_DEV_OPEN", "/srv/akten/brief.pdf"}, {"VX_DEMO_PDF", (t / "eigene-demo.pdf").string()}},
      {R"({"cmd":"dev_auto_open"})", R"({"cmd":"demo_pdf_path"})"});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"cmd":"dev_auto_open","ok":"/srv/akten/brief.pdf"})",
                       R"({"cmd":"demo_pdf_path","ok":)" + json::quote((t / "eigene-demo.pdf").string()) + "}"}));

  // A missing override falls through to the shipped document of the source tree.
  lines = test::invoke_with_env(t / "data", {{"VX_DEMO_PDF", (t / "fehlt.pdf").string()}},
                                {R"({"cmd":"dev_auto_open"})", R"({"cmd":"demo_pdf_path"})"});
  fs::path shipped = test::source_dir() / "resources" / "demo.pdf";
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"cmd":"dev_auto_open","ok":null})",
                                             R"({"cmd":"demo_pdf_path","ok":)" + json::quote(shipped.string()) + "}"}));
  // The final "-" sends the text to standard output. The phrases are searched in the extracted
  // text, so the shipped document needs a real text layer and not just an image of the page.
  std::string text = test::run_command("pdftotext -enc UTF-8 " + test::shell_quote(shipped.string()) + " -");
  for (const char* part :
       {"Sehr geehrte Frau Mustermann", "Heidestraße 17", "IBAN DE83 9876 5432 0532 0137 77", "frei erfunden"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace tw
