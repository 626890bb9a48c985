// The redact command through the headless command tool, as the front end calls it.
#include <gtest/gtest.h>

#include <regex>

#include "base/json.hpp"
#include "redact_helpers.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace tw::test;

// Every box gets the type "iban" whatever it covers, and it carries no "detectedText", so a
// request built from it gives a place and a type but not the value that stood there.
std::string rect_json(const Rect& r) {
  json::Writer w;
  w.begin_object().key("x").f32(r.x).key("y").f32(r.y).key("width").f32(r.width).key("height").f32(r.height);
  w.key("sensitivityType").string("iban").end_object();
  return w.take();
}

// `pages` and `extra` are spliced in as raw JSON, while the paths go through `json::quote`.
// `pages` must therefore be a complete array, and `extra` must be empty or begin with a comma,
// since it follows the last member of "args".
std::string redact_line(const fs::path& in, const fs::path& out, const std::string& pages, const std::string& extra) {
  return R"({"cmd":"redact","id":1,"args":{"inPath":)" + json::quote(in.string()) + R"(,"outPath":)" +
         json::quote(out.string()) + R"(,"pages":)" + pages + R"(,"ocrPages":[],"anonymize":false,"resiscan":false)" +
         extra + "}}";
}

// The top-level keys of a JSON object text, in order.
std::vector<std::string> top_keys(const std::string& object_text) {
  // `skip_value` steps over each value whole, so keys of nested objects are not collected and the
  // reader stands at the next key of the same object. Keys come back in the order of the text,
  // which lets callers compare order as well as presence.
  std::vector<std::string> keys;
  json::Reader r(object_text, json::Mode::Text);
  r.begin_object("an object");
  std::string key;
  while (r.next_key(key)) {
    keys.push_back(key);
    r.skip_value();
  }
  return keys;
}

// Sends the style "Grey" and checks the answer's layout first, then the file: the boxed IBAN must
// leave the text layer while its neighbour "Kontoinhaber" stays readable.
TEST(RedactCommand, GreyFallsBackToBlackAndTheAnswerKeepsItsOrder) {
  TempDir dir, data;
  const std::string bytes = make_pdf({letter_page()});
  write_file(dir / "in.pdf", bytes);
  const Rect box = words_box(bytes, 0, is_iban_part);
  const std::string pages = R"([{"pageNumber":1,"rects":[)" + rect_json(box) + "]}]";
  auto lines = run_invoke(data.path(), {redact_line(dir / "in.pdf", dir / "out.pdf", pages, R"(,"redactionStyle":"Grey")")});

  std::string answer;
  for (const auto& l : lines) {
    ASSERT_TRUE(json::parse(l)) << l;
    // The answer as written, not re-ordered by a parser.
    auto at = l.find("\"ok\":");
    ASSERT_NE(at, std::string::npos) << l;
    // Cuts the value of "ok" out of the envelope: 5 is the length of `"ok":`, and 6 is that plus
    // the closing brace. For `{"id":1,"ok":{}}`, `at` is 8 and the size 16, so 2 characters from
    // index 13 give `{}`. This holds as long as "ok" is the last member and nothing follows the
    // brace.
    answer = l.substr(at + 5, l.size() - at - 6);
  }
  ASSERT_FALSE(answer.empty());
  // Compared as whole lists, so a key that is added, dropped or moved fails the test.
  EXPECT_EQ(top_keys(answer),
            (std::vector<std::string>{"outPath", "outputUsable", "totalRedactions", "pagesAffected", "verification",
                                      "remainingPii", "anonymizeMapping", "blackoutFallback", "keptValues",
                                      "residualPages", "residualTexts"}));
  auto v = json::parse(answer);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["outputUsable"], true);
  EXPECT_EQ(top_keys((*v)["verification"].dump()),
            (std::vector<std::string>{"passed", "textLayerOnly", "details", "error"}));

  const std::string text = pdftotext(dir / "out.pdf");
  EXPECT_EQ(text.find("DE89"), std::string::npos);
  EXPECT_NE(text.find("Kontoinhaber"), std::string::npos);
  EXPECT_TRUE(qpdf_check(dir / "out.pdf"));
  // "Grey" is black: the box is dark.
  EXPECT_LT(box_stats(render_file_page(dir / "out.pdf", 0, 2.0f), box, 2.0f, 1.0f).max, 10.0);
}

// The second page is turned and has no box, which shows that the image-only export also converts
// pages without redactions.
TEST(RedactCommand, ImageOnlyExportLeavesOnlyPictures) {
  TempDir dir, data;
  PageSpec turned = letter_page();
  turned.rotate = 90;
  const std::string bytes = make_pdf({letter_page(), turned});
  write_file(dir / "in.pdf", bytes);
  const std::string pages =
      R"([{"pageNumber":1,"rects":[)" + rect_json(words_box(bytes, 0, is_iban_part)) + "]}]";
  std::string line = redact_line(dir / "in.pdf", dir / "out.pdf", pages, "");
  // 16 is the length of `"resiscan":false`. The text must match what `redact_line` writes exactly,
  // or `find` returns npos and `replace` throws.
  line.replace(line.find(R"("resiscan":false)"), 16, R"("resiscan":true)");
  auto lines = run_invoke(data.path(), {line});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("outputUsable":true)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("reason":"no_text_layer_and_pixel_verified")"), std::string::npos) << lines[0];
  // `pdffonts` prints two header lines before its list, so counting from the third line gives 0
  // when the file holds no font.
  EXPECT_EQ(run_command("pdffonts " + shell_quote(dir / "out.pdf") + " | tail -n +3 | wc -l"), "0\n");
  const std::string text = pdftotext(dir / "out.pdf");
  // Blanks, line feeds and form feeds are allowed because `pdftotext` ends each page with a form
  // feed even when the page has no text.
  EXPECT_EQ(text.find_first_not_of(" \n\f"), std::string::npos) << text;
  const std::string info = run_command("pdfinfo -f 1 -l 2 " + shell_quote(dir / "out.pdf"));
  // The turn is baked into the picture: the page is as wide as the input page was high, and its
  // own rotation is 0.
  EXPECT_NE(info.find("Page    2 size:  842 x 595 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    2 rot:   0"), std::string::npos) << info;
  EXPECT_TRUE(qpdf_check(dir / "out.pdf"));
}

TEST(RedactCommand, ArgumentErrorsFailBeforeAnyWork) {
  TempDir dir, data;
  write_file(dir / "in.pdf", make_pdf({letter_page()}));
  // The page entry lacks "rects". The error must name both the argument and the missing field, and
  // no output file may appear.
  auto lines = run_invoke(data.path(), {redact_line(dir / "in.pdf", dir / "out.pdf", R"([{"pageNumber":1}])", "")});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"error\":\"invalid args `pages` for command `redact`"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("missing field `rects`"), std::string::npos) << lines[0];
  EXPECT_FALSE(fs::exists(dir / "out.pdf"));

  // The output aimed at the input is refused with a German message; the input stays.
  const std::string before = read_file(dir / "in.pdf");
  // An empty page list is valid, so the request gets past argument parsing and the refusal comes
  // from the equal paths. Comparing the bytes before and after shows that the input was not
  // written to.
  auto same = run_invoke(data.path(), {redact_line(dir / "in.pdf", dir / "in.pdf", "[]", "")});
  ASSERT_EQ(same.size(), 1u);
  EXPECT_NE(same[0].find("Die Ausgabedatei darf nicht die Eingabedatei sein"), std::string::npos) << same[1];
  EXPECT_EQ(read_file(dir / "in.pdf"), before);
}

}  // namespace
}  // namespace tw
