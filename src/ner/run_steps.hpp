// The texts of the steps of one model run: each input tensor, the run, each output
// read as floats. A failure names its own step ("xlmr-pii attention tensor: …"), so a
// broken input, a broken model and an unexpected output are told apart.
#pragma once

#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/onnx_runtime.hpp"

namespace tw::ner {

struct RunStepTexts {
  std::string_view prefix;                  // the runner's key and a blank; empty for none
  std::vector<std::string_view> inputs;     // one per input, in the order given to the run
  std::string_view run = "ort run";
  std::vector<std::string_view> outputs;    // one per output asked for
};

// "{prefix}{step}: {runtime text}" for the step that failed.
CommandError run_step_error(const RunStepTexts& texts, const models::RunFailure& failure);

// Runs the session; a failure is worded by `texts`.
std::expected<std::vector<models::FloatTensor>, CommandError> run_with_steps(
    const models::OnnxSession& session, std::span<const models::InputTensor> inputs,
    std::span<const std::string> output_names, const RunStepTexts& texts);

// The step texts of each runner.
extern const RunStepTexts kXlmrPiiSteps;
extern const RunStepTexts kBardsaiPiiSteps;
extern const RunStepTexts kGlinerPiiSteps;
extern const RunStepTexts kGlinerSteps;
extern const RunStepTexts kGliner2EncoderSteps;
extern const RunStepTexts kGliner2SpanRepSteps;
extern const RunStepTexts kGliner2CountPredSteps;
extern const RunStepTexts kGliner2ScorerSteps;
extern const RunStepTexts kBertNerSteps;

}  // namespace tw::ner
