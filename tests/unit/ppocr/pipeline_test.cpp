// The whole PP-OCR page pipeline with the installed PP-OCRv4 models on rendered pages:
// lines found with boxes over the glyphs, an upside-down page turned, blank pages, and
// the refusals for wrong model files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "fixtures/parse/text_pdf.hpp"
#include "models/generation.hpp"
#include "models/onnx_runtime.hpp"
#include "models/paths.hpp"
#include "ocr/cascade.hpp"
#include "ocr/ppocr/ppocr.hpp"
#include "support/model_store.hpp"
#include "support/test_support.hpp"

namespace tw::ocr::ppocr {
namespace {

namespace fs = std::filesystem;
using tw::test::ModelStore;
using tw::test::TempDir;

const fs::path kModels = TW_PPOCR_PREFIX;

// The page rendered by an independent renderer (mutool) at `dpi`, as RGB.
RgbImage render(const TempDir& dir, const std::string& pdf, int dpi) {
  tw::test::write_file(dir / "page.pdf", pdf);
  int status = 0;
  tw::test::run_command("mutool draw -q -r " + std::to_string(dpi) + " -c rgb -o '" + (dir / "page.ppm").string() +
                            "' '" + (dir / "page.pdf").string() + "' 1",
                        &status);
  EXPECT_EQ(status, 0);
  const std::string ppm = tw::test::read_file(dir / "page.ppm");
  // "P6\n<w> <h>\n255\n" then the samples.
  unsigned w = 0, h = 0, max = 0;
  int header = 0;
  EXPECT_EQ(std::sscanf(ppm.c_str(), "P6 %u %u %u%n", &w, &h, &max, &header), 3);
  RgbImage img(w, h);
  const size_t start = static_cast<size_t>(header) + 1;
  EXPECT_EQ(ppm.size(), start + img.pixels.size());
  std::copy_n(ppm.begin() + static_cast<ptrdiff_t>(start), img.pixels.size(), img.pixels.begin());
  return img;
}

std::string only(const std::string& s, bool (*keep)(char)) {
  std::string out;
  for (char c : s)
    if (keep(c)) out.push_back(c);
  return out;
}
bool not_blank(char c) { return c != ' '; }

// The recogniser reads Helvetica's I and o now and then as l and 0: at most two
// characters may differ.
testing::AssertionResult reads_as(const std::string& read, const std::string& expected) {
  const std::string a = only(read, not_blank), b = only(expected, not_blank);
  size_t diff = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) diff += a[i] != b[i];
  if (diff > 2) return testing::AssertionFailure() << "\"" << read << "\"";
  return testing::AssertionSuccess();
}

// A store with the installed models and runtime; a fresh model generation so that no
// session pair of an earlier store is reused.
struct Store {
  TempDir dir;
  ModelStore store{dir / "models"};
  Store(bool det = true, bool rec = true) {
    store.copy(std::string(models::kOnnxRuntimeLibrary), tw::test::onnx_runtime_library());
    if (det) store.copy("paddle/det.onnx", kModels / "det.onnx");
    if (rec) store.copy("paddle/rec.onnx", kModels / "rec.onnx");
    store.sign();
    models::raise_model_generation();
  }
};

class PaddlePipeline : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(kModels / "det.onnx")) GTEST_SKIP() << "PP-OCR models not installed";
  }
  TempDir work;
};

const std::vector<std::string> kLines{"Invoice 2024-0815", "Total 1234.56 EUR", "Phone 030 1234567",
                                      "Account 5001 0517 5407"};

std::string sample_pdf() {
  fixture::PageSpec p;
  float y = 760;
  for (const auto& l : kLines) {
    p.lines.push_back({72, y, 16, l});
    y -= 40;
  }
  return fixture::make_pdf({p});
}

