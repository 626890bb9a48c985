/*
 * Turns the text printed by `reg` into typed policy values and writes them out as JSON. Each
 * policy costs one child process through `reg_query`; its output is decoded, split into lines and
 * searched for the type word, and the third field becomes the value. A failed start, a non-zero
 * exit status and unreadable output all end as an absent value, so callers cannot tell them apart.
 */
#include "platform/policies.hpp"

#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"

namespace tw::platform {

namespace {

// Standard output as UTF-8 lines; invalid bytes become U+FFFD (the Windows tool
// writes in the console code page), a carriage return before the line feed goes.
std::vector<std::string> output_lines(const RegOutput& output) {
  std::string decoded;
  const std::string& raw = output.standard_output;
  for (size_t i = 0; i < raw.size();) text::append_utf8(decoded, text::next_code_point(raw, i));
  std::vector<std::string> lines;
  size_t start = 0;
  // `<=` lets the pass after a final line feed run, so "a\r\n" gives "a" and an empty line, and
  // empty output gives one empty line.
  while (start <= decoded.size()) {
    size_t end = decoded.find('\n', start);
    std::string line = decoded.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The third whitespace-separated field of the first line that holds `type_word`.
std::optional<std::string> third_field_of_typed_line(const RegOutput& output, std::string_view type_word) {
  if (output.exit_status != 0) return std::nullopt;
  for (const auto& line : output_lines(output)) {
    if (line.find(type_word) == std::string::npos) continue;
    auto fields = text::split_white_space(line);
    // The first line holding the type word decides: when it is too short, later lines are not
    // tried.
    if (fields.size() < 3) return std::nullopt;
    return std::string(fields[2]);
  }
  return std::nullopt;
}

std::optional<uint32_t> parse_hex_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * 16 + static_cast<uint64_t>(d);
    // Checked after each digit, so `v` stays below 2^36 and cannot wrap. "1F" gives 1, then 31;
    // "100000000" is refused at its ninth digit, while leading zeros are accepted.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace

std::optional<std::string> reg_sz_value(const RegOutput& output) { return third_field_of_typed_line(output, "REG_SZ"); }

std::optional<bool> reg_dword_flag(const RegOutput& output) {
  auto field = third_field_of_typed_line(output, "REG_DWORD");
  if (!field) return std::nullopt;
  std::string_view digits = *field;
  while (digits.starts_with("0x")) digits.remove_prefix(2);
  // "0x1" gives true and "0x0" false; a bare "0x" leaves no digits and counts as absent, not as
  // false.
  auto n = parse_hex_u32(digits);
  if (!n) return std::nullopt;
  return *n != 0;
}

std::optional<std::string> read_machine_policy(std::string_view value_name) {
  auto out = reg_query(kPolicyKey, value_name);
  if (!out) return std::nullopt;
  return reg_sz_value(*out);
}

GroupPolicies read_group_policies() {
  GroupPolicies p;
  p.auto_update_mode = read_machine_policy("AutoUpdateMode");
  if (auto out = reg_query(kPolicyKey, "BlockModelDownload")) p.block_model_download = reg_dword_flag(*out);
  p.hot_folder_path = read_machine_policy("HotFolderPath");
  return p;
}

std::string group_policies_json(const GroupPolicies& policies) {
  json::Writer w;
  w.begin_object().key("autoUpdateMode").opt_string(policies.auto_update_mode).key("blockModelDownload");
  // An absent flag must stay null, since false is a value the policy can really have.
  if (policies.block_model_download)
    w.boolean(*policies.block_model_download);
  else
    w.null();
  w.key("hotFolderPath").opt_string(policies.hot_folder_path).end_object();
  return w.take();
}

}  // namespace tw::platform
