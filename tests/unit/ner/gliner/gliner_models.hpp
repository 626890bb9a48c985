// Tiny GLiNER models with fixed scores, built by tests/fixtures/ner_gliner/make_gliner_models.py
// (64 words each): a span model ("gliner_pii/" or "gliner/") and the four GLiNER2 sessions.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tw::ner::gliner::testing {

inline void make_gliner_models(const std::vector<std::string>& args) {
  std::string cmd = "/usr/bin/python3 '" +
                    (tw::test::source_dir() / "tests/fixtures/ner_gliner/make_gliner_models.py").string() + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  int status = 0;
  std::string out = tw::test::run_command(cmd + " 2>&1", &status);
  ASSERT_EQ(status, 0) << cmd << "\n" << out;
}

// `entries` "W:K:C:LOGIT": the logit of word W, width K (0 = one word), class C.
inline std::string span_model(const std::filesystem::path& work, int classes, std::vector<std::string> entries) {
  const std::filesystem::path out = work / ("span_" + std::to_string(classes) + ".onnx");
  std::vector<std::string> args = {"span", out.string(), std::to_string(classes), "64"};
  args.insert(args.end(), entries.begin(), entries.end());
  make_gliner_models(args);
  return tw::test::read_file(out);
}

// The four GLiNER2 files by their path in the models folder; `entries` "F:S:W:SCORE": the
// score of field F over start word S and width W (0 = one word).
inline std::map<std::string, std::string> gliner2_models(const std::filesystem::path& work, int hidden,
                                                         std::vector<std::string> entries) {
  const std::filesystem::path dir = work / ("g2_" + std::to_string(hidden));
  std::vector<std::string> args = {"gliner2", dir.string(), std::to_string(hidden), "64"};
  args.insert(args.end(), entries.begin(), entries.end());
  make_gliner_models(args);
  std::map<std::string, std::string> files;
  for (const char* name : {"encoder", "span_rep", "count_pred", "scorer"})
    files[std::string("gliner2/") + name + ".onnx"] = tw::test::read_file(dir / (std::string(name) + ".onnx"));
  return files;
}

}  // namespace tw::ner::gliner::testing
