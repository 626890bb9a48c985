// Commands of the shell itself: the liveness probe and the detection profiles.
#include "app/dispatcher.hpp"
#include "commands/families.hpp"
#include "detect/profiles.hpp"

namespace tw {
namespace {

CommandReply redact_ping(Call&) {
  return reply_json(json::quote("tarnwerk-desktop sidecar alive (mupdf=true, ocr=true, ner=true)"));
}

CommandReply detection_profiles_command(Call&) {
  json::Writer w;
  w.begin_array();
  for (const auto& p : detect::detection_profiles()) {
    w.begin_object().key("id").string(p.id).key("enabledTypes").begin_array();
    for (auto t : p.enabled_types) w.string(t);
    w.end_array().end_object();
  }
  w.end_array();
  return reply_json(w.take());
}

}  // namespace

void register_shell_commands(CommandRegistry& r) {
  r.set("redact_ping", redact_ping);
  r.set("detection_profiles", detection_profiles_command);
}

}  // namespace tw
