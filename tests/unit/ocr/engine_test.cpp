// The line engine from verified model files and the cascade over scanned pages: a
// German letter rasterised at 300 dpi, upright, turned and skewed, read back word by word;
// set-up failures, the fallbacks around them, progress and cancellation.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/progress.hpp"
#include "base/task_pool.hpp"
#include "fixtures/ocr/scan_pdf.hpp"
#include "models/generation.hpp"
#include "ocr/cascade.hpp"
#include "ocr/line_engine.hpp"
#include "ocr/tesseract_library.hpp"
#include "parse/parse_core.hpp"
#include "support/model_store.hpp"
#include "support/test_support.hpp"

namespace tw::ocr {
namespace {

namespace fs = std::filesystem;
using test::ModelStore;
using test::ScopedEnv;
using test::TempDir;

const fs::path kTessdata = "/usr/share/tesseract-ocr/5/tessdata";

// A signed models folder with Debian's Tesseract models under the line engine's names.
// The engine of the previous folder is dropped, as after a model installation.
struct OcrModels {
  TempDir dir;
  ModelStore store{dir.path()};
  explicit OcrModels(bool with_files = true) {
    if (with_files) {
      store.copy(line_engine_detection_model(), kTessdata / "osd.traineddata");
      store.copy(line_engine_recognition_model(), kTessdata / "deu.traineddata");
    }
    store.sign();
    models::raise_model_generation();
  }
};

struct Recorder : ProgressSink {
  std::mutex mutex;
  std::vector<std::string> labels;
  std::atomic<bool>* cancel_at_first_page = nullptr;
  void work_progress(const WorkProgress& p) override {
    std::lock_guard lock(mutex);
    if (p.stage != "ocr") return;
    labels.push_back(p.label);
    if (cancel_at_first_page && p.current == 1u) cancel_at_first_page->store(true);
  }
};

std::string letter_pdf() { return fixture::make_pdf({fixture::german_letter()}); }

// The letter at 300 dpi: upright, a quarter turn, upside down and skewed by 3°.
const std::string& four_scans() {
  static const std::string pdf = [] {
    const Image upright = fixture::render_grey(letter_pdf(), 300);
    return fixture::scan_pdf({upright, rotate_quarter_turns(upright, 90), rotate_quarter_turns(upright, 180),
                              to_grey(rotate_by_degrees(upright, 3.0f))},
                             300);
  }();
  return pdf;
}

struct PaddleGuard {
  explicit PaddleGuard(std::optional<PpOcrEngine> e) { set_pp_ocr_engine(std::move(e)); }
  ~PaddleGuard() { set_pp_ocr_engine(std::nullopt); }
};

TEST(LineEngine, SetUpFailuresAndTheirFallbacks) {
  {
    OcrModels none(false);
    EXPECT_FALSE(ocr_models_available());
    auto e = init_ocr_engine();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "OCR text-detection.traineddata fehlt — Modelle laden oder Installer prüfen");
  }
  {
    // Listed and signed, but not a Tesseract model.
    TempDir dir;
    ModelStore store(dir.path());
    store.copy(line_engine_detection_model(), kTessdata / "osd.traineddata");
    store.put(line_engine_recognition_model(), "not a model");
    store.sign();
    models::raise_model_generation();
    auto e = init_ocr_engine();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "load recognition model: not a traineddata file");
  }

