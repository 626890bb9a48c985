// The entity-model runner frame: a synthetic token classifier on ONNX Runtime, signed
// into a models folder, run through `detect_document`; the cached model state and its
// lock; character offsets.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "base/progress.hpp"
#include "detect/entity_runners.hpp"
#include "detect/pipeline.hpp"
#include "detect_fixtures.hpp"
#include "models/generation.hpp"
#include "models/manifest.hpp"
#include "models/onnx_runtime.hpp"
#include "models/paths.hpp"
#include "support/model_store.hpp"
#include "support/test_support.hpp"

namespace tw::detect {
namespace {

namespace fs = std::filesystem;
using tw::test::ModelStore;
using tw::test::TempDir;

// The tests run a tiny signed ONNX model through the same frame as a real entity model, either by
// way of detect_document or by calling the runner directly. ProbeRunners hands run_entity_model a
// slot for the cached state, a function that builds the state from verified files and a step that
// turns one page into hits. The state lives until the process-wide model generation is raised,
// which the tests do to force a rebuild. Events records the progress reports and can act in the
// middle of a run. The ModelSlot tests use an int as state, so caching and locking are seen
// without a model.
struct Events final : ProgressSink {
  std::vector<WorkProgress> seen;
  std::function<void(const WorkProgress&)> on_event;
  void work_progress(const WorkProgress& p) override {
    seen.push_back(p);
    if (on_event) on_event(p);
  }
  std::vector<std::string> ner_steps() const {
    std::vector<std::string> out;
    for (const auto& p : seen) {
      if (p.stage == "detect-ner" && p.label == "KI-Modell")
        out.push_back(std::to_string(*p.current) + "/" + std::to_string(*p.total));
    }
    return out;
  }
};

// A token classifier in the shape of the XLM-R runner: words split at blanks (a stand-in
// for the real tokeniser, which reports byte offsets just the same), ids from the
// verified "tokenizer.json" (one "word id" pair a line), label 1 = name.
struct ProbeState {
  // The transparent comparison lets a word be looked up as a string_view, without making a string
  // for each one.
  std::map<std::string, int64_t, std::less<>> vocab;
  models::OnnxSession session;
};

// Only run_xlmr_pii does any work. Each of the other runners returns an error, so a detection that
// picks the wrong one shows up as a failure instead of an empty result. Which models count as
// present follows from the files in the models folder.
class ProbeRunners final : public EntityRunners {
 public:
  bool resolves(std::string_view rel) const override { return models::resolve_model_path(rel).has_value(); }
  bool onnx_runtime_found() const override { return models::onnx_runtime_path().has_value(); }

  HitsResult run_gliner_pii(const ParseResult&, RunContext) override { return unexpected_call(); }
  HitsResult run_gliner(const ParseResult&, RunContext) override { return unexpected_call(); }
  HitsResult run_ner(const ParseResult&, RunContext) override { return unexpected_call(); }
  // The result type differs from the other runners', so only the error can be passed on, wrapped
  // anew.
  TaggedHitsResult run_secure_gliner(const ParseResult&, RunContext) override {
    return std::unexpected(unexpected_call().error());
  }
  HitsResult run_bardsai_pii(const ParseResult&, const std::vector<uint32_t>&, RunContext) override {
    return unexpected_call();
  }

  HitsResult run_xlmr_pii(const ParseResult& parsed, const std::vector<uint32_t>& pages, RunContext ctx) override {
    // Passing the page list limits the run to those page numbers; the same call without it takes
    // all pages of the parse result.
    return run_entity_model(slot_, runner_pages(parsed, &pages), ctx, true, build_state, step);
  }

  // Counts attempts, failed ones included, since it is raised before anything can go wrong.
  int builds = 0;

 private:
  static HitsResult unexpected_call() { return std::unexpected(CommandError::msg("not part of this test")); }

