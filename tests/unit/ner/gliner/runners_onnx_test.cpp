// The three runners end to end on tiny models with fixed scores (built by
// tests/fixtures/ner_gliner/make_gliner_models.py, 64 words each), proven against a signed test
// manifest and run by the real ONNX Runtime; the tokeniser is the stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "base/progress.hpp"
#include "fake_tokenizer.hpp"
#include "gliner_models.hpp"
#include "models/generation.hpp"
#include "models/paths.hpp"
#include "ner/gliner/gliner2.hpp"
#include "ner/gliner/secure_stage.hpp"
#include "ner/gliner/span_runner.hpp"
#include "support/model_store.hpp"
#include "support/test_support.hpp"

namespace tw::ner::gliner {
namespace {

namespace fs = std::filesystem;
using detect::EntityHit;
using tw::test::ModelStore;
using tw::test::ScopedEnv;
using tw::test::TempDir;
using testing::gliner2_models;
using testing::span_model;

// A signed models directory with the runtime and `files`; every model state built before
// is stale afterwards.
struct Installed {
  // Declared before the store, which is built inside it; members are destroyed in reverse order,
  // so the directory outlives the store.
  TempDir t;
  ModelStore store{t / "models"};
  explicit Installed(const std::map<std::string, std::string>& files) {
    // The runtime library is accepted from the models directory only with a manifest entry, so it
    // has to be in place before signing, like the model files.
    store.copy(std::string(models::kOnnxRuntimeLibrary), tw::test::onnx_runtime_library());
    for (const auto& [rel, bytes] : files) store.put(rel, bytes);
    store.sign();
    // Tests install different files under the same relative paths within one process; without a
    // new generation a runner could go on using a model built from an earlier install.
    models::raise_model_generation();
  }
};

ParseResult pages(std::vector<std::string> texts) {
  ParseResult r;
  for (size_t i = 0; i < texts.size(); ++i) {
    ParsedPage p;
    // Page numbers start at 1, so the hits of texts[0] are reported on page 1.
    p.page_number = static_cast<uint32_t>(i + 1);
    p.text = std::move(texts[i]);
    r.pages.push_back(std::move(p));
  }
  r.page_count = static_cast<uint32_t>(r.pages.size());
  return r;
}

struct Recorder : ProgressSink {
  std::vector<WorkProgress> events;
  // Not owned, and null when the test only records. When set, the flag must outlive the run, since
  // it is raised from inside the progress call.
  std::atomic<bool>* cancel_on_first = nullptr;
  void work_progress(const WorkProgress& p) override {
    events.push_back(p);
    if (cancel_on_first) cancel_on_first->store(true);
  }
};

// Joins the hits into one string in result order, so a single comparison also catches a missing,
// extra or reordered hit.
std::string describe(const std::vector<EntityHit>& hits) {
  std::string out;
  for (const auto& h : hits) {
    out += format("{}:{}:{}:{}..{}:{};", h.page_number, h.sensitivity_type, h.text, h.start, h.end, h.confidence);
  }
  return out;
}

TEST(GlinerRunners, PiiRunScoresWindowsAndFiltersPersons) {
  TempDir work;
  // Word 0 alone and words 1..2 as persons (p ≈ 0.9526 → 96); word 3 at p = 0.5 as e-mail.
  const std::string model = span_model(work.path(), 11, {"0:0:0:3", "1:1:0:3", "3:0:2:0"});
  Installed in({{"gliner_pii/model.onnx", model}, {"gliner_pii/tokenizer.json", "stand-in"}});
  Recorder progress;
  auto r = run_gliner_pii(pages({"Kunde Anna Kunde zahlt.", " \n ", "Anna Kunde zahlt"}), {nullptr, &progress},
                          testing::fake_tokenizers());
  // The model scores by word position, whatever the text says, so word 0 is "Kunde" on page 1 but
  // "Anna" on page 3. Page 3 has no word 3, and on page 1 "zahlt" at p = 0.5 yields no hit.
  ASSERT_TRUE(r) << r.error().message();
  // Page 1: "Kunde" is dropped, "Anna Kunde" kept; page 3: "Anna" kept, "Kunde zahlt" dropped.
  EXPECT_EQ(describe(*r), "1:name:Anna Kunde:6..16:96;3:name:Anna:0..4:96;");
  // The blank second page yields no hits but still has its progress event, so the count reaches
  // the total of 3.
  ASSERT_EQ(progress.events.size(), 3u);
  EXPECT_EQ(progress.events[1].stage, "detect-ner");
  EXPECT_EQ(progress.events[1].current, 2u);
  EXPECT_EQ(progress.events[1].total, 3u);
  EXPECT_EQ(progress.events[1].label, "KI-Modell");
}

TEST(GlinerRunners, XlargeRunAndItsErrors) {
  TempDir work;
  const std::string model = span_model(work.path(), 7, {"0:1:0:2", "3:0:1:2"});
  // The run must succeed although the lookup of [CLS] finds nothing: this runner does not depend
  // on that token.
  Installed in({{"gliner/model.onnx", model}, {"gliner/tokenizer.json", "without:[CLS]"}});
  auto r = run_gliner(pages({"Anna Müller wohnt in Berlin"}), {}, testing::fake_tokenizers());
  ASSERT_TRUE(r) << r.error().message();
  // Offsets count characters, not bytes: "in" starts at 18, where a byte count would say 19
  // because of the two-byte "ü".
  EXPECT_EQ(describe(*r), "1:name:Anna Müller:0..11:93;1:address:in:18..20:93;");

  // 2,000 words: the first window holds 1,024 words, more than the model's table knows.
  std::string long_page;
  for (int i = 0; i < 2000; ++i) long_page += "w ";
  auto wide = run_gliner(pages({long_page}), {}, testing::fake_tokenizers());
  ASSERT_FALSE(wide);
  // The model's table covers 64 words, hence 64 × 12 × 7 = 5376 values against 1024 × 12 × 7 =
  // 86016. Indexing for 1,024 words would run past the end of that output, so the size has to be
  // checked before any value is read.
  EXPECT_EQ(wide.error().message(),
            "gliner logits shape mismatch: got 5376 f32, expected 86016 (= n_words 1024 × 12 × 7 classes) — "
            "output-axis interpretation is off");

  // Cancelled between the page's progress event and its first window.
  std::atomic<bool> cancel{false};
  Recorder canceller;
  // The flag is still false when the run starts and is raised by the first progress event, so this
  // proves that it is looked at again during the run, not just on entry.
  canceller.cancel_on_first = &cancel;
  auto c = run_gliner(pages({"Anna Müller"}), {&cancel, &canceller}, testing::fake_tokenizers());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().code(), ErrorCode::Cancelled);
  EXPECT_EQ(c.error().message(), "Vorgang abgebrochen.");
}

TEST(GlinerRunners, ModelBuildFailuresNameTheirStep) {
  TempDir work;
  // One model with 11 classes serves the x-large cases too: the document has no pages, so nothing
  // is ever scored and the class count does not matter.
  const std::string model = span_model(work.path(), 11, {});
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    bool xlarge;
    std::string error;
  };
  // Each error is compared as a prefix, because the text after "ort load gliner_pii model: " comes
  // from the runtime and may vary.
  const Case cases[] = {
      {"pii model missing", {{"gliner_pii/tokenizer.json", "x"}}, false,
       "GLiNER-PII model.onnx fehlt — Modelle laden oder Installer prüfen"},
      {"pii tokenizer missing", {{"gliner_pii/model.onnx", model}}, false,
       "GLiNER-PII tokenizer.json fehlt — Modelle laden oder Installer prüfen"},
      {"x-large model missing", {{"gliner/tokenizer.json", "x"}}, true,
       "GLiNER model.onnx fehlt — Modelle laden oder Installer prüfen"},
      {"tokenizer unreadable", {{"gliner_pii/model.onnx", model}, {"gliner_pii/tokenizer.json", "broken"}}, false,
       "gliner_pii tokenizer load: not a tokenizer file"},
      {"special token missing", {{"gliner_pii/model.onnx", model}, {"gliner_pii/tokenizer.json", "without:<<SEP>>"}},
       false, "gliner_pii: <<SEP>> not in vocab"},
      {"x-large special token missing", {{"gliner/model.onnx", model}, {"gliner/tokenizer.json", "without:<<ENT>>"}},
       true, "gliner: <<ENT>> not in vocab"},
      {"model unloadable", {{"gliner_pii/model.onnx", "not onnx"}, {"gliner_pii/tokenizer.json", "x"}}, false,
       "ort load gliner_pii model: "},
  };
  for (const auto& c : cases) {
    Installed in(c.files);
    // A document without pages still loads the model.
    auto r = c.xlarge ? run_gliner(ParseResult{}, {}, testing::fake_tokenizers())
                      : run_gliner_pii(ParseResult{}, {}, testing::fake_tokenizers());
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << c.what << ": " << r.error().message();
  }
  // The counterpart to the cases above: the same empty document with complete files gives an empty
  // result, so those failures stem from the files and not from the lack of pages.
  Installed good({{"gliner_pii/model.onnx", model}, {"gliner_pii/tokenizer.json", "x"}});
  auto empty = run_gliner_pii(ParseResult{}, {}, testing::fake_tokenizers());
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->empty());
}

