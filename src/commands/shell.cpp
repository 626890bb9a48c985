// Commands of the shell itself: liveness and installation probes, detection profiles,
// files the front end writes, the debug log, machine facts, the signature check,
// import-path expansion, start file and demo document, and the machine policies.
#include <sodium.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "commands/dispatcher.hpp"
#include "shell/shell_files.hpp"
#include "shell/system_facts.hpp"
#include "commands/families.hpp"
#include "detect/profiles.hpp"
#include "models/paths.hpp"
#include "platform/environment.hpp"
#include "platform/policies.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Answers probes about the program and the machine and writes files for the front end. The
// handlers do not build on each other and share no state here: most turn the result of one helper
// into JSON, and both save commands end in `write_or_error`. `get_group_policies` is the one that
// reads the application context.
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

// The application, target and capability fields are constants; only `modelsPresent` is looked up,
// anew on each call. It tells whether files can be found, not whether a model loads.
CommandReply version_probe(Call&) {
  struct Entry {
    const char* key;
    std::string relative;
    uint64_t size = 0;  // 0: presence alone counts
  };
  // A `std::string`, so that the `+` with the literals in the table below compiles to string
  // concatenation.
  const std::string ocr_ext(models::kLineEngineModelExtension);
  const Entry entries[] = {
      {"nerOnnx", "ner/model.onnx"},
      {"nerVocab", "ner/vocab.txt"},
      {"nerOrtDll", std::string(models::kOnnxRuntimeLibrary)},
      {"ocrTextRec", "ocr/text-recognition" + ocr_ext},
      {"ocrTextDet", "ocr/text-detection" + ocr_ext},
      {"glinerModel", "gliner/model.onnx"},
      {"glinerTokenizer", "gliner/tokenizer.json"},
      {"gliner2Encoder", "gliner2/encoder.onnx"},
      {"gliner2SpanRep", "gliner2/span_rep.onnx"},
      {"gliner2CountPred", "gliner2/count_pred.onnx"},
      {"gliner2Scorer", "gliner2/scorer.onnx"},
      {"gliner2Tokenizer", "gliner2/tokenizer.json"},
      {"glinerPiiModel", "gliner_pii/model.onnx"},
      {"glinerPiiTokenizer", "gliner_pii/tokenizer.json"},
      {"xlmrPiiModel", "xlmr_pii/model.onnx"},
      {"xlmrPiiTokenizer", "xlmr_pii/tokenizer.json"},
      {"paddleDet", "paddle/det.onnx", models::kPaddleDetBytes},
      {"paddleRec", "paddle/rec.onnx", models::kPaddleRecBytes},
  };
  json::Writer w;
  w.begin_object()
      .key("app")
      .string("tarnwerk-desktop")
      .key("target")
      .string("x86_64")
      .key("hasMupdf")
      .boolean(true)
      .key("hasOcr")
      .boolean(true)
      .key("hasNer")
      .boolean(true)
      .key("modelsPresent")
      .begin_object();
  for (const auto& e : entries) {
    // An entry with a size is looked up together with its expected byte count; the others leave
    // `size` at 0 and need only be found.
    bool present = e.size ? models::resolve_model_path_sized(e.relative, e.size).has_value()
                          : models::resolve_model_path(e.relative).has_value();
    w.key(e.key).boolean(present);
  }
  w.end_object().end_object();
  return reply_json(w.take());
}

CommandReply dev_auto_open(Call&) {
  json::Writer w;
  w.opt_string(platform::unicode_env("VX_DEV_OPEN"));
  return reply_json(w.take());
}

CommandReply get_cli_file_arg(Call&) {
  json::Writer w;
  w.opt_string(cli_file_arg(platform::first_process_argument()));
  return reply_json(w.take());
}

