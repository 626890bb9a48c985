// A scanned letter through the headless command tool with the shipped OCR models: parse
// reads the image-only pages (line engine and PP-OCR), detection proposes the IBAN and the holder's name on them,
// and the export removes both, proven through the pixels and by independent tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/json.hpp"
#include "base/text.hpp"
#include "fixtures/ocr/scan_pdf.hpp"
#include "support/model_store.hpp"
#include "support/test_support.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace tw::test;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(ScanRedaction, LetterScanIsReadProposedAndRedacted) {
  TempDir dir, data, no_models;
  // No downloaded models: the tool finds the shipped ones beside itself.
  ScopedEnv models("VX_MODELS_DIR", no_models.path().string());
  const ocr::Image upright = fixture::render_grey(fixture::make_pdf({fixture::german_letter()}), 300);
  const fs::path scan = dir / "scan.pdf";
  write_file(scan, fixture::scan_pdf({upright, ocr::rotate_quarter_turns(upright, 180),
                                      ocr::to_grey(ocr::rotate_by_degrees(upright, 3.0f))},
                                     300));

  // The line engine alone reads the letter nearly without error.
  json::Value lines;
  {
    ScopedEnv engine("VX_OCR_ENGINE", "tesseract");
    lines = invoke_ok(data.path(), "parse_pdf", {{"path", scan.string()}});
  }
  ASSERT_TRUE(lines.contains("pages")) << json::dump(lines);
  const std::string reference = fixture::german_letter_text();
  for (const auto& page : lines["pages"])
    EXPECT_LT(fixture::char_error_rate(reference, page["text"].get<std::string>()), 0.03) << json::dump(page["text"]);

  // The default "auto" runs the PP-OCR pipeline as well (its models and the runtime ship
  // beside the tool); where the line engine read the ink, PP-OCR's second reading of it
  // is left out, so the page text is the line engine's.
  json::Value parsed = invoke_ok(data.path(), "parse_pdf", {{"path", scan.string()}});
  ASSERT_TRUE(parsed.contains("pages")) << json::dump(parsed);
  EXPECT_EQ(json::dump(parsed["ocrPages"]), "[1,2,3]");
  for (size_t i = 0; i < 3; ++i) {
    const std::string both = parsed["pages"][i]["text"].get<std::string>();
    const std::string line_only = lines["pages"][i]["text"].get<std::string>();
    EXPECT_EQ(both.rfind(text::trim_white_space(line_only), 0), 0u) << both;
    EXPECT_LT(fixture::char_error_rate(reference, both), 0.03) << both;
  }

  json::Value detected = invoke_ok(data.path(), "detect", {{"parsed", parsed}, {"options", {{"regexOnly", true}}}});
  ASSERT_TRUE(detected.contains("suggestions")) << json::dump(detected);
  std::map<uint64_t, json::Value> rects;
  std::map<uint64_t, std::set<std::string>> found;  // page → proposed texts
  for (const auto& s : detected["suggestions"]) {
    const uint64_t page = s["pageNumber"].get<uint64_t>();
    found[page].insert(s["detectedText"].get<std::string>());
    rects[page].push_back({{"x", s["bboxX"]},
                           {"y", s["bboxY"]},
                           {"width", s["bboxWidth"]},
                           {"height", s["bboxHeight"]},
                           {"sensitivityType", s["sensitivityType"]}});
  }
  // One place, one proposal: no two suggestions of a page overlap.
  for (auto& [page, list] : rects) {
    for (size_t a = 0; a < list.size(); ++a)
      for (size_t b = a + 1; b < list.size(); ++b) {
        auto edge = [](const json::Value& r, const char* k) { return r[k].get<double>(); };
        const double w = std::min(edge(list[a], "x") + edge(list[a], "width"), edge(list[b], "x") + edge(list[b], "width")) -
                         std::max(edge(list[a], "x"), edge(list[b], "x"));
        const double h = std::min(edge(list[a], "y") + edge(list[a], "height"), edge(list[b], "y") + edge(list[b], "height")) -
                         std::max(edge(list[a], "y"), edge(list[b], "y"));
        EXPECT_FALSE(w > 0.5 && h > 0.5) << "page " << page << ": " << json::dump(list[a]) << " " << json::dump(list[b]);
      }
  }
  for (uint64_t page : {1u, 2u, 3u}) {
    SCOPED_TRACE(page);
    auto has = [&](const std::string& needle) {
      return std::any_of(found[page].begin(), found[page].end(),
                         [&](const std::string& t) { return t.find(needle) != std::string::npos; });
    };
    EXPECT_TRUE(has("DE89 3704 0044 0532 0130 00")) << json::dump(detected["suggestions"]);
    EXPECT_TRUE(has("Mustermann")) << json::dump(detected["suggestions"]);
  }

  json::Value pages = json::Value::array();
  for (auto& [number, list] : rects) pages.push_back({{"pageNumber", number}, {"rects", std::move(list)}});
  const fs::path out = dir / "scan-geschwärzt.pdf";
  json::Value result = invoke_ok(data.path(), "redact",
                                 {{"inPath", scan.string()},
                                  {"outPath", out.string()},
                                  {"pages", pages},
                                  {"ocrPages", parsed["ocrPages"]},
                                  {"anonymize", false},
                                  {"resiscan", false}});
  EXPECT_EQ(result["outputUsable"], true) << json::dump(result);
  EXPECT_EQ(result["verification"]["passed"], true) << json::dump(result);
  ASSERT_TRUE(fs::exists(out));

  // No trace in a text extraction, nor in an independent OCR of the output's pixels;
  // the words no proposal covered are still legible there.
  const std::string text = run_command("pdftotext " + quoted(out) + " - 2>/dev/null");
  EXPECT_EQ(text.find("DE89"), std::string::npos) << text;
  EXPECT_EQ(text.find("Mustermann"), std::string::npos) << text;
  run_command("pdftoppm -r 150 -gray -f 1 -l 2 " + quoted(out) + " " + quoted(dir / "out") + " 2>/dev/null");
  for (const char* page : {"out-1.pgm", "out-2.pgm"}) {
    SCOPED_TRACE(page);
    const fs::path image = dir / page;
    ASSERT_TRUE(fs::exists(image));
    // Page segmentation with orientation detection, so the upside-down page is read too.
    const std::string ocr =
        run_command("OMP_THREAD_LIMIT=1 tesseract " + quoted(image) + " - -l deu --psm 1 2>/dev/null");
    EXPECT_NE(ocr.find("Sehr geehrte Damen und Herren"), std::string::npos) << ocr;
    for (const char* gone : {"DE89", "3704 0044", "0130 00", "Name: Erika", "Heidestra"})
      EXPECT_EQ(ocr.find(gone), std::string::npos) << gone << "\n" << ocr;
  }
}

