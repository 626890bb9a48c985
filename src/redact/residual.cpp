#include "redact/residual.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "base/file_io.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "detect/pipeline.hpp"
#include "parse/ocr_settings.hpp"
#include "parse/parse_core.hpp"

namespace tw {
namespace {

using Key = std::pair<uint32_t, std::string>;

Key comparison_key(uint32_t page, std::string_view text) { return {page, text::normalize_match_text(text)}; }

}  // namespace

ResidualCheck classify_residual_findings(const std::vector<ResidualFinding>& findings,
                                         const std::vector<PageValue>& kept_values) {
  std::map<Key, const PageValue*> kept;
  for (const auto& v : kept_values) kept[comparison_key(v.page_number, v.text)] = &v;

  ResidualCheck out;
  for (const auto& f : findings) {
    if (auto it = kept.find(comparison_key(f.page_number, f.text)); it != kept.end()) {
      out.kept_values.push_back(*it->second);
      continue;
    }
    out.remaining_pii += 1;
    out.residual_pages.push_back(f.page_number);
    if (out.residual_texts.size() < kResidualTextCap)
      out.residual_texts.push_back(PageValue{f.page_number, f.sensitivity_type, f.text});
  }
  std::sort(out.residual_pages.begin(), out.residual_pages.end());
  out.residual_pages.erase(std::unique(out.residual_pages.begin(), out.residual_pages.end()), out.residual_pages.end());
  return out;
}

std::expected<ResidualCheck, CommandError> check_residual_pii(const std::filesystem::path& out_path,
                                                              const std::atomic<bool>* cancel, ProgressSink* progress,
                                                              const std::vector<PageValue>& kept_values) {
  auto read = read_file_bytes(out_path);
  if (!read) return std::unexpected(CommandError::msg(format("read redacted output: {}", read.error().display)));
  std::string bytes = std::move(*read);

  // The environment and the defaults only: the re-scan must not depend on the store.
  const OcrConfig ocr = ocr_config_from(std::nullopt, std::nullopt);
  auto parsed = parse_bytes_with_config(bytes, ocr, nullptr, nullptr, std::nullopt);
  if (!parsed) return std::unexpected(parsed.error());
  bytes.clear();
  bytes.shrink_to_fit();

  detect::DetectOptions options;
  options.regex_only = true;
  auto detected = detect::detect_document(*parsed, options, cancel, progress);
  if (!detected) return std::unexpected(detected.error());

  std::vector<ResidualFinding> findings;
  findings.reserve(detected->suggestions.size());
  for (const auto& s : detected->suggestions)
    findings.push_back(ResidualFinding{s.page_number, s.sensitivity_type, s.detected_text.value_or("")});
  return classify_residual_findings(findings, kept_values);
}

std::vector<std::string> residual_text_lines(const std::vector<PageValue>& values) {
  std::vector<std::string> lines;
  lines.reserve(values.size());
  for (const auto& v : values) lines.push_back(format("S. {} [{}]: \"{}\"", v.page_number, v.sensitivity_type, v.text));
  return lines;
}

std::string residual_message(const ResidualCheck& check) {
  if (check.residual_texts.empty()) return format("residual PII detected after redaction: {}", check.remaining_pii);
  std::string joined;
  for (const auto& line : residual_text_lines(check.residual_texts)) {
    if (!joined.empty()) joined += "; ";
    joined += line;
  }
  return format("residual PII detected after redaction: {} — {}", check.remaining_pii, joined);
}

}  // namespace tw
