// Commands of the formats family: detect_ghostscript (the user's Ghostscript, found or
// null) and convert_pdfa (the archival copy of a finished PDF).
#include <exception>

#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "pdfa/convert.hpp"
#include "pdfa/ghostscript.hpp"

namespace tw {

namespace {

CommandReply detect_ghostscript(Call& call) {
  // The key is required; its value may be null.
  if (!call.find("overridePath")) (void)call.arg<std::string>("overridePath");
  auto override_path = call.arg<std::optional<std::string>>("overridePath");
  try {
    return reply_json(pdfa::ghostscript_json(pdfa::locate_ghostscript(override_path)));
  } catch (const std::exception& e) {
    return reply_error(CommandError::msg(format("detect_ghostscript join: {}", e.what())));
  }
}

CommandReply convert_pdfa(Call& call) {
  auto in_path = call.arg<std::string>("inPath");
  auto out_path = call.arg<std::string>("outPath");
  auto profile = call.arg<std::string>("profile");
  // Accepted for the caller's sake; the conversion finds Ghostscript itself.
  (void)call.arg<std::string>("gsPath");
  auto remove_input = call.arg<bool>("removeInput");
  try {
    auto result = pdfa::convert_to_pdfa(in_path, out_path, profile);
    if (!result) return reply_error(result.error());
    if (remove_input && !pdfa::same_path(in_path, out_path)) {
      std::error_code ec;
      std::filesystem::remove(in_path, ec);  // a failure leaves the input and changes nothing
    }
    return reply_json(pdfa::pdfa_result_json(*result));
  } catch (const std::exception& e) {
    return reply_error(CommandError::msg(format("PDF/A-Aufgabe: {}", e.what())));
  }
}

}  // namespace

void register_formats_commands(CommandRegistry& r) {
  r.set("detect_ghostscript", RunsOn::Task, detect_ghostscript);
  r.set("convert_pdfa", RunsOn::Task, convert_pdfa);
}

}  // namespace tw