  // Both paths are resolved before either file is read, so a missing file is reported by name. Any
  // error leaves before a ProbeState exists, so the slot is never offered a half-built one.
  std::expected<ProbeState, CommandError> build_state_impl() {
    ++builds;
    auto model = models::resolve_model_path("xlmr_pii/model.onnx");
    if (!model) return std::unexpected(CommandError::msg("XLM-R-PII-Modell xlmr_pii/model.onnx fehlt"));
    auto vocab_path = models::resolve_model_path("xlmr_pii/tokenizer.json");
    if (!vocab_path) return std::unexpected(CommandError::msg("XLM-R-PII-Tokenizer xlmr_pii/tokenizer.json fehlt"));
    // The session is made from the bytes that were verified, not by opening the path again, so a
    // file swapped after the check has no effect on it.
    auto model_bytes = models::read_verified_model_bytes(*model, "xlmr_pii/model.onnx");
    if (!model_bytes) return std::unexpected(model_bytes.error());
    auto vocab_bytes = models::read_verified_model_bytes(*vocab_path, "xlmr_pii/tokenizer.json");
    if (!vocab_bytes) return std::unexpected(vocab_bytes.error());
    std::map<std::string, int64_t, std::less<>> vocab;
    std::istringstream in(*vocab_bytes);
    std::string word;
    int64_t id;
    while (in >> word >> id) vocab[word] = id;
    auto session = models::build_entity_session(*model_bytes, "ort load xlmr-pii model");
    if (!session) return std::unexpected(session.error());
    return ProbeState{std::move(vocab), std::move(*session)};
  }

  // Splits the page into words, runs them as one sequence and keeps the words whose name label
  // scores higher. Words are held as byte ranges; entity_hit turns them into character offsets.
  static std::expected<void, CommandError> step_impl(ProbeState& s, const ParsedPage& page,
                                                     std::vector<EntityHit>& hits) {
    std::vector<std::pair<size_t, size_t>> words;
    std::vector<int64_t> ids;
    const std::string& t = page.text;
    for (size_t i = 0; i < t.size();) {
      // Comparing single bytes works in UTF-8 text, because the bytes of a multi-byte character
      // are never equal to a blank or a line feed.
      if (t[i] == ' ' || t[i] == '\n') {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < t.size() && t[j] != ' ' && t[j] != '\n') ++j;
      auto it = s.vocab.find(std::string_view(t).substr(i, j - i));
      // A word outside the vocabulary gets id 1, which the probe model does not label as a name.
      // In "Herr Müller wohnt hier." the ids are 5, 7, 1, 1.
      ids.push_back(it == s.vocab.end() ? 1 : it->second);
      words.emplace_back(i, j);
      i = j;
    }
    const auto n = static_cast<int64_t>(ids.size());
    // Both tensors have the shape 1 by n, one sequence of n words, and the mask is 1 throughout
    // because nothing is padded. The frame takes no step for a blank page, so n is at least 1
    // here.
    std::vector<models::InputTensor> in = {{"input_ids", {1, n}, ids},
                                           {"attention_mask", {1, n}, std::vector<int64_t>(ids.size(), 1)}};
    auto out = s.session.run(in, std::vector<std::string>{"logits"});
    if (!out) return std::unexpected(CommandError::msg("xlmr-pii run: " + out.error()));
    const auto& logits = (*out)[0].data;
    for (size_t w = 0; w < words.size(); ++w) {
      // The scores lie flat with two per word, label 0 first. For "Müller", word 1 of the page,
      // they are at index 2 and 3. On a tie the word is not a name.
      if (logits[2 * w + 1] > logits[2 * w])
        hits.push_back(entity_hit(page, words[w].first, words[w].second, "name", 95));
    }
    return {};
  }

