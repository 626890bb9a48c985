// How a runner reaches one of its model files: found in the models directory or the
// shipped folder, then proven against the signed manifest; the bytes that were hashed
// are the bytes the runner loads.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tw::ner {

// `missing_text` when the file is nowhere ("XLM-R PII model.onnx fehlt"); the gate's
// own error, unchanged, when the file fails it.
std::expected<std::string, CommandError> verified_model_bytes(std::string_view relative,
                                                              std::string_view missing_text);

}  // namespace tw::ner
