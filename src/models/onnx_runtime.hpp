// ONNX Runtime, loaded at run time from the verified library of the model store, and
// the sessions built on it.
//
// The program never links the runtime. The library is found like a model file, proven
// against the signed manifest, loaded once by its absolute path and kept until the
// process ends (unloading a runtime that owns thread pools is not safe). Sessions are
// created from bytes that were proven, never from a path opened a second time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace tw::models {

// The oldest runtime the program accepts.
inline constexpr int kOnnxRuntimeMinMajor = 1;
inline constexpr int kOnnxRuntimeMinMinor = 24;

// The verified path of the runtime library; a success is kept for the process, a miss
// or a refusal is tried again at the next call and never reported.
std::optional<std::filesystem::path> onnx_runtime_path();

// Loads the runtime from `library` unless one is loaded already, then creates the one
// process environment. Answers the loader's error text on failure.
std::optional<std::string> init_onnx_environment(const std::filesystem::path& library);

// The intra-op thread count of every entity-model session: VX_NER_THREADS when it is a
// count above 0, otherwise the processors less two (at least 1; 2 when unknown).
uint32_t ner_threads();
uint32_t ner_threads_from(const char* env_value, unsigned processors);

// The values of a boolean tensor, one byte each (0 or 1), as the runtime stores them.
struct BoolValues {
  std::vector<uint8_t> values;
};

struct InputTensor {
  std::string name;
  std::vector<int64_t> shape;
  std::variant<std::vector<int64_t>, std::vector<float>, BoolValues> data;
};

struct FloatTensor {
  std::vector<int64_t> shape;
  std::vector<float> data;
};

// Which step of a run failed: building input `index`, the run itself, or reading
// output `index` as floats; `text` is the runtime's own. Callers word each step in
// their own terms, so a broken input reads differently from a broken model.
struct RunFailure {
  enum class Step { Input, Run, Output };
  Step step = Step::Run;
  size_t index = 0;
  std::string text;
};

// How a session holds the buffers of its runs. `Pooled` (the runtime's defaults) plans
// each input shape's buffers once and keeps the largest run's memory for the next: right
// for models that run at the same shapes again and again. Models whose input shape
// changes with every run gain nothing from a plan per shape: `Unplanned` drops the plans
// and keeps the pool; `Released` also hands a run's buffers back when it ends, for a
// model whose runs are few and large (one page image at a time), whose kept pool would
// otherwise hold the largest page ever read. `Shared` plans nothing either and takes its
// buffers from one pool of the process that every `Shared` session draws on: models that
// never run at the same time as each other's largest runs then hold one peak, not the
// sum of theirs; a run asked to release hands that pool's free memory back. `Shared`
// sessions run one at a time beside other work of the process: their threads wait for
// the next step without spinning, which would take the cores that work runs on.
enum class SessionMemory { Pooled, Unplanned, Released, Shared };

class OnnxSession {
 public:
  OnnxSession(OnnxSession&&) noexcept;
  OnnxSession& operator=(OnnxSession&&) noexcept;
  ~OnnxSession();

  // One run; answers the named float outputs in the order asked, or the runtime's
  // error text. Safe to call from several threads at once.
  std::expected<std::vector<FloatTensor>, std::string> run(std::span<const InputTensor> inputs,
                                                           std::span<const std::string> output_names) const;
  // The same run, telling which step failed. `release` hands the memory the session's
  // pool no longer uses back when the run ends (as `Released` does after every run).
  std::expected<std::vector<FloatTensor>, RunFailure> run_steps(std::span<const InputTensor> inputs,
                                                                std::span<const std::string> output_names,
                                                                bool release = false) const;
  // The model's output names in the model's own order; models whose callers take "the
  // first output" read its name here.
  std::expected<std::vector<std::string>, std::string> output_names() const;

 private:
  friend std::expected<OnnxSession, CommandError> build_onnx_session(std::string_view, uint32_t, std::string_view,
                                                                     SessionMemory);
  struct Impl;
  explicit OnnxSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Session options (graph optimisation level 3, `intra_op_threads`, `memory`) and the
// session from `model_bytes`. The runtime must be initialised. Errors: "ort builder: {}",
// "ort opt: {}", "ort threads: {}", and `load_error_prefix` + ": " + the runtime's text.
std::expected<OnnxSession, CommandError> build_onnx_session(std::string_view model_bytes, uint32_t intra_op_threads,
                                                            std::string_view load_error_prefix,
                                                            SessionMemory memory = SessionMemory::Pooled);

// The whole recipe of an entity-model session: the verified runtime ("no onnxruntime lib
// path"), its initialisation ("ort init (load-dynamic): {}"), then the session with
// `ner_threads`; `load_error_prefix` names the model ("ort load xlmr-pii model").
std::expected<OnnxSession, CommandError> build_entity_session(std::string_view model_bytes,
                                                              std::string_view load_error_prefix);

}  // namespace tw::models