  ModelSlot<ProbeState> slot_;
  // The lambda keeps a pointer to this object, so the object must stay where it was constructed.
  std::function<std::expected<ProbeState, CommandError>()> build_state = [this] { return build_state_impl(); };
  std::function<std::expected<void, CommandError>(ProbeState&, const ParsedPage&, std::vector<EntityHit>&)> step =
      step_impl;
};

// "Müller" is token 7, labelled a name.
void install_probe(ModelStore& store, const fs::path& work) {
  // The runtime library goes into the models folder as well and has to be in place before sign(),
  // since a runtime missing from the manifest is not accepted.
  store.copy(std::string(models::kOnnxRuntimeLibrary), tw::test::onnx_runtime_library());
  store.put("xlmr_pii/model.onnx", tw::test::make_token_classifier(work, 2, {{7, 1}}));
  store.put("xlmr_pii/tokenizer.json", "Herr 5\nMüller 7\n");
  store.sign();
}

ParseResult two_pages() {
  ParseResult r;
  r.pages.push_back(test::grid_page(1, "Herr Müller wohnt hier."));
  r.pages.push_back(test::grid_page(2, "Sehr geehrter Herr Müller"));
  r.page_count = 2;
  return r;
}

TEST(EntityFrame, CharacterOffsetsFromBytes) {
  struct Case {
    const char* text;
    size_t b0, b1;
    uint32_t c0, c1;
    const char* hit;
  };
  // The byte ranges and the character ranges drift apart with each multi-byte character. In "Herr
  // Müller" the name covers bytes 5 to 12 but characters 5 to 11, as ü takes two bytes. The emoji
  // takes four bytes and counts as one character, not as two UTF-16 units, so "😀x" at bytes 17 to
  // 22 becomes 11 to 13.
  const Case cases[] = {
      {"Herr Müller", 5, 12, 5, 11, "Müller"}, {"Herr Müller", 0, 4, 0, 4, "Herr"},
      {"ÄÖÜ ß €uro 😀x", 7, 9, 4, 5, "ß"},      {"ÄÖÜ ß €uro 😀x", 10, 16, 6, 10, "€uro"},
      {"ÄÖÜ ß €uro 😀x", 17, 22, 11, 13, "😀x"},
  };
  for (const auto& c : cases) {
    ParsedPage p;
    p.page_number = 3;
    p.text = c.text;
    EntityHit h = entity_hit(p, c.b0, c.b1, "name", 90);
    EXPECT_EQ(h.start, c.c0) << c.text;
    EXPECT_EQ(h.end, c.c1) << c.text;
    EXPECT_EQ(h.text, c.hit);
    EXPECT_EQ(h.page_number, 3u);
  }
}

// Follows one runner through its life: first build, reuse, rebuild after a new generation, a
// missing model and a changed one. The steps build on each other, so their order matters.
TEST(EntityFrame, SignedSyntheticModelThroughDetection) {
  TempDir t;
  ModelStore store(t / "models");
  install_probe(store, t.path());
  ProbeRunners runners;
  ASSERT_TRUE(runners.xlmr_pii_available());
  EXPECT_FALSE(runners.gliner_available());

  Events events;
  auto r = detect_document(two_pages(), std::nullopt, nullptr, &events, &runners);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ner_engine_used, "xlmr-pii");
  EXPECT_EQ(r->ner_status, "ok");
  std::vector<std::string> ids;
  for (const auto& s : r->suggestions) {
    if (s.source == "ner") ids.push_back(s.id + " " + s.detected_text.value_or(""));
  }
  // The ids carry character offsets. On page 1 a byte offset would have ended at 12 instead of 11;
  // on page 2 the name runs to the very end of the text.
  EXPECT_EQ(ids, (std::vector<std::string>{"ner-name-p1-s5-e11 Müller", "ner-name-p2-s19-e25 Müller"}));
  EXPECT_EQ(events.ner_steps(), (std::vector<std::string>{"1/2", "2/2"}));

  // A second run reuses the state; a new model generation rebuilds it.
  ASSERT_TRUE(detect_document(two_pages(), std::nullopt, nullptr, nullptr, &runners));
  EXPECT_EQ(runners.builds, 1);
  models::raise_model_generation();
  ASSERT_TRUE(detect_document(two_pages(), std::nullopt, nullptr, nullptr, &runners));
  EXPECT_EQ(runners.builds, 2);

  // After an update whose model file is gone, the run fails although an older state
  // exists; the failure shows in the status, never as stale hits.
  fs::remove(store / "xlmr_pii/model.onnx");
  models::raise_model_generation();
  EXPECT_FALSE(runners.xlmr_pii_available());
  // The tokenizer file is still found, so the missing model file alone makes the runner
  // unavailable.
  EXPECT_TRUE(runners.resolves("xlmr_pii/tokenizer.json"));
  // Called directly, because the availability check is already false and the runner's own error is
  // the point here.
  HitsResult gone = runners.run_xlmr_pii(two_pages(), {1, 2}, RunContext{});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "XLM-R-PII-Modell xlmr_pii/model.onnx fehlt");