TEST(Gliner2Runner, ScoresDecodesAndDumpsPrivately) {
  TempDir work;
  // Field 0 ("person"): words 0..1 at 0.8, word 0 alone at 0.6.
  auto files = gliner2_models(work.path(), 768, {"0:0:1:0.8", "0:0:0:0.6"});
  files["gliner2/tokenizer.json"] = "stand-in";
  Installed in(files);

  const fs::path ids_dump = work / "ids.json";
  const fs::path victim = work / "victim.txt";
  tw::test::write_file(victim, "keep");
  const fs::path scores_dump = work / "scores.txt";
  // The score dump's path is already taken by a link to another file, so writing through it would
  // overwrite "keep".
  fs::create_symlink(victim, scores_dump);
  ScopedEnv dump_ids("VX_GLINER2_DUMP", ids_dump.string());
  ScopedEnv dump_scores("VX_GLINER2_DUMP_SCORES", scores_dump.string());

  Recorder progress;
  ::testing::internal::CaptureStderr();
  auto r = run_gliner2(pages({"ANNA Müller wohnt", "ANNA Müller wohnt"}), {nullptr, &progress},
                       testing::fake_tokenizers());
  // Fetched before the first ASSERT, whose early return would otherwise leave stderr captured.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().message();
  // Capitals are tokenised lower-cased; the hit keeps the page's letters. One per page.
  EXPECT_EQ(describe(*r), "1:name:ANNA Müller:0..11:90;2:name:ANNA Müller:0..11:90;");
  ASSERT_EQ(progress.events.size(), 2u);
  EXPECT_EQ(progress.events[0].label, "KI-Modell (gliner2)");

  // The id dump: a new file of the user's own, written once.
  const std::string dumped = tw::test::read_file(ids_dump);
  // The prompt opens with "(", code point 40, so its id is 100 + 40 = 140; "[P]" follows with id
  // 5.
  EXPECT_TRUE(dumped.starts_with(R"({"ids":[140, 5, )")) << dumped;
  EXPECT_NE(dumped.find(R"("sep_text_id":9,"seq_len":)"), std::string::npos) << dumped;
  struct stat st {};
  // lstat does not follow links, so the mode is that of the entry at this very path: read and
  // write for the owner, nothing for others.
  ASSERT_EQ(::lstat(ids_dump.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(err.find("[gliner2] dumped combined input_ids -> " + ids_dump.string()), std::string::npos);
  // The score dump is refused through the link; the line still says how many values there were.
  EXPECT_EQ(tw::test::read_file(victim), "keep");
  // 11 fields × 3 words × 8 widths = 264 values, the first count slot alone.
  EXPECT_NE(err.find("[gliner2] dumped span_scores[0] (264 floats, M=11, words=3, W=8) -> "), std::string::npos)
      << err;

  // Both variables are still set, so only the memory of the first dump can keep the file from
  // coming back. This has to run in the same process as the dump above.
  fs::remove(ids_dump);
  auto again = run_gliner2(pages({"Anna"}), {}, testing::fake_tokenizers());
  ASSERT_TRUE(again);
  EXPECT_FALSE(fs::exists(ids_dump)) << "one dump per process";
}

TEST(Gliner2Runner, FailuresOfFilesAndHeads) {
  TempDir work;
  auto files = gliner2_models(work.path(), 768, {});
  files["gliner2/tokenizer.json"] = "stand-in";
  {
    // Each block works on its own copy and its own install, so one missing or altered file is the
    // only difference from the complete set used at the end.
    auto partial = files;
    partial.erase("gliner2/scorer.onnx");
    Installed in(partial);
    // One missing file out of the set is enough to make GLiNER2 unavailable.
    EXPECT_FALSE(detect::installed_entity_runners().gliner2_available());
    auto r = run_gliner2(ParseResult{}, {}, testing::fake_tokenizers());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "gliner2/scorer.onnx fehlt");
  }
  {
    auto partial = files;
    partial.erase("gliner2/encoder.onnx");
    Installed in(partial);
    auto r = run_gliner2(ParseResult{}, {}, testing::fake_tokenizers());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "gliner2/encoder.onnx fehlt — Modelle laden oder Installer prüfen");
  }
  {
    auto lacking = files;
    lacking["gliner2/tokenizer.json"] = "without:[SEP_TEXT]";
    Installed in(lacking);
    auto r = run_gliner2(ParseResult{}, {}, testing::fake_tokenizers());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "gliner2: [SEP_TEXT] not in vocab");
  }
  Installed in(files);
  EXPECT_TRUE(detect::installed_entity_runners().gliner2_available());
  // More window words than the scorer's table: its output falls short.
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += "w ";
  auto short_scores = run_gliner2(pages({seventy}), {}, testing::fake_tokenizers());
  ASSERT_FALSE(short_scores);
  // 20 × 11 × 64 × 8 = 112640 values against 20 × 11 × 70 × 8 = 123200 for the 70 words.
  EXPECT_EQ(short_scores.error().message(),
            "gliner2 span_scores short: got 112640, need 123200 (max_count 20, M 11, words 70, W 8)");
}