TEST_F(PaddlePipeline, ReadsTheLinesOfAScannedPageWithBoxesOverTheGlyphs) {
  Store s;
  const RgbImage page = render(work, sample_pdf(), 300);
  ASSERT_EQ(page.width, 2480u);
  auto r = paddle_ocr_page(page, 3, 72.0f / 300.0f);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->items.size(), kLines.size());
  EXPECT_EQ(r->stats.kept, kLines.size());
  EXPECT_EQ(r->stats.rotation, 0);
  EXPECT_GT(r->stats.min_confidence, 0.8f);
  for (size_t i = 0; i < kLines.size(); ++i) {
    const TextItem& it = r->items[i];
    EXPECT_TRUE(reads_as(it.text, kLines[i]));
    EXPECT_EQ(it.page_number, 3u);
    // Baseline at 760 − 40 i in PDF space: 82 + 40 i points from the top; the box holds
    // the 16-point line from its ascenders to the baseline.
    const float baseline = 82.0f + 40.0f * static_cast<float>(i);
    EXPECT_LT(it.y, baseline - 10.0f) << it.text;
    EXPECT_GT(it.y + it.height, baseline) << it.text;
    EXPECT_LT(it.height, 30.0f) << it.text;
    EXPECT_NEAR(it.x, 72.0f, 6.0f) << it.text;
  }
  // The dark pixels of the page lie in the boxes, give or take the rounding of the 144-dpi
  // working image (3 pixels at 300 dpi); a glyph corner may stick out of a tight box.
  size_t dark = 0, outside = 0;
  for (uint32_t y = 0; y < page.height; ++y)
    for (uint32_t x = 0; x < page.width; ++x) {
      if (page.at(x, y)[0] > 100) continue;
      ++dark;
      const bool in = std::any_of(r->lines.begin(), r->lines.end(), [&](const PaddleLine& l) {
        return x + 3 >= l.x && x <= l.x + l.width + 3 && y + 3 >= l.y && y <= l.y + l.height + 3;
      });
      if (!in) ++outside;
    }
  EXPECT_GT(dark, 1000u);
  EXPECT_LT(outside * 1000, dark) << outside << " of " << dark;
  for (const PaddleLine& l : r->lines) {
    size_t ink = 0;
    for (auto y = static_cast<uint32_t>(l.y); y < l.y + l.height; ++y)
      for (auto x = static_cast<uint32_t>(l.x); x < l.x + l.width; ++x) ink += page.at(x, y)[0] <= 100;
    EXPECT_GT(ink * 10, static_cast<size_t>(l.width * l.height)) << l.text << ": a box over blank paper";
  }
}

TEST_F(PaddlePipeline, UpsideDownPageIsTurnedAndItsBoxesMappedBack) {
  Store s;
  const RgbImage page = render(work, sample_pdf(), 144);
  const float pt = 0.5f;
  // Through the cascade's rotation retry with this pipeline as its PP-OCR engine, as a
  // scanned page meets it.
  const PpOcrEngine engine = installed_pp_ocr_engine();
  const auto retry = [&](const RgbImage& img) {
    Image image{img.width, img.height, 3, img.pixels};
    return paddle_page_with_rotation_retry(engine, image, 1, pt);
  };
  auto upright = retry(page);
  ASSERT_TRUE(upright) << upright.error().message();
  ASSERT_EQ(upright->items.size(), kLines.size());

  // Read upside down, the boxes lie where the lines are on the upside-down page: the
  // last line first, each box where the upright one lands after half a turn.
  auto turned = retry(rotate_clockwise(page, 180));
  ASSERT_TRUE(turned) << turned.error().message();
  EXPECT_EQ(turned->stats.rotation, 180);
  ASSERT_EQ(turned->items.size(), kLines.size());
  const float wp = pt * static_cast<float>(page.width) - 1.0f, hp = pt * static_cast<float>(page.height) - 1.0f;
  for (size_t i = 0; i < kLines.size(); ++i) {
    const TextItem& t = turned->items[kLines.size() - 1 - i];
    const TextItem& u = upright->items[i];
    EXPECT_TRUE(reads_as(t.text, kLines[i]));
    EXPECT_NEAR(t.x, wp - (u.x + u.width), 2.0f) << t.text;
    EXPECT_NEAR(t.y, hp - (u.y + u.height), 2.0f) << t.text;
    EXPECT_NEAR(t.width, u.width, 2.0f) << t.text;
    EXPECT_NEAR(t.height, u.height, 2.0f) << t.text;
  }

  tw::test::ScopedEnv off("VX_OCR_ROTATION_RETRY", " OFF ");
  auto stays = retry(rotate_clockwise(page, 180));
  ASSERT_TRUE(stays);
  EXPECT_TRUE(stays->items.empty());
}

TEST_F(PaddlePipeline, BlankPageAndAThinStrip) {
  Store s;
  RgbImage blank(600, 800);
  std::fill(blank.pixels.begin(), blank.pixels.end(), 255);
  auto r = paddle_ocr_page(blank, 1, 0.5f);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->items.empty());
  EXPECT_EQ(r->stats, PaddleStats{});

  // One rendered line cut to a strip of its own height is padded and still read.
  const RgbImage page = render(work, sample_pdf(), 144);
  const uint32_t top = 138, rows = 30;  // the first line: about 70 to 82 points, ×2 pixels
  RgbImage strip(page.width, rows);
  std::copy_n(page.pixels.begin() + static_cast<ptrdiff_t>(top) * page.width * 3, strip.pixels.size(),
              strip.pixels.begin());
  auto line = paddle_ocr_page(strip, 1, 0.5f);
  ASSERT_TRUE(line) << line.error().message();
  ASSERT_EQ(line->items.size(), 1u);
  EXPECT_TRUE(reads_as(line->items[0].text, kLines[0]));
  EXPECT_GE(line->items[0].y, 0.0f);
  EXPECT_LE(line->items[0].y + line->items[0].height, 15.0f);
}

