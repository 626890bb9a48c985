/*
 * Lets a language model answer about a finished PDF, with a detection check before and after the
 * model runs. `assist_on_output` is the guarded path: it parses the bytes, checks the result,
 * joins the page texts, locks the slot, generates, and checks the answer too. Any error ends the
 * course there, and an answer with findings is never returned.
 */
#include "pseudonym/assistant.hpp"

#include "base/format.hpp"
#include "detect/pipeline.hpp"
#include "parse/ocr_settings.hpp"
#include "parse/parse_core.hpp"

namespace tw::pseudonym {

// NotLoaded leaves the switch and uses the final return. The count is read only for ResidualPii,
// the text only for the other two kinds.
std::string AssistantError::message() const {
  switch (kind) {
    case Kind::OutputUnreadable:
      return format("Ausgabe konnte nicht neu gelesen werden (§203): {}", text);
    case Kind::ResidualPii:
      return format("Ausgabe trägt noch {} Rest-PII-Treffer — Assistent verweigert (§203).", count);
    case Kind::Model:
      return format("Modellfehler: {}", text);
    case Kind::NotLoaded:
      break;
  }
  return "Assistent nicht geladen.";
}

LlmSlot& llm_slot() {
  static LlmSlot slot;
  return slot;
}

// Summarize ignores `user_text`; the other tasks place it after the document.
std::string user_prompt(AssistantTask task, std::string_view document_text, std::string_view user_text) {
  switch (task) {
    case AssistantTask::Summarize:
      return format("Fasse folgendes Dokument in 2\u20133 Sätzen zusammen:\n\n{}", document_text);
    case AssistantTask::Question:
      return format("Dokument:\n{}\n\nFrage: {}", document_text, user_text);
    case AssistantTask::Reply:
      break;
  }
  return format("Dokument:\n{}\n\nEntwirf eine kurze Antwort. Absicht: {}", document_text, user_text);
}

namespace {
AssistantError unreadable(std::string text) { return {AssistantError::Kind::OutputUnreadable, std::move(text), 0}; }

std::expected<ParseResult, AssistantError> reparse(std::string_view pdf_bytes) {
  auto config = ocr_config_from(std::nullopt, std::nullopt);
  auto parsed = parse_bytes_with_config(pdf_bytes, config, nullptr, nullptr, std::nullopt);
  if (!parsed) return std::unexpected(unreadable(format("Ausgabe neu einlesen: {}", parsed.error().message())));
  return std::move(*parsed);
}

std::string join_lines(const ParseResult& parsed) {
  std::string out;
  // Line feeds go between pages only: "A" and "B" give "A\nB", and no pages give an empty string.
  for (size_t i = 0; i < parsed.pages.size(); ++i) {
    if (i) out += '\n';
    out += parsed.pages[i].text;
  }
  return out;
}
}  // namespace

// Returns the text without the residual check, so a caller that passes it on must run that check
// itself.
std::expected<std::string, AssistantError> reread_output(std::string_view pdf_bytes) {
  auto parsed = reparse(pdf_bytes);
  if (!parsed) return std::unexpected(parsed.error());
  return join_lines(*parsed);
}

// Succeeds only when detection ran and suggested nothing. A detection failure is an error as well,
// so an unchecked text never counts as passed.
std::expected<void, AssistantError> assistant_residual_check(const ParseResult& parsed) {
  detect::DetectOptions options;
  options.regex_only = true;
  auto found = detect::detect_document(parsed, options);
  if (!found)
    return std::unexpected(unreadable(format("Rest-PII-Prüfung fehlgeschlagen: {}", found.error().message())));
  if (!found->suggestions.empty())
    return std::unexpected(AssistantError{AssistantError::Kind::ResidualPii, {}, found->suggestions.size()});
  return {};
}

// Neither checks the text nor locks the slot; both are up to the caller, as `assist_on_output`
// does.
std::expected<std::string, AssistantError> run_assistant(LlmBackend& backend, AssistantTask task,
                                                         std::string_view document_text, std::string_view user_text) {
  return backend.generate(kSystemPrompt, user_prompt(task, document_text, user_text));
}

std::expected<std::string, AssistantError> assist_on_output(LlmSlot& slot, std::string_view pdf_bytes,
                                                            AssistantTask task, std::string_view user_text) {
  auto parsed = reparse(pdf_bytes);
  if (!parsed) return std::unexpected(parsed.error());
  // Must come before the text is handed to the back end, since a later refusal could not take it
  // back.
  if (auto c = assistant_residual_check(*parsed); !c) return std::unexpected(c.error());
  auto text = join_lines(*parsed);
  // Held to the end: generate calls never overlap and the back end is never released
  // while it runs.
  std::lock_guard lock(slot.mutex);
  // The default error has the kind NotLoaded. The pointer is tested under the lock, because
  // `mutex` guards it.
  if (!slot.backend) return std::unexpected(AssistantError{});
  auto answer = run_assistant(*slot.backend, task, text, user_text);
  if (!answer) return std::unexpected(answer.error());
  ParseResult check;
  // Wraps the answer as the text of a single page, so the same check that judged the document can
  // judge it.
  check.pages.push_back({1, 0, 0, *answer, {}, {}});
  if (auto c = assistant_residual_check(check); !c) return std::unexpected(c.error());
  return answer;
}

}  // namespace tw::pseudonym