  // A tampered file: the gate's refusal is the runner's error, unchanged.
  std::string model = tw::test::make_token_classifier(t.path(), 2, {{7, 1}});
  // One flipped bit keeps the length of the file, so only a check of its content can notice it.
  model[model.size() / 2] = static_cast<char>(model[model.size() / 2] ^ 0x01);
  // No sign() follows, so the manifest still describes the untouched model. The generation need
  // not be raised either: the failed build above left nothing cached for it.
  store.put_unlisted("xlmr_pii/model.onnx", model);
  ::testing::internal::CaptureStderr();
  auto tampered = detect_document(two_pages(), std::nullopt, nullptr, nullptr, &runners);
  std::string log = ::testing::internal::GetCapturedStderr();
  // A runner's failure does not fail the detection. The result arrives with the engine's name and
  // a failed status, and the full message goes to stderr only.
  ASSERT_TRUE(tampered);
  EXPECT_EQ(tampered->ner_engine_used, "xlmr-pii");
  EXPECT_EQ(tampered->ner_status, "failed:msg");
  EXPECT_NE(log.find("[detect] secure XLM-R fallback failed: §203-Integritätsprüfung fehlgeschlagen für "
                     "xlmr_pii/model.onnx"),
            std::string::npos)
      << log;
}

TEST(EntityFrame, CancelDropsTheHitsFoundSoFar) {
  TempDir t;
  ModelStore store(t / "models");
  install_probe(store, t.path());
  ProbeRunners runners;
  std::atomic<bool> cancel{false};
  Events events;
  // Cancelled after page 1 was read, before page 2.
  events.on_event = [&](const WorkProgress& p) {
    if (p.stage == "detect-ner" && p.current == 1u && p.total == 2u && p.label == "KI-Modell") cancel = true;
  };
  // Page 1 holds a name, yet the answer is the cancel error and not a partial list.
  auto direct = runners.run_xlmr_pii(two_pages(), {1, 2}, RunContext{&cancel, &events});
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().code(), ErrorCode::Cancelled);
  EXPECT_EQ(direct.error().message(), "Vorgang abgebrochen.");

  // Without the reset the second run would start out cancelled. The handler is still in place and
  // sets the flag again at 1/2, this time inside detect_document, which must pass the error on
  // instead of turning it into a status.
  cancel = false;
  auto r = detect_document(two_pages(), std::nullopt, &cancel, &events, &runners);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::Cancelled);
  EXPECT_EQ(r.error().message(), "Vorgang abgebrochen.");
}