  OcrModels models;
  ASSERT_TRUE(init_ocr_engine()) << "the shipped models start the engine";
  // Changed after signing: the gate refuses it once the engine is built again.
  test::write_file(models.store / line_engine_recognition_model(), test::read_file(kTessdata / "eng.traineddata"));
  models::raise_model_generation();
  auto refused = init_ocr_engine();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("§203-Integritätsprüfung fehlgeschlagen für ocr/text-recognition"),
            std::string::npos)
      << refused.error().message();

  // A refused model fails the page whatever the setting, with the gate's own message,
  // also when PP-OCR could read the page: a possibly tampered model must reach the user.
  const std::string scan = fixture::scan_pdf({fixture::render_grey(letter_pdf(), 100)}, 100);
  OcrBackend backend = make_ocr_backend();
  PpOcrEngine paddle;
  paddle.models_available = [] { return true; };
  size_t paddle_reads = 0;
  paddle.read_page = [&paddle_reads](const Image&, uint32_t page,
                                     float) -> std::expected<PaddleRead, CommandError> {
    ++paddle_reads;
    return PaddleRead{{TextItem{"Sehr", 10, 10, 20, 8, page, 0, 0}, TextItem{"geehrte", 40, 10, 30, 8, page, 0, 0},
                       TextItem{"Damen", 80, 10, 30, 8, page, 0, 0}, TextItem{"Herren", 120, 10, 30, 8, page, 0, 0}},
                      PaddleStats{.boxes = 4, .dropped = 0, .mean_confidence = 0.97f, .rotation = 0}};
  };
  for (bool with_paddle : {false, true}) {
    std::optional<PaddleGuard> guard;
    if (with_paddle) guard.emplace(paddle);
    for (const char* engine : {"auto", "tesseract", "paddle"}) {
      SCOPED_TRACE(std::string(engine) + (with_paddle ? " with PP-OCR" : ""));
      auto parsed = parse_bytes_with_config(scan, OcrConfig{engine, 100}, nullptr, nullptr, std::nullopt, &backend);
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message(), refused.error().message());
    }
  }
  EXPECT_EQ(paddle_reads, 0u);
}

TEST(LineEngine, ReadsTheScannedLetterUprightTurnedAndSkewed) {
  OcrModels models;
  ScopedEnv threads("VX_OCR_THREADS", "2");
  OcrBackend backend = make_ocr_backend();
  Recorder progress;
  auto parsed =
      parse_bytes_with_config(four_scans(), OcrConfig{"tesseract", 300}, nullptr, &progress, std::nullopt, &backend);
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_EQ(parsed->pages.size(), 4u);
  EXPECT_EQ(parsed->ocr_pages, (std::vector<uint32_t>{1, 2, 3, 4}));

  const std::string reference = fixture::german_letter_text();
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const double cer = fixture::char_error_rate(reference, parsed->pages[i].text);
    EXPECT_LT(cer, 0.03) << parsed->pages[i].text;
    std::cerr << "[ocr-test] page " << i + 1 << " CER " << cer << "\n";
  }

  // The upright page: "IBAN:" sits where the text PDF drew it (baseline 430 pt from the
  // bottom at x 72, 12 pt Helvetica).
  const auto& items = parsed->pages[0].items;
  auto iban = std::find_if(items.begin(), items.end(), [](const TextItem& t) { return t.text == "IBAN:"; });
  ASSERT_NE(iban, items.end());
  EXPECT_NEAR(iban->x, 72.0f, 2.0f);
  EXPECT_NEAR(iban->y + iban->height, 842.0f - 430.0f, 2.0f);
  // On the upside-down page the same word lies turned about the page centre.
  const auto& turned = parsed->pages[2].items;
  auto iban180 = std::find_if(turned.begin(), turned.end(), [](const TextItem& t) { return t.text == "IBAN:"; });
  ASSERT_NE(iban180, turned.end());
  EXPECT_NEAR(iban180->x + iban180->width, 595.0f - 72.0f, 2.5f);
  EXPECT_NEAR(iban180->y, 430.0f, 2.5f);

  // Read right but not trusted: the sideways page, and the skewed one, whose smeared
  // row profile is within 30 % of its column profile.
  EXPECT_EQ(parsed->low_confidence_ocr, (std::vector<LowConfidencePage>{{2, LowConfidenceReason::OcrUnreadable},
                                                                        {4, LowConfidenceReason::OcrUnreadable}}));

  std::lock_guard lock(progress.mutex);
  ASSERT_EQ(progress.labels.size(), 5u);
  EXPECT_EQ(progress.labels[0], "OCR: 0/4");
  std::vector<std::string> rest(progress.labels.begin() + 1, progress.labels.end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"OCR: Seite 1/4", "OCR: Seite 2/4", "OCR: Seite 3/4", "OCR: Seite 4/4"}));
}