// The first existing candidate wins, in the order environment variable, program folder, source
// folder of a development build. The variable thus overrides the bundled file, and if it names a
// file that does not exist the search goes on.
std::optional<std::string> demo_pdf_location() {
  std::vector<fs::path> candidates;
  if (auto v = platform::unicode_env("VX_DEMO_PDF")) candidates.emplace_back(*v);
  if (auto dir = platform::program_dir()) candidates.push_back(*dir / "resources" / "demo.pdf");
#ifdef TW_DEV_SOURCE_DIR
  candidates.push_back(fs::path(TW_DEV_SOURCE_DIR) / "resources" / "demo.pdf");
#endif
  for (const auto& c : candidates) {
    std::error_code ec;
    // The `error_code` form does not throw on a failed lookup; a candidate whose status cannot be
    // determined is passed over like a missing one.
    if (!fs::exists(fs::status(c, ec))) continue;
    // The path is answered as JSON text, which must be UTF-8. An existing file with another path
    // ends the search with nothing instead of falling through to the next candidate.
    if (!text::is_valid_utf8(c.string())) return std::nullopt;
    return c.string();
  }
  return std::nullopt;
}

CommandReply demo_pdf_path(Call&) {
  json::Writer w;
  w.opt_string(demo_pdf_location());
  return reply_json(w.take());
}

// Shared end of both save commands. `bytes` carries its length, so zero bytes inside binary data
// do not cut it short.
CommandReply write_or_error(const fs::path& path, std::string_view bytes) {
  if (auto r = replace_file_contents(path, bytes); !r)
    return reply_error(CommandError::msg(format("Datei schreiben: {}", r.error().display)));
  return reply_null();
}

CommandReply save_text_file(Call& call) {
  auto path = call.arg<std::string>("path");
  auto content = call.arg<std::string>("content");
  return write_or_error(path, content);
}

// Only the header's side is lowered, so `name` must be given in lower case: `X-Vx-Path` in the
// request matches "x-vx-path", but a capital in `name` would never match. The first match wins.
// The pointer reaches into `call.headers` and is valid only as long as those are.
const std::string* header_value(const Call& call, std::string_view name) {
  for (const auto& [k, v] : call.headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) same = std::tolower(static_cast<unsigned char>(k[i])) == name[i];
    if (same) return &v;
  }
  return nullptr;
}

// Accepts two forms. A raw body is the file's content, with the path as base64 in a header;
// otherwise the JSON arguments carry `path` and an array of numbers in `bytes`. A raw body, once
// present, decides the form: a bad header is an error, with no fallback to the arguments.
CommandReply save_binary_file(Call& call) {
  if (call.raw_body) {
    const std::string* header = header_value(call, "x-vx-path");
    bool visible = header != nullptr;
    // Only printable ASCII and tab pass. A missing header and one with other bytes end in the same
    // message.
    for (size_t i = 0; visible && i < header->size(); ++i) {
      auto c = static_cast<unsigned char>((*header)[i]);
      visible = (c >= 0x20 && c < 0x7F) || c == '\t';
    }
    if (!visible)
      return reply_error(CommandError::msg("save_binary_file: raw body without x-vx-path header (base64 des Pfads)"));
    // Base64 text is never shorter than what it decodes to, so its length is enough room.
    // "QzpcYQ==" has 8 characters and yields the 4 bytes of `C:\a`; `resize` then cuts the buffer
    // from 8 to 4.
    std::string decoded(header->size(), '\0');
    size_t len = 0;
    // No characters to ignore and no end pointer are given, so whitespace or trailing text makes
    // the decoding fail. The original variant also expects its `=` padding.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), header->data(),
                          header->size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
      return reply_error(CommandError::msg("x-vx-path base64: invalid base64 text"));
    decoded.resize(len);
    if (!text::is_valid_utf8(decoded))
      return reply_error(CommandError::msg("x-vx-path UTF-8: invalid UTF-8 sequence"));
    return write_or_error(decoded, *call.raw_body);
  }

  auto body = json::parse(call.args_json());
  const json::Value* path = nullptr;
  const json::Value* bytes = nullptr;
  // Both pointers reach into `body`, which must outlive them. Arguments that do not parse or are
  // no object leave both null and are reported as a missing `path`.
  if (body && body->is_object()) {
    if (auto it = body->find("path"); it != body->end() && it->is_string()) path = &*it;
    if (auto it = body->find("bytes"); it != body->end()) bytes = &*it;
  }
  if (!path) return reply_error(CommandError::msg("save_binary_file: fehlendes Feld 'path'"));
  if (!bytes || !bytes->is_array()) return reply_error(CommandError::msg("save_binary_file: fehlendes Feld 'bytes'"));
  std::string data;
  data.reserve(bytes->size());
  for (const auto& b : *bytes) {
    // "-0" is a whole number too; the parser files it as a signed integer.
    bool whole = b.is_number_unsigned() || (b.is_number_integer() && b.get<int64_t>() >= 0);
    // `whole` is tested first, so the unsigned read only sees numbers that are not negative. 0 and
    // 255 pass; -1, 1.5, 256 and "7" are refused.
    if (!whole || b.get<uint64_t>() > 255)
      return reply_error(CommandError::msg("save_binary_file: 'bytes' muss Zahlen 0-255 sein"));
    // Collected in memory first: one bad entry rejects the call before the target file is touched.
    data.push_back(static_cast<char>(b.get<uint64_t>()));
  }
  return write_or_error(path->get<std::string>(), data);
}

