// ONNX Runtime from the model store: the verified library path, loading and its
// refusals, thread counts, and sessions from verified bytes.
//
// The library path and the loaded runtime live for the process, so every check that
// needs a fresh process runs as a child (threadsafe death-test style re-runs the test).
#include "models/onnx_runtime.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "models/manifest.hpp"
#include "models/paths.hpp"
#include "support/model_store.hpp"
#include "support/test_support.hpp"

namespace tw::models {
namespace {

namespace fs = std::filesystem;
using tw::test::ModelStore;
using tw::test::TempDir;

const std::string kLib(kOnnxRuntimeLibrary);

TEST(OnnxRuntime, ThreadCounts) {
  struct Case {
    const char* env;
    unsigned processors;
    uint32_t threads;
  };
  const Case cases[] = {
      {nullptr, 0, 2},   {nullptr, 1, 1},   {nullptr, 2, 1},
      {nullptr, 3, 1},   {nullptr, 4, 2},   {nullptr, 8, 6},
      {nullptr, 12, 10}, {nullptr, 16, 14}, {"3", 8, 3},
      {"+4", 8, 4},      {"0", 8, 6},       {"-1", 8, 6},
      {" 3", 8, 6},      {"3 ", 8, 6},      {"3x", 8, 6},
      {"", 8, 6},        {"+", 8, 6},       {"99999999999999999999", 8, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ner_threads_from(c.env, c.processors), c.threads) << (c.env ? c.env : "(unset)") << " " << c.processors;
  }
}

// Runs `body` in a fresh process; its exit code 0 means it held.
#define IN_FRESH_PROCESS(body)                      \
  do {                                              \
    GTEST_FLAG_SET(death_test_style, "threadsafe"); \
    EXPECT_EXIT(                                    \
        {                                           \
          body;                                     \
          std::exit(0);                             \
        },                                          \
        ::testing::ExitedWithCode(0), "");          \
  } while (0)

TEST(OnnxRuntime, LibraryPathNeedsTheManifest) {
  IN_FRESH_PROCESS({
    TempDir t;
    ModelStore store(t / "models");
    // Absent everywhere: nothing, repeatedly.
    if (onnx_runtime_path() || onnx_runtime_path()) std::exit(1);
    // In the models directory without a manifest entry: refused although it exists.
    store.put("ner/vocab.txt", "[PAD]\n");
    store.sign();
    store.put_unlisted(kLib, tw::test::read_file(tw::test::onnx_runtime_library()));
    if (onnx_runtime_path()) std::exit(2);
    // Listed and signed: found, and kept even after the file is gone.
    store.copy(kLib, tw::test::onnx_runtime_library());
    store.sign();
    auto p = onnx_runtime_path();
    if (!p || *p != store / kLib) std::exit(3);
    fs::remove(store / kLib);
    if (onnx_runtime_path() != p) std::exit(4);
  });
}

TEST(OnnxRuntime, OldRuntimeIsRefused) {
  IN_FRESH_PROCESS({
    auto err = init_onnx_environment(TW_FAKE_OLD_ORT);
    if (!err || err->find("ONNX Runtime 1.20.0 is older than 1.24") == std::string::npos) std::exit(1);
    if (err->find(TW_FAKE_OLD_ORT) == std::string::npos) std::exit(2);
    // Nothing was taken over: the real runtime still loads afterwards.
    if (init_onnx_environment(tw::test::onnx_runtime_library())) std::exit(3);
  });
  IN_FRESH_PROCESS({
    auto err = init_onnx_environment("/nonexistent/libonnxruntime.so.1");
    if (!err || err->find("/nonexistent/libonnxruntime.so.1: cannot load") != 0) std::exit(1);
    auto session = build_entity_session("x", "ort load probe model");
    if (session || session.error().message() != "no onnxruntime lib path") std::exit(2);
  });
}

TEST(OnnxRuntime, SessionFromVerifiedBytesRuns) {
  TempDir t;
  ModelStore store(t / "models");
  store.copy(kLib, tw::test::onnx_runtime_library());
  store.put("probe/model.onnx", tw::test::make_token_classifier(t.path(), 3, {{5, 2}, {7, 1}}));
  store.sign();

  auto bytes = read_verified_model_bytes(store / "probe/model.onnx", "probe/model.onnx");
  ASSERT_TRUE(bytes) << bytes.error().message();
  auto session = build_entity_session(*bytes, "ort load probe model");
  ASSERT_TRUE(session) << session.error().message();

  std::vector<InputTensor> in = {{"input_ids", {1, 4}, std::vector<int64_t>{1, 5, 7, 5}},
                                 {"attention_mask", {1, 4}, std::vector<int64_t>{1, 1, 1, 0}}};
  const std::vector<std::string> out_names = {"logits"};
  auto out = session->run(in, out_names);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].shape, (std::vector<int64_t>{1, 4, 3}));
  EXPECT_EQ((*out)[0].data, (std::vector<float>{4, 0, 0, 0, 0, 4, 0, 4, 0, 0, 0, 0}));

  // The runtime's own words reach the caller.
  auto bad = session->run(in, std::vector<std::string>{"no_such_output"});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("no_such_output"), std::string::npos) << bad.error();
  // Each failing step is told apart: an input that cannot be built, the run, an output
  // that is no float tensor.
  std::vector<InputTensor> short_mask = {{"input_ids", {1, 4}, std::vector<int64_t>{1, 5, 7, 5}},
                                         {"attention_mask", {1, 4}, std::vector<int64_t>{1, 1}}};
  auto input = session->run_steps(short_mask, out_names);
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error().step, RunFailure::Step::Input);
  EXPECT_EQ(input.error().index, 1u);
  std::vector<InputTensor> misnamed = {{"input_ids", {1, 4}, std::vector<int64_t>{1, 5, 7, 5}},
                                       {"mask", {1, 4}, std::vector<int64_t>{1, 1, 1, 0}}};
  auto run = session->run_steps(misnamed, out_names);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().step, RunFailure::Step::Run);
  const fs::path int_model = t / "int_logits.onnx";
  int status = 0;
  tw::test::run_command("/usr/bin/python3 '" +
                            (tw::test::source_dir() / "tests/fixtures/models/make_token_classifier.py").string() +
                            "' '" + int_model.string() + "' 3 0 --int-logits 2>&1",
                        &status);
  ASSERT_EQ(status, 0);
  auto int_session = build_entity_session(tw::test::read_file(int_model), "ort load probe model");
  ASSERT_TRUE(int_session) << int_session.error().message();
  auto output = int_session->run_steps(in, out_names);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().step, RunFailure::Step::Output);
  EXPECT_EQ(output.error().index, 0u);
  EXPECT_EQ(output.error().text, "output `logits` is not a float tensor");

  auto broken = build_entity_session("not a model", "ort load probe model");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("ort load probe model: ")) << broken.error().message();
}

}  // namespace
}  // namespace tw::models
