// The line engine from verified model files and the cascade over scanned pages: a
// German letter rasterised at 300 dpi, upright, turned and skewed, read back word by word;
// set-up failures, the fallbacks around them, progress and cancellation.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "base/progress.hpp"
#include "fixtures/ocr/scan_pdf.hpp"
#include "models/generation.hpp"
#include "ocr/cascade.hpp"
#include "ocr/line_engine.hpp"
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

  // A line engine that does not start does not fail the document: without PP-OCR the
  // page stays without words and is noted as unreadable.
  const std::string scan = fixture::scan_pdf({fixture::render_grey(letter_pdf(), 100)}, 100);
  OcrBackend backend = make_ocr_backend();
  for (const char* engine : {"auto", "tesseract"}) {
    auto parsed = parse_bytes_with_config(scan, OcrConfig{engine, 100}, nullptr, nullptr, std::nullopt, &backend);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_TRUE(parsed->pages[0].items.empty());
    EXPECT_EQ(parsed->low_confidence_ocr, (std::vector<LowConfidencePage>{{1, LowConfidenceReason::OcrUnreadable}}));
  }

  // With PP-OCR installed it reads the page alone, and the result is not trusted.
  PpOcrEngine paddle;
  paddle.models_available = [] { return true; };
  std::vector<float> dpis;
  paddle.read_page = [&dpis](const Image& img, uint32_t page, float s) -> std::expected<PaddleRead, CommandError> {
    dpis.push_back(72.0f / s);
    (void)img;
    return PaddleRead{{TextItem{"Sehr", 10, 10, 20, 8, page, 0, 0}, TextItem{"geehrte", 40, 10, 30, 8, page, 0, 0},
                       TextItem{"Damen", 80, 10, 30, 8, page, 0, 0}, TextItem{"Herren", 120, 10, 30, 8, page, 0, 0}},
                      PaddleStats{.boxes = 4, .dropped = 0, .mean_confidence = 0.97f, .rotation = 0}};
  };
  {
    PaddleGuard guard(paddle);
    auto parsed = parse_bytes_with_config(scan, OcrConfig{"tesseract", 300}, nullptr, nullptr, std::nullopt, &backend);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->pages[0].text, "Sehr geehrte Damen Herren ");
    EXPECT_EQ(parsed->low_confidence_ocr, (std::vector<LowConfidencePage>{{1, LowConfidenceReason::OcrUnreadable}}));
    EXPECT_EQ(dpis, std::vector<float>{144.0f}) << "PP-OCR reads at its capped resolution";
  }

  // Both engines failing is the page's error, naming both causes.
  paddle.read_page = [](const Image&, uint32_t, float) -> std::expected<PaddleRead, CommandError> {
    return std::unexpected(CommandError::msg("det run: boom"));
  };
  PaddleGuard guard(paddle);
  auto both = parse_bytes_with_config(scan, OcrConfig{"auto", 300}, nullptr, nullptr, std::nullopt, &backend);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message().rfind("Beide OCR-Engines sind fehlgeschlagen (tesseract: §203-", 0), 0u)
      << both.error().message();
  EXPECT_NE(both.error().message().find("; Paddle: det run: boom)"), std::string::npos);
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