TEST(Gliner2Runner, EncoderWidthIsChecked) {
  TempDir work;
  // The encoder is built with a width of 4 where the runner expects 768.
  auto files = gliner2_models(work.path(), 4, {});
  files["gliner2/tokenizer.json"] = "stand-in";
  Installed in(files);
  testing::FakeTokenizer tok;
  size_t schema = 0;
  // Counted with the same tokeniser the run uses, so the expected length follows the schema if its
  // wording changes.
  for (const auto& p : gliner2_schema_pieces()) schema += tok.ids(p)->size();
  const size_t len = schema + 1 + 4;  // "[SEP_TEXT]" and "Anna"
  auto r = run_gliner2(pages({"Anna"}), {}, testing::fake_tokenizers());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), format("gliner2 hidden shape mismatch: got {} f32, expected {} (= seq {} × H 768)",
                                        len * 4, len * 768, len));
}

TEST(SecureStage, BothInstalledModelsRunAndMerge) {
  TempDir work;
  // The two entry formats differ in order: here field, start word, width, score, but for the span
  // model start word, width, class, logit. Both describe words 0..1 as a person.
  auto files = gliner2_models(work.path(), 768, {"0:0:1:0.8"});  // "Anna Müller" at 90
  files["gliner2/tokenizer.json"] = "stand-in";
  files["gliner/model.onnx"] = span_model(work.path(), 7, {"0:1:0:2"});  // the same name at 93
  files["gliner/tokenizer.json"] = "stand-in";
  Installed in(files);
  EXPECT_TRUE(detect::installed_entity_runners().gliner_available());
  const ParseResult doc = pages({"Anna Müller wohnt"});
  {
    // Unset explicitly, so a value in the developer's own environment cannot switch the second
    // pass off.
    ScopedEnv env("VX_DUAL_PASS", std::nullopt);
    auto r = run_secure_gliner(doc, {}, testing::fake_tokenizers());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->second, "gliner2+gliner");
    // Both models find the same span; one hit remains, with the higher confidence of 93.
    EXPECT_EQ(describe(r->first), "1:name:Anna Müller:0..11:93;");
  }
  {
    ScopedEnv env("VX_DUAL_PASS", "0");
    auto r = run_secure_gliner(doc, {}, testing::fake_tokenizers());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->second, "gliner2");
    // With the dual pass off, the 90 shows that the hit is GLiNER2's and that x-large added
    // nothing, though it is installed.
    EXPECT_EQ(describe(r->first), "1:name:Anna Müller:0..11:90;");
  }
}

}  // namespace
}  // namespace tw::ner::gliner
