// The count of model installations. Every cached model state records the value it was
// built at and is rebuilt at its next use once the count has moved on.
#pragma once

#include <cstdint>

namespace tw::models {

// Starts at 1; read and raised atomically from any thread.
uint64_t model_generation();
// Raised by one after a download that installed or confirmed at least one file.
void raise_model_generation();

}  // namespace tw::models