// A printed and scanned power of attorney, exported as the window does it by default:
// every proposal accepted with its value, no rasterising. The re-scan of the output reads
// the black boxes as well; what it reads at a box's edge is no left-over value, so the
// export succeeds in one go, and an independent OCR of the output finds none of the
// values while the word after the surname stays whole.
TEST(ScanRedaction, AScannedLetterExportsInOneGo) {
  TempDir dir, data, no_models;
  ScopedEnv models("VX_MODELS_DIR", no_models.path().string());
  const fs::path scan = dir / "vollmacht.pdf";
  write_file(scan, fixture::scanned_vollmacht());
  json::Value parsed = invoke_ok(data.path(), "parse_pdf", {{"path", scan.string()}});
  ASSERT_EQ(json::dump(parsed["ocrPages"]), "[1]") << json::dump(parsed);
  json::Value detected = invoke_ok(data.path(), "detect", {{"parsed", parsed}, {"options", {{"regexOnly", true}}}});
  json::Value rects = json::Value::array();
  std::vector<std::string> values;
  for (const auto& s : detected["suggestions"]) {
    values.push_back(s["detectedText"].get<std::string>());
    rects.push_back({{"x", s["bboxX"]},
                     {"y", s["bboxY"]},
                     {"width", s["bboxWidth"]},
                     {"height", s["bboxHeight"]},
                     {"sensitivityType", s["sensitivityType"]},
                     {"detectedText", s["detectedText"]}});
  }
  ASSERT_TRUE(std::any_of(values.begin(), values.end(),
                          [](const std::string& v) { return v.find("\u00d6zdemir") != std::string::npos; }))
      << json::dump(detected["suggestions"]);

  const fs::path out = dir / "vollmacht_geschwaerzt.pdf";
  json::Value result = invoke_ok(data.path(), "redact",
                                 {{"inPath", scan.string()},
                                  {"outPath", out.string()},
                                  {"pages", json::Value::array({{{"pageNumber", 1}, {"rects", rects}}})},
                                  {"ocrPages", parsed["ocrPages"]},
                                  {"anonymize", false},
                                  {"resiscan", false}});
  EXPECT_EQ(result["outputUsable"], true) << json::dump(result);
  EXPECT_EQ(result["remainingPii"], 0) << json::dump(result);
  ASSERT_TRUE(fs::exists(out));

  // An independent OCR of the output finds no value, nor a word of one that the letter
  // does not hold elsewhere ("Köln" of the address stands in the date line as well).
  std::string elsewhere = parsed["pages"][0]["text"].get<std::string>();
  for (const auto& v : values)
    for (size_t at = elsewhere.find(v); at != std::string::npos; at = elsewhere.find(v)) elsewhere.erase(at, v.size());
  run_command("pdftoppm -r 300 -gray " + quoted(out) + " " + quoted(dir / "out") + " 2>/dev/null");
  const std::string ocr =
      run_command("OMP_THREAD_LIMIT=1 tesseract " + quoted(dir / "out-1.pgm") + " - -l deu 2>/dev/null");
  EXPECT_NE(ocr.find("Mit freundlichen"), std::string::npos) << ocr;
  for (const auto& v : values) {
    EXPECT_EQ(ocr.find(v), std::string::npos) << v << "\n" << ocr;
    for (auto word : text::split_white_space(v)) {
      if (text::scalar_count(word) < 3 || elsewhere.find(word) != std::string::npos) continue;
      EXPECT_EQ(ocr.find(std::string(word)), std::string::npos) << word << "\n" << ocr;
    }
  }

  // The box stops short of the next word: every pixel of "wird" is as it was scanned.
  const ocr::Image before = fixture::render_grey(fixture::scanned_vollmacht(), 300);
  const ocr::Image after = fixture::render_grey(read_file(out), 300);
  ASSERT_EQ(before.width, after.width);
  const json::Value* next = nullptr;
  for (const auto& item : parsed["pages"][0]["items"])
    if (item["text"] == "wird") next = &item;
  ASSERT_NE(next, nullptr) << json::dump(parsed["pages"][0]["items"]);
  auto px = [](const json::Value& item, const char* key) { return static_cast<uint32_t>(item[key].get<double>() * 300 / 72); };
  const uint32_t x0 = px(*next, "x"), y0 = px(*next, "y");
  const uint32_t x1 = x0 + px(*next, "width"), y1 = y0 + px(*next, "height");
  uint32_t changed = 0;
  for (uint32_t y = y0; y < y1 && y < after.height; ++y)
    for (uint32_t x = x0; x < x1 && x < after.width; ++x) changed += *before.at(x, y) != *after.at(x, y);
  EXPECT_EQ(changed, 0u) << "pixels of \"wird\" changed";
}

