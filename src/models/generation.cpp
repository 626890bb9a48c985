/*
 * Holds the count in one process-wide atomic, so readers and raisers need no lock.
 */
#include "models/generation.hpp"

#include <atomic>

namespace tw::models {

namespace {
std::atomic<uint64_t> g_generation{1};
}

uint64_t model_generation() { return g_generation.load(); }
void raise_model_generation() { g_generation.fetch_add(1); }

}  // namespace tw::models
