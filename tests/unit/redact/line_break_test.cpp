// A value read across a line end (street at the end of one line, town at the start of
// the next) is named by one box over both lines; the export removes the value's words
// only, and every other word of both lines stays readable.
#include <gtest/gtest.h>

#include <filesystem>

#include "redact/line_boxes.hpp"
#include "redact/redact_pdf.hpp"
#include "redact_helpers.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace tw::test;

PageSpec wrapped_address_letter() {
  PageSpec p;
  p.lines = {{72, 700, 12,
              "Hiermit bevollm\xe4"
              "chtige ich, Anna Beispiel, wohnhaft Domplatz 3,"},
             {72, 686, 12, "93047 Regensburg, mich in der Sache zu vertreten."},
             {72, 650, 12,
              "Mit freundlichen Gr\xfc\xdf"
              "en"}};
  return p;
}

bool is_address_word(const std::string& w) {
  return w == "Domplatz" || w == "3," || w == "93047" || w == "Regensburg,";
}

TEST(LineBreakAddress, OnlyTheValueIsRemovedFromBothLines) {
  for (const bool anonymize : {false, true}) {
    SCOPED_TRACE(anonymize ? "anonymise" : "black");
    TempDir dir;
    const std::string bytes = make_pdf({wrapped_address_letter()});
    const fs::path in = dir / "zeilenumbruch_adresse.pdf", out = dir / "zeilenumbruch_adresse_redigiert.pdf";
    write_file(in, bytes);
    Rect box = words_box(bytes, 0, is_address_word, 0.0f);
    box.sensitivity_type = "address";
    box.detected_text = "Domplatz 3,\n93047 Regensburg";
    auto r = redact_pdf(RedactRequest(in.string(), out.string(), {{1, {box}}}, {}, anonymize));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->output_usable) << r->verification.error.value_or("");
    EXPECT_EQ(r->total_redactions, 1u);  // the user's one box, however it was split
    const std::string text = pdftotext(out);
    for (const char* gone : {"Domplatz", "93047", "Regensburg"}) EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    for (const char* kept : {"Hiermit", "Anna Beispiel, wohnhaft", "mich in der Sache zu vertreten.", "freundlichen"})
      EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    if (anonymize) {
      // One value, one replacement: the token stands once, not on each line of the value.
      const size_t first = text.find("[ADRESSE");
      ASSERT_NE(first, std::string::npos) << text;
      EXPECT_EQ(text.find("[ADRESSE", first + 1), std::string::npos) << text;
    }
  }
}

TEST(LineBreakAddress, BoxesThatLoseNoOtherWordStayAsDrawn) {
  const std::string bytes = make_pdf({wrapped_address_letter()});
  auto doc = pdf::pdf_document_from_bytes(bytes);
  ASSERT_TRUE(doc);
  auto page = pdf::load_page(*doc, 0);
  ASSERT_TRUE(page);
  auto tp = pdf::new_text_page(*page);
  ASSERT_TRUE(tp);
  const auto words = pdf::text_page_words(*tp);
  Rect address = words_box(bytes, 0, is_address_word, 0.0f);

  struct Case {
    const char* name;
    std::optional<std::string> text;
    size_t boxes;
  } cases[] = {
      {"value over the line end", "Domplatz 3, 93047 Regensburg", 2},
      {"no text: a drawn box", std::nullopt, 1},
      {"text not among the words", "Bahnhofstr. 1", 1},
      {"value on one line of a taller box", "Domplatz 3,", 1},
  };
  for (const auto& c : cases) {
    Rect box = address;
    box.detected_text = c.text;
    EXPECT_EQ(split_at_line_ends(box, words).size(), c.boxes) << c.name;
  }
  // Exactly the value's words: nothing else is lost, the box stays.
  Rect own = words_box(
      bytes, 0, [](const std::string& w) { return w == "Gr\u00fc\u00dfen" || w == "freundlichen"; }, 0.0f);
  own.detected_text = "freundlichen Gr\u00fc\u00dfen";
  EXPECT_EQ(split_at_line_ends(own, words).size(), 1u);
}

}  // namespace
}  // namespace tw