// The engine's OpenMP regions run on the reading thread through the process's own entry
// points, every gate of every step included, and its line images are kept uncompressed:
// the letter still reads right.
TEST(LineEngine, EngineShortcutsAreBoundAndReadAlike) {
  OcrModels models;
  auto engine = init_ocr_engine();
  ASSERT_TRUE(engine) << engine.error().message();
  const Image grey = fixture::render_grey(letter_pdf(), 300);
  const uint64_t regions = inline_openmp_regions();
  const uint64_t images = uncompressed_line_images();
  auto lines = read_text_lines(**engine, grey, 300);
  ASSERT_TRUE(lines) << lines.error().message();
  EXPECT_GT(inline_openmp_regions(), regions + 1000);
  EXPECT_GT(uncompressed_line_images(), images + 10);
  EXPECT_LT(fixture::char_error_rate(fixture::german_letter_text(), join_line_words(*lines)), 0.03);
}

// The ink of each line of a grey page, in points: one box per band of inked rows.
std::vector<TextItem> ink_boxes(const Image& grey, float dpi) {
  std::vector<TextItem> boxes;
  const float scale = 72.0f / dpi;
  uint32_t y = 0;
  auto row_ink = [&](uint32_t row) {
    for (uint32_t x = 0; x < grey.width; ++x)
      if (*grey.at(x, row) < 128) return true;
    return false;
  };
  while (y < grey.height) {
    if (!row_ink(y)) {
      ++y;
      continue;
    }
    const uint32_t top = y;
    while (y < grey.height && row_ink(y)) ++y;
    uint32_t left = grey.width, right = 0;
    for (uint32_t r = top; r < y; ++r)
      for (uint32_t x = 0; x < grey.width; ++x)
        if (*grey.at(x, r) < 128) left = std::min(left, x), right = std::max(right, x + 1);
    TextItem band{"", static_cast<float>(left) * scale, static_cast<float>(top) * scale,
                  static_cast<float>(right - left) * scale, static_cast<float>(y - top) * scale, 1, 0, 0};
    // Accents stand a few rows above their letter: bands closer than 8 points are one line.
    if (!boxes.empty() && band.y - (boxes.back().y + boxes.back().height) < 8.0f) {
      TextItem& prev = boxes.back();
      const float r = std::max(prev.x + prev.width, band.x + band.width);
      prev.x = std::min(prev.x, band.x);
      prev.width = r - prev.x;
      prev.height = band.y + band.height - prev.y;
    } else {
      boxes.push_back(band);
    }
  }
  return boxes;
}

// Words alone on their lines, ending in narrow and in round glyphs: the word box the line
// engine gives must hold all of the word's ink, its last glyph included, or a redaction
// drawn over it leaves that glyph standing.
TEST(LineEngine, WordBoxesHoldTheWholeWord) {
  OcrModels models;
  fixture::PageSpec page;
  page.lines = {{72, 740, 14, "\xd6zdemir"}, {72, 700, 14, "Wei\xdf"}, {72, 660, 14, "Musterfrau"},
                {72, 620, 14, "Gr\xfc\xdf"
                              "e"}};
  const std::vector<std::string> words = {"Özdemir", "Weiß", "Musterfrau", "Grüße"};
  for (float dpi : {300.0f, 200.0f}) {
    SCOPED_TRACE(dpi);
    const Image grey = fixture::render_grey(fixture::make_pdf({page}), dpi);
    const std::vector<TextItem> ink = ink_boxes(grey, dpi);
    ASSERT_EQ(ink.size(), words.size());
    OcrBackend backend = make_ocr_backend();
    auto parsed = parse_bytes_with_config(fixture::scan_pdf({grey}, dpi), OcrConfig{"tesseract", dpi}, nullptr,
                                          nullptr, std::nullopt, &backend);
    ASSERT_TRUE(parsed) << parsed.error().message();
    const auto& items = parsed->pages[0].items;
    for (size_t i = 0; i < words.size(); ++i) {
      SCOPED_TRACE(words[i]);
      auto it = std::find_if(items.begin(), items.end(), [&](const TextItem& w) { return w.text == words[i]; });
      ASSERT_NE(it, items.end()) << parsed->pages[0].text;
      // Half a pixel of slack for the rounding of the rendering.
      const float slack = 36.0f / dpi;
      EXPECT_LE(it->x, ink[i].x + slack);
      EXPECT_LE(it->y, ink[i].y + slack);
      EXPECT_GE(it->x + it->width, ink[i].x + ink[i].width - slack);
      EXPECT_GE(it->y + it->height, ink[i].y + ink[i].height - slack);
    }
  }
}

