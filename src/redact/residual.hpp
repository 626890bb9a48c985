// The re-scan of a saved output: personal data the patterns still find in the file and
// that nobody chose to keep visible. Any such finding has the output removed.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "redact/redact_request.hpp"

namespace tw {

class ProgressSink;
struct ParsedPage;

struct ResidualCheck {
  std::vector<PageValue> residual_texts;  // the first few residual findings
  std::vector<uint32_t> residual_pages;   // ascending, each once
  uint32_t remaining_pii = 0;             // all residual findings
  std::vector<PageValue> kept_values;     // one per finding that matched a kept value
  // Beside `residual_texts`, one per entry: its place, when the re-scan could tell it.
  std::vector<std::optional<ResidualPlace>> residual_places;
};

inline constexpr size_t kResidualTextCap = 10;

struct ResidualFinding {
  uint32_t page_number = 0;
  std::string sensitivity_type;
  std::string text;
  std::optional<ResidualPlace> place;
};

// The split of findings (in detection order) into kept and residual ones.
ResidualCheck classify_residual_findings(const std::vector<ResidualFinding>& findings,
                                         const std::vector<PageValue>& kept_values);

// A web address or e-mail address that runs into the mark of a removed area ends where
// the mark begins, as a name does; answers false when nothing of it is left before it.
bool end_at_removed_mark(std::string_view sensitivity_type, std::string& text);

// E-mail and web addresses that a line end after "-", "." or "@" broke in two, each read
// whole ("j.weiss@kanzlei-" and "weiss.de" as "j.weiss@kanzlei-weiss.de"): neither half
// is an address to the patterns.
std::vector<ResidualFinding> broken_address_findings(const std::vector<ParsedPage>& pages);

// `removed` are the areas the redaction removed; a pattern does not run across them.
std::expected<ResidualCheck, CommandError> check_residual_pii(const std::filesystem::path& out_path,
                                                              const std::atomic<bool>* cancel, ProgressSink* progress,
                                                              const std::vector<PageValue>& kept_values,
                                                              const std::vector<RedactPage>& removed);

// The same check on an output the re-scan has read already.
std::expected<ResidualCheck, CommandError> check_parsed_output(ParseResult parsed, const std::atomic<bool>* cancel,
                                                               ProgressSink* progress,
                                                               const std::vector<PageValue>& kept_values,
                                                               const std::vector<RedactPage>& removed);

// "S. {page} [{type}]: \"{text}\"" per value.
std::vector<std::string> residual_text_lines(const std::vector<PageValue>& values);

// The verification message for a check that found something.
std::string residual_message(const ResidualCheck& check);

}  // namespace tw
