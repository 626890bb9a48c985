// The local assistant: the back-end slot, the prompts, and the two residual-data checks
// that keep personal data away from the model and out of its answer.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "parse/parse_result.hpp"

namespace tw::pseudonym {

struct AssistantError {
  enum class Kind { OutputUnreadable, ResidualPii, Model, NotLoaded };
  Kind kind = Kind::NotLoaded;
  std::string text;  // OutputUnreadable and Model
  size_t count = 0;  // ResidualPii
  std::string message() const;
};

class LlmBackend {
 public:
  virtual ~LlmBackend() = default;
  virtual std::expected<std::string, AssistantError> generate(std::string_view system_prompt,
                                                              std::string_view user_prompt) = 0;
};

enum class AssistantTask { Summarize, Question, Reply };

inline constexpr const char* kSystemPrompt =
    "Du bist ein lokaler Assistent für bereits geschwärzte (PII-freie) juristische Dokumente. Das Eingabematerial "
    "wurde mit Tarnwerk Studio bereits aufbereitet. Gib niemals personenbezogene Daten aus. Wenn du glaubst, "
    "persönliche Daten zu erkennen, briche ab.";

// The process-wide slot; empty in this build. `mutex` guards `backend`.
struct LlmSlot {
  std::mutex mutex;
  std::unique_ptr<LlmBackend> backend;
};
LlmSlot& llm_slot();

std::string user_prompt(AssistantTask task, std::string_view document_text, std::string_view user_text);
std::expected<std::string, AssistantError> reread_output(std::string_view pdf_bytes);
std::expected<void, AssistantError> assistant_residual_check(const ParseResult& parsed);
std::expected<std::string, AssistantError> run_assistant(LlmBackend& backend, AssistantTask task,
                                                         std::string_view document_text, std::string_view user_text);

// The whole checked course of one working command on the output's bytes.
std::expected<std::string, AssistantError> assist_on_output(LlmSlot& slot, std::string_view pdf_bytes,
                                                            AssistantTask task, std::string_view user_text);

}  // namespace tw::pseudonym