TEST(EntityFrame, RuntimeInTheModelsFolderNeedsItsManifestEntry) {
  // The verified runtime path is kept for the process: a fresh one is needed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code, as failed expectations inside it would not reach the
  // parent. The second store signs the same folder again with only the two model files listed,
  // while the runtime library stays on disk. Both models then count as missing, and no build is
  // even tried.
  EXPECT_EXIT(
      {
        TempDir t;
        ModelStore store(t / "models");
        install_probe(store, t.path());
        // The manifest lists the model files but not the runtime beside them.
        ModelStore relisted(t / "models");
        relisted.put("xlmr_pii/model.onnx", tw::test::read_file(store / "xlmr_pii/model.onnx"));
        relisted.put("xlmr_pii/tokenizer.json", tw::test::read_file(store / "xlmr_pii/tokenizer.json"));
        relisted.sign();
        ProbeRunners runners;
        auto r = detect_document(two_pages(), std::nullopt, nullptr, nullptr, &runners);
        bool ok = r && !runners.xlmr_pii_available() && r->ner_engine_used == "none" &&
                  r->ner_status == "missing_models" && runners.builds == 0;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ModelSlot, BuildsOncePerGenerationAndNeverCachesAFailure) {
  ModelSlot<int> slot;
  int builds = 0;
  bool fail = false;
  auto build = [&]() -> std::expected<int, CommandError> {
    ++builds;
    if (fail) return std::unexpected(CommandError::msg("probe tokenize: kaputt"));
    // The state is the number of its build, so the entries in stepped tell which build served a
    // page: "1:3" is build 1 on page 3.
    return builds;
  };
  ParseResult parsed;
  parsed.pages.push_back(test::grid_page(1, "a"));
  parsed.pages.push_back(test::grid_page(2, " \n\t "));
  parsed.pages.push_back(test::grid_page(3, "b"));
  std::vector<std::string> stepped;
  auto step = [&](int& state, const ParsedPage& page, std::vector<EntityHit>&) -> std::expected<void, CommandError> {
    stepped.push_back(std::to_string(state) + ":" + std::to_string(page.page_number));
    return {};
  };
  Events events;
  RunContext ctx{nullptr, &events};

  // No page to process: no build, no event, no error.
  std::vector<uint32_t> none = {9};
  EXPECT_TRUE(run_entity_model(slot, runner_pages(parsed, &none), ctx, true, build, step));
  EXPECT_EQ(builds, 0);
  EXPECT_TRUE(events.seen.empty());

  // A blank page gets its event but no step.
  EXPECT_TRUE(run_entity_model(slot, runner_pages(parsed), ctx, true, build, step));
  EXPECT_TRUE(run_entity_model(slot, runner_pages(parsed), ctx, true, build, step));
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(stepped, (std::vector<std::string>{"1:1", "1:3", "1:1", "1:3"}));
  EXPECT_EQ(events.ner_steps(), (std::vector<std::string>{"1/3", "2/3", "3/3", "1/3", "2/3", "3/3"}));

  // A failed rebuild reports its error and is tried again at the next run.
  models::raise_model_generation();
  fail = true;
  auto failed = run_entity_model(slot, runner_pages(parsed), ctx, true, build, step);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "probe tokenize: kaputt");
  fail = false;
  stepped.clear();
  EXPECT_TRUE(run_entity_model(slot, runner_pages(parsed), ctx, true, build, step));
  // Build 1 succeeded, build 2 failed and build 3 replaced it. The pages then see state 3, so the
  // old state 1 was not brought back.
  EXPECT_EQ(builds, 3);
  EXPECT_EQ(stepped, (std::vector<std::string>{"3:1", "3:3"}));
}

TEST(ModelSlot, WaitingForTheRunnerCanBeCancelled) {
  ModelSlot<int> slot;
  ParseResult parsed;
  parsed.pages.push_back(test::grid_page(1, "a"));
  auto build = []() -> std::expected<int, CommandError> { return 1; };
  // The first promise tells that the holder is inside its step, the second lets it go on. A
  // promise can be set only once, which fits the single page and its single step.
  std::promise<void> inside, release;
  auto release_future = release.get_future().share();
  auto holder = std::async(std::launch::async, [&] {
    return run_entity_model(slot, runner_pages(parsed), RunContext{}, true, build,
                            [&](int&, const ParsedPage&, std::vector<EntityHit>&) -> std::expected<void, CommandError> {
                              inside.set_value();
                              release_future.wait();
                              return {};
                            });
  });
  // Waiting here makes sure the slot is taken before the second run starts; otherwise the waiter
  // could get in first and finish at once.
  inside.get_future().wait();

  std::atomic<bool> cancel{false};
  auto waiter = std::async(std::launch::async, [&] {
    return run_entity_model(
        slot, runner_pages(parsed), RunContext{&cancel, nullptr}, true, build,
        [](int&, const ParsedPage&, std::vector<EntityHit>&) -> std::expected<void, CommandError> { return {}; });
  });
  // The timeout shows the second run is really blocked, since its step returns immediately once it
  // gets the slot.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  cancel = true;
  // Answers while the first run still holds the runner.
  auto cancelled = waiter.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code(), ErrorCode::Cancelled);
  // This has to come before holder.get(), which would otherwise wait forever. The holder still
  // ends well, so the cancelled waiter did not disturb it.
  release.set_value();
  EXPECT_TRUE(holder.get());
}

}  // namespace
}  // namespace tw::detect