TEST_F(PaddlePipeline, WrongModelFilesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(ModelStore&)> spoil;
    std::string message;
  };
  const std::string det_missing = "Paddle det.onnx fehlt — Modelle laden oder Installer prüfen";
  const std::string rec_missing = "Paddle rec.onnx fehlt — Modelle laden oder Installer prüfen";
  const Case cases[] = {
      {"detection one byte longer",
       [](ModelStore& m) { m.put("paddle/det.onnx", tw::test::read_file(kModels / "det.onnx") + "x"); }, det_missing},
      {"recognition one byte shorter",
       [](ModelStore& m) {
         std::string b = tw::test::read_file(kModels / "rec.onnx");
         b.pop_back();
         m.put("paddle/rec.onnx", b);
       },
       rec_missing},
      {"both missing",
       [](ModelStore& m) {
         fs::remove(m / "paddle/det.onnx");
         fs::remove(m / "paddle/rec.onnx");
       },
       det_missing},
  };
  for (const Case& c : cases) {
    Store s;
    c.spoil(s.store);
    s.store.sign();
    models::raise_model_generation();
    EXPECT_FALSE(paddle_models_available()) << c.what;
    auto r = paddle_ocr_page(RgbImage(64, 64), 1, 0.5f);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
  }

  // The right size but not what the manifest lists: the manifest check's own refusal.
  Store s;
  std::string bytes = tw::test::read_file(kModels / "det.onnx");
  bytes[100] = static_cast<char>(bytes[100] ^ 1);
  tw::test::write_file(s.store / "paddle/det.onnx", bytes);
  models::raise_model_generation();
  auto r = paddle_ocr_page(RgbImage(64, 64), 1, 0.5f);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("det.onnx"), std::string::npos) << r.error().message();
  EXPECT_EQ(r.error().message().find("fehlt"), std::string::npos) << r.error().message();
}

TEST_F(PaddlePipeline, CharacterListOfAnotherModelIsRefused) {
  Store s;
  ASSERT_TRUE(paddle_models_available());
  const auto lib = models::onnx_runtime_path();
  ASSERT_TRUE(lib);
  ASSERT_FALSE(models::init_onnx_environment(*lib));
  auto session = models::build_onnx_session(tw::test::read_file(kModels / "rec.onnx"), 1, "rec");
  ASSERT_TRUE(session);
  const std::string out = session->output_names()->front();
  RecRun run = [&](std::vector<float> t,
                   std::array<int64_t, 4> shape) -> std::expected<std::vector<float>, CommandError> {
    const models::InputTensor in{"x", {shape.begin(), shape.end()}, std::move(t)};
    auto o = session->run(std::span(&in, 1), std::span(&out, 1));
    if (!o) return std::unexpected(CommandError::msg(o.error()));
    return std::move(o->front().data);
  };
  RgbImage crop(100, 48);
  std::fill(crop.pixels.begin(), crop.pixels.end(), 255);
  auto list = rec_character_list();
  ASSERT_TRUE(recognize_crops(run, {crop}, list));
  list.pop_back();  // a list that has lost its last entry
  auto r = recognize_crops(run, {crop}, list);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("rec output/dictionary mismatch: ")) << r.error().message();
  EXPECT_TRUE(r.error().message().ends_with(" values for batch 1 and 6624 classes")) << r.error().message();
}

}  // namespace
}  // namespace tw::ocr::ppocr

namespace tw::ocr::ppocr {
namespace {

// A session that hands its buffers back, plans none or draws on the shared pool must read
// a batch exactly as the runtime's defaults do, also when the next run's shape is larger
// or smaller and after a run that released the pool.
TEST_F(PaddlePipeline, SessionMemoryChoicesReadAlike) {
  Store s;
  const auto lib = models::onnx_runtime_path();
  ASSERT_TRUE(lib);
  ASSERT_FALSE(models::init_onnx_environment(*lib));
  const std::string bytes = tw::test::read_file(kModels / "rec.onnx");
  auto batch = [](int64_t width) {
    std::vector<float> t(static_cast<size_t>(2 * 3 * 48 * width));
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>((i * 7919) % 255) / 127.5f - 1.0f;
    return models::InputTensor{"x", {2, 3, 48, width}, std::move(t)};
  };
  const std::array<int64_t, 3> widths{320, 640, 320};
  std::vector<std::vector<float>> expected;
  for (auto memory : {models::SessionMemory::Pooled, models::SessionMemory::Unplanned,
                      models::SessionMemory::Released, models::SessionMemory::Shared}) {
    auto session = models::build_onnx_session(bytes, 1, "rec", memory);
    ASSERT_TRUE(session) << session.error().message();
    const std::string out = session->output_names()->front();
    for (size_t k = 0; k < widths.size(); ++k) {
      const models::InputTensor in = batch(widths[k]);
      auto o = session->run_steps(std::span(&in, 1), std::span(&out, 1), /*release=*/k == 1);
      ASSERT_TRUE(o) << o.error().text;
      if (expected.size() <= k) {
        expected.push_back(std::move(o->front().data));
      } else {
        EXPECT_EQ(o->front().data, expected[k]) << "run " << k;
      }
    }
  }
}

}  // namespace
}  // namespace tw::ocr::ppocr