TEST(LineEngine, CancelMidDocument) {
  OcrModels models;
  OcrBackend backend = make_ocr_backend();
  for (const char* workers : {"1", "2"}) {
    SCOPED_TRACE(workers);
    ScopedEnv threads("VX_OCR_THREADS", workers);
    std::atomic<bool> cancel{false};
    Recorder progress;
    progress.cancel_at_first_page = &cancel;
    auto parsed =
        parse_bytes_with_config(four_scans(), OcrConfig{"tesseract", 150}, &cancel, &progress, std::nullopt, &backend);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().wire_code(), "cancelled");
    EXPECT_EQ(parsed.error().message(), "Vorgang abgebrochen.");
    std::lock_guard lock(progress.mutex);
    // Pages already inside the cascade finish; no page is started after the cancel.
    EXPECT_LE(progress.labels.size(), 1u + std::stoul(workers));
    EXPECT_LT(progress.labels.size(), 5u);
  }
}

TEST(LineEngine, AFaultInsideAnEngineIsThePagesError) {
  OcrModels models;
  PpOcrEngine throwing;
  throwing.models_available = [] { return true; };
  throwing.read_page = [](const Image&, uint32_t, float) -> std::expected<PaddleRead, CommandError> {
    throw std::runtime_error("det tensor shape");
  };
  PaddleGuard guard(throwing);
  const Image page = fixture::render_grey(letter_pdf(), 72);
  const std::string scan = fixture::scan_pdf({page, page}, 72);
  OcrBackend backend = make_ocr_backend();
  for (const char* workers : {"1", "2"}) {
    SCOPED_TRACE(workers);
    ScopedEnv threads("VX_OCR_THREADS", workers);
    auto parsed = parse_bytes_with_config(scan, OcrConfig{"paddle", 72}, nullptr, nullptr, std::nullopt, &backend);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message().substr(0, 9), "ocr page ");
    EXPECT_NE(parsed.error().message().find(": det tensor shape"), std::string::npos);
  }
}

}  // namespace
}  // namespace tw::ocr

namespace tw::ocr {
namespace {

// What `taskset -c 0,1` does: the process may run on two processors, whatever the machine
// has. The pool and the OCR workers must size themselves by that mask.
TEST(OcrWorkers, SizeThemselvesByTheProcessorsThisProcessMayUse) {
  ScopedEnv unset("VX_OCR_THREADS", std::nullopt);
  const uint32_t machine = usable_processors();
  std::thread confined([&] {
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(0, &two);
    CPU_SET(1, &two);
    ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
    EXPECT_EQ(usable_processors(), std::min(machine, 2u));
    TaskPool pool;
    EXPECT_LE(pool.thread_count(), 2u);
    EXPECT_LE(ocr_worker_count(), 2u);
    EXPECT_GE(ocr_worker_count(), 1u);
  });
  confined.join();
  if (machine > 2) {
    TaskPool wide;
    EXPECT_EQ(wide.thread_count(), machine) << "without a mask every processor gets a thread";
  }
}

}  // namespace
}  // namespace tw::ocr
