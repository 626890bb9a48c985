// Commands of the llm family: the local assistant's status and its three working
// commands, each guarded by the residual-data checks of the assistant core.
#include "base/file_io.hpp"
#include "base/format.hpp"
#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "pseudonym/assistant.hpp"

namespace tw {
namespace {

// Tells whether an assistant backend is loaded, lets it be dropped, and runs three assistant tasks
// over an output file on disk. The slot returned by `pseudonym::llm_slot()` is the shared state:
// the status and the switch hold its mutex while they touch `backend`, and `assist` passes the
// whole slot on to the core without locking it here.
CommandReply llm_status(Call&) {
  auto& slot = pseudonym::llm_slot();
  std::lock_guard lock(slot.mutex);
  return reply_json(slot.backend ? "true" : "false");
}

CommandReply set_llm_enabled(Call& call) {
  auto enabled = call.arg<bool>("enabled");
  (void)call.arg<std::optional<std::string>>("modelPath");
  // Refused before the slot is touched, so a request to switch on leaves `backend` as it was.
  if (enabled) return reply_error(CommandError::msg("Das LLM-Feature ist in diesem Build nicht aktiviert."));
  auto& slot = pseudonym::llm_slot();
  std::lock_guard lock(slot.mutex);
  slot.backend.reset();
  return reply_null();
}

// `text_key` names the argument that carries the user's words; null means the task has none, and
// the core gets an empty string.
CommandReply assist(Call& call, pseudonym::AssistantTask task, const char* text_key) {
  auto out_path = call.arg<std::string>("outPath");
  std::string user_text = text_key ? call.arg<std::string>(text_key) : std::string();
  auto bytes = read_file_bytes(out_path);
  if (!bytes) return reply_error(CommandError::msg(format("Ausgabedatei lesen: {}", bytes.error().display)));
  auto answer = pseudonym::assist_on_output(pseudonym::llm_slot(), *bytes, task, user_text);
  if (!answer) return reply_error(CommandError::msg(answer.error().message()));
  return reply_json(json::quote(*answer));
}

}  // namespace

void register_llm_commands(CommandRegistry& r) {
  r.set("llm_status", RunsOn::Window, llm_status);
  r.set("set_llm_enabled", RunsOn::Task, set_llm_enabled);
  r.set("llm_summarize", RunsOn::Task, [](Call& c) { return assist(c, pseudonym::AssistantTask::Summarize, nullptr); });
  r.set("llm_qa", RunsOn::Task, [](Call& c) { return assist(c, pseudonym::AssistantTask::Question, "question"); });
  r.set("llm_draft", RunsOn::Task, [](Call& c) { return assist(c, pseudonym::AssistantTask::Reply, "intent"); });
}

}  // namespace tw