// A line-engine model changed after signing: every engine setting answers the model
// gate's refusal as the page's error, never a reading by the other engine.
TEST(ScanRedaction, ATamperedLineEngineModelIsThePagesError) {
  TempDir t;
  ModelStore store(t / "models");
  const fs::path tessdata = "/usr/share/tesseract-ocr/5/tessdata";
  store.copy("ocr/text-detection.traineddata", tessdata / "osd.traineddata");
  store.copy("ocr/text-recognition.traineddata", tessdata / "deu.traineddata");
  store.sign();
  std::string model = read_file(store / "ocr/text-recognition.traineddata");
  model[model.size() / 2] = static_cast<char>(model[model.size() / 2] ^ 0x01);
  store.put_unlisted("ocr/text-recognition.traineddata", model);

  const fs::path scan = t / "scan.pdf";
  write_file(scan, fixture::scan_pdf({fixture::render_grey(fixture::make_pdf({fixture::german_letter()}), 100)}, 100));
  json::Value line = json::Value::object();
  line["cmd"] = "parse_pdf";
  line["args"] = {{"path", scan.string()}};
  for (const char* engine : {"auto", "tesseract", "paddle"}) {
    SCOPED_TRACE(engine);
    auto replies = invoke_with_test_key(t / "data", {json::dump(line)}, std::string("VX_OCR_ENGINE=") + engine + " ");
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_TRUE(replies[0].contains("error")) << replies[0].dump();
    const std::string message = replies[0]["error"]["message"].get<std::string>();
    EXPECT_NE(message.find("§203-Integritätsprüfung fehlgeschlagen für ocr/text-recognition"), std::string::npos)
        << message;
  }
}

}  // namespace
}  // namespace tw