CommandReply append_debug_log_command(Call& call) {
  append_debug_log(call.arg<std::string>("line"));
  return reply_null();
}

// Answers null when there is no log path or when it is not valid UTF-8 and could not be written as
// JSON text.
CommandReply debug_log_path_command(Call&) {
  json::Writer w;
  auto p = debug_log_path();
  if (p && text::is_valid_utf8(p->string()))
    w.string(p->string());
  else
    w.null();
  return reply_json(w.take());
}

CommandReply system_info(Call&) { return reply_json(system_info_json(read_system_info())); }

// Three outcomes: true, false for a check that ran and did not match, and an error when the check
// itself reports one. Callers must not read the error as false.
CommandReply verify_ed25519_signature_command(Call& call) {
  auto payload = call.arg<std::string>("payloadHex");
  auto signature = call.arg<std::string>("signatureHex");
  auto key = call.arg<std::string>("publicKeyHex");
  auto r = verify_ed25519_signature(payload, signature, key);
  if (!r) return reply_plain_error(r.error());
  return reply_json(*r ? "true" : "false");
}

CommandReply expand_import_paths_command(Call& call) {
  auto paths = call.arg<std::vector<std::string>>("paths");
  json::Writer w;
  w.begin_array();
  for (const auto& p : expand_import_paths(paths)) w.string(p);
  w.end_array();
  return reply_json(w.take());
}

CommandReply get_group_policies(Call& call) {
  auto policies = call.ctx().policies.get();
  // An absent policy object is answered as an error, so the front end can tell it from policies
  // that set nothing.
  if (!policies)
    return reply_plain_error(format(
        "state not managed for field `policies` on command `{}`. You must call `.manage()` before using this command",
        call.name()));
  return reply_json(platform::group_policies_json(*policies));
}

}  // namespace

// The ping and the version probe run as tasks, the latter looking up many files; all others run on
// the window thread, file writes included.
void register_shell_commands(CommandRegistry& r) {
  r.set("redact_ping", RunsOn::Task, redact_ping);
  r.set("detection_profiles", RunsOn::Window, detection_profiles_command);
  r.set("version_probe", RunsOn::Task, version_probe);
  r.set("dev_auto_open", RunsOn::Window, dev_auto_open);
  r.set("get_cli_file_arg", RunsOn::Window, get_cli_file_arg);
  r.set("demo_pdf_path", RunsOn::Window, demo_pdf_path);
  r.set("save_text_file", RunsOn::Window, save_text_file);
  r.set("save_binary_file", RunsOn::Window, save_binary_file);
  r.set("append_debug_log", RunsOn::Window, append_debug_log_command);
  r.set("debug_log_path", RunsOn::Window, debug_log_path_command);
  r.set("system_info", RunsOn::Window, system_info);
  r.set("verify_ed25519_signature", RunsOn::Window, verify_ed25519_signature_command);
  r.set("expand_import_paths", RunsOn::Window, expand_import_paths_command);
  r.set("get_group_policies", RunsOn::Window, get_group_policies);
}

}  // namespace tw
