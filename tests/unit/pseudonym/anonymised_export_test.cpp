// Anonymised exports within a case, end to end through the redact command: the token
// stands in the box, and a second document of the same case reuses it.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

// Writes a page description for mutool, turns it into a one-page PDF and returns the path of that
// PDF. The name goes unescaped into a PDF string, so it must not hold parentheses or backslashes.
std::string make_letter(const TempDir& dir, const std::string& name, const std::string& person) {
  write_file(dir / (name + ".txt"), "%%MediaBox 0 0 595 842\n%%Font F1 Helvetica\nBT /F1 12 Tf 72 760 Td (Sehr geehrter Herr " + person +
                                        ",) Tj ET\nBT /F1 12 Tf 72 700 Td (mit freundlichen Gruessen) Tj ET\n");
  int status = 0;
  run_command("mutool create -o '" + (dir / (name + ".pdf")).string() + "' '" + (dir / (name + ".txt")).string() +
                  "' 2>&1",
              &status);
  EXPECT_EQ(status, 0);
  return (dir / (name + ".pdf")).string();
}

// The box over the person's name: page space, y downwards (baseline at 842 - 760).
std::string name_box(const std::string& person) {
  // The box runs from y 70 to 86 and so spans the baseline at 82. The name is put into the JSON as
  // it stands and must not need escaping.
  return R"({"x":190,"y":70,"width":140,"height":16,"sensitivityType":"name","detectedText":")" + person + R"("})";
}

json::Value reply(const std::string& line) {
  auto v = json::parse(line);
  EXPECT_TRUE(v) << line;
  // A line that does not parse is recorded as a failure and gives an empty value, so the caller
  // has something to go on with.
  return v ? *v : json::Value();
}

TEST(AnonymisedExport, CaseKeepsItsTokenAcrossDocuments) {
  TempDir dir;
  // Both runs below use this one data directory, which is how the second run finds the case
  // created by the first.
  TempDir data;
  const auto first = make_letter(dir, "a", "Mustermann");
  const auto second = make_letter(dir, "b", "Mustermann");

  // The case needs a run of its own, because its id is known only from the reply and has to be
  // written into the later commands. The id of the created folder serves as the caseId.
  auto setup = run_invoke(data.path(), {R"({"cmd":"set_current_user","args":{"userId":"u1"}})",
                                        R"({"cmd":"create_folder","args":{"name":"Akte Mustermann"}})"});
  ASSERT_EQ(setup.size(), 2u);
  const std::string case_id = reply(setup[1])["ok"]["id"].get<std::string>();

  auto redact = [&](const std::string& in, const std::string& out) {
    return R"({"cmd":"redact","args":{"inPath":")" + in + R"(","outPath":")" + out +
           R"(","pages":[{"pageNumber":1,"rects":[)" + name_box("Mustermann") +
           R"(]}],"ocrPages":[],"anonymize":true,"resiscan":false,"keptValues":[],"caseId":")" + case_id + R"("}})";
  };
  // The order matters: the second document can reuse a token only after the first has been
  // redacted, and the entries are listed last so that they reflect both. Replies are read by
  // command position, so 1 and 2 are the two exports and 3 is the list.
  auto out = run_invoke(data.path(), {R"({"cmd":"set_current_user","args":{"userId":"u1"}})",
                                      redact(first, (dir / "a_out.pdf").string()),
                                      redact(second, (dir / "b_out.pdf").string()),
                                      R"({"cmd":"case_pseudonym_entries","args":{"caseId":")" + case_id + R"("}})"});
  ASSERT_EQ(out.size(), 4u);
  for (int i : {1, 2}) {
    auto r = reply(out[i]);
    ASSERT_TRUE(r.contains("ok")) << out[i];
    EXPECT_EQ(r["ok"]["outputUsable"], true) << out[i];
    EXPECT_EQ(r["ok"]["anonymizeMapping"][0]["token"], "[NAME_1]") << out[i];
  }
  for (const char* f : {"a_out.pdf", "b_out.pdf"}) {
    // Reads the written file with a separate tool instead of relying on the command's reply. The
    // name must be gone from the text layer, not just covered.
    std::string text = run_command("pdftotext '" + (dir / f).string() + "' -");
    EXPECT_NE(text.find("[NAME_1]"), std::string::npos) << text;
    EXPECT_EQ(text.find("Mustermann"), std::string::npos) << text;
  }
  auto entries = reply(out[3]);
  ASSERT_TRUE(entries.contains("ok")) << out[3];
  // Numbering each document afresh would also give [NAME_1] twice, so this count adds the check
  // that the case stores the value once.
  ASSERT_EQ(entries["ok"].size(), 1u) << out[3];
}


// A find-bar box of type "other" accepted over the name box of the same surname: one
// token, drawn once, under the name's label.
TEST(AnonymisedExport, OverlappingBoxesOfOneValueGetOneToken) {
  TempDir dir;
  TempDir data;
  const auto in = make_letter(dir, "c", "Mustermann");
  // This box spans x 250 to 320 and y 71 to 85, wholly inside the name box (190 to 330, 70 to 86).
  // Its text differs from that box's in case and lacks the "Herr".
  const std::string other = R"({"x":250,"y":71,"width":70,"height":14,"sensitivityType":"other","detectedText":"mustermann"})";
  const std::string elsewhere =
      R"({"x":72,"y":130,"width":100,"height":14,"sensitivityType":"other","detectedText":"Gruessen"})";
  // The "other" box is sent before the name box, so the expected label cannot come from taking the
  // first box in the list. No caseId is given, so this export stands outside any case.
  auto out = run_invoke(data.path(), {R"({"cmd":"redact","args":{"inPath":")" + in + R"(","outPath":")" +
                                          (dir / "c_out.pdf").string() + R"(","pages":[{"pageNumber":1,"rects":[)" +
                                          other + "," + name_box("Herr Mustermann") + "," + elsewhere +
                                          R"(]}],"ocrPages":[],"anonymize":true,"resiscan":false,"keptValues":[]}})"});
  ASSERT_EQ(out.size(), 1u);
  auto r = reply(out[0]);
  ASSERT_TRUE(r.contains("ok")) << out[0];
  const auto& mapping = r["ok"]["anonymizeMapping"];
  // Three boxes give two mappings: the overlapping pair shares one, which keeps the longer text as
  // its original.
  ASSERT_EQ(mapping.size(), 2u) << out[0];
  EXPECT_EQ(mapping[0]["token"], "[NAME_1]") << out[0];
  EXPECT_EQ(mapping[0]["original"], "Herr Mustermann") << out[0];
  // Numbers run per label, so the first value of type "other" gets 1 although a name came before
  // it.
  EXPECT_EQ(mapping[1]["token"], "[ANGABE_1]") << out[0];
  std::string text = run_command("pdftotext '" + (dir / "c_out.pdf").string() + "' -");
  const size_t first = text.find("[NAME_1]");
  ASSERT_NE(first, std::string::npos) << text;
  // The search starts one character after the first hit, so it finds only a second drawing of the
  // token.
  EXPECT_EQ(text.find("[NAME_1]", first + 1), std::string::npos) << text;
  EXPECT_EQ(text.find("Mustermann"), std::string::npos) << text;
}

}  // namespace
}  // namespace tw::test
