/*
 * Runs a model session and words a failure by the step it happened in. `run_with_steps` hands the
 * inputs to the session; on an error, `run_step_error` uses the failure's kind and index to pick a
 * text from the caller's `RunStepTexts`. The constant tables at the end supply those texts for the
 * different runs.
 */
#include "ner/run_steps.hpp"

#include "base/format.hpp"

namespace tw::ner {

namespace {

// A step the table does not name (a runner that asks for more than it lists) still
// reads as a failure of that kind.
std::string_view step_at(const std::vector<std::string_view>& steps, size_t index, std::string_view fallback) {
  return index < steps.size() ? steps[index] : fallback;
}

// Both GLiNER tables below copy this list, so it has to stay above them to be initialised first. A
// text is picked by the position of the input, so the order must match that of the tensors given
// to the run.
const std::vector<std::string_view> kGlinerInputs = {"ids tensor",          "attn tensor",      "words_mask tensor",
                                                     "text_lengths tensor", "span_idx tensor",  "span_mask tensor"};

}  // namespace

// With `kXlmrPiiSteps`, an input failure at index 1 reads "attention tensor"; index 2 lies past
// the two listed texts and reads "input tensor".
CommandError run_step_error(const RunStepTexts& texts, const models::RunFailure& failure) {
  std::string_view step;
  switch (failure.step) {
    case models::RunFailure::Step::Input:
      step = step_at(texts.inputs, failure.index, "input tensor");
      break;
    case models::RunFailure::Step::Run:
      step = texts.run;
      break;
    case models::RunFailure::Step::Output:
      step = step_at(texts.outputs, failure.index, "extract output");
      break;
  }
  return CommandError::msg(format("{}{}: {}", texts.prefix, step, failure.text));
}

std::expected<std::vector<models::FloatTensor>, CommandError> run_with_steps(
    const models::OnnxSession& session, std::span<const models::InputTensor> inputs,
    std::span<const std::string> output_names, const RunStepTexts& texts) {
  auto out = session.run_steps(inputs, output_names);
  if (!out) return std::unexpected(run_step_error(texts, out.error()));
  return std::move(*out);
}

const RunStepTexts kXlmrPiiSteps{"xlmr-pii ", {"ids tensor", "attention tensor"}, "ort run", {"extract logits"}};
const RunStepTexts kBardsaiPiiSteps{"bardsai-pii ", {"ids tensor", "attention tensor"}, "ort run", {"extract logits"}};
const RunStepTexts kGlinerPiiSteps{"gliner_pii ", kGlinerInputs, "ort run", {"extract logits"}};
const RunStepTexts kGlinerSteps{"gliner ", kGlinerInputs, "ort run", {"extract logits"}};
const RunStepTexts kGliner2EncoderSteps{
    "gliner2 ", {"ids tensor", "attn tensor"}, "encoder run", {"extract hidden"}};
const RunStepTexts kGliner2SpanRepSteps{
    "gliner2 ", {"token_emb tensor", "span_idx tensor"}, "span_rep run", {"extract span_rep"}};
const RunStepTexts kGliner2CountPredSteps{"gliner2 ", {"[P] tensor"}, "count_pred run", {"extract count_logits"}};
const RunStepTexts kGliner2ScorerSteps{
    "gliner2 ", {"span_rep input tensor", "field_embs tensor"}, "scorer run", {"extract span_scores"}};
// With no prefix a failure starts with the step itself, as in "mask tensor: …".
const RunStepTexts kBertNerSteps{"", {"ids tensor", "mask tensor", "segment tensor"}, "ort run", {"extract logits"}};

}  // namespace tw::ner
