// What the three span-scoring runners share: their label tables, the word split of a page,
// per-word token lists, window planning, the threshold setting, the confidence scale and
// the two kinds of diagnostic output (timing lines and private dump files).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::ner::gliner {

struct LabelRow {
  std::string_view prompt;  // the label as the model's prompt names it
  std::string_view type;    // the sensitivity type of the hits
};

// Row number = class index of the model output and order of the labels in the prompt.
inline constexpr std::array<LabelRow, 11> PII_LABELS = {{
    {"person", "name"},
    {"address", "address"},
    {"email", "email"},
    {"phone number", "phone"},
    {"iban", "iban"},
    {"credit card number", "credit_card"},
    {"date of birth", "birth_date"},
    {"passport number", "passport"},
    {"social security number", "ssn"},
    {"tax identification number", "tax_id"},
    {"health insurance id number", "insurance_number"},
}};

inline constexpr std::array<LabelRow, 7> GLINER_LABELS = {{
    {"person", "name"},
    {"address", "address"},
    {"date", "birth_date"},
    {"email", "email"},
    {"phone", "phone"},
    {"iban", "iban"},
    {"id number", "insurance_number"},
}};

// Runs of word characters (joined by single hyphens or underscores), or any other single
// visible character.
inline constexpr std::string_view WORD_SPLIT_RE = R"(\w+(?:[-_]\w+)*|\S)";

// A word of a page text: characters (the unit of hit offsets) and bytes (for cutting the
// text), both end-exclusive, plus the word's token ids once tokenised.
struct PageWord {
  uint32_t start = 0;
  uint32_t end = 0;
  size_t byte_start = 0;
  size_t byte_end = 0;
  std::vector<int64_t> ids;
};

std::vector<PageWord> split_words(std::string_view text);

// The token ids of one piece of page text, or the tokeniser's error text.
using WordTokenizer = std::function<std::expected<std::vector<int64_t>, std::string>(std::string_view)>;

// Tokenises every word of `text`. Words that yield no token are dropped, so that they
// cannot shift the word numbers the model sees against the spans read back; a span over
// their neighbours still covers them. A word with more than `max_tokens` tokens (encoded
// data, a long link) is cut into character halves until every piece fits one window.
std::expected<std::vector<PageWord>, std::string> tokenize_words(std::string_view text, std::vector<PageWord> words,
                                                                 const WordTokenizer& tokenize, size_t max_tokens);

// A run of consecutive words [first, last).
struct WordWindow {
  size_t first = 0;
  size_t last = 0;
  bool operator==(const WordWindow&) const = default;
};

// Windows over words with `counts` tokens each: each takes words while their token sum
// stays at most `token_cap` (always at least one word); the next starts `overlap` words
// before the end, but always after the previous start.
std::vector<WordWindow> budget_windows(std::span<const size_t> counts, int64_t token_cap, size_t overlap);
// Windows of at most `size` words; the next starts `overlap` words before the end.
std::vector<WordWindow> count_windows(size_t words, size_t size, size_t overlap);

// A threshold setting: the whole value as a decimal or exponent number from 0.05 to 0.95;
// anything else (absent, blanks, letters, out of range) gives 0.5.
float threshold_from(const char* value);

// 55 + 44 × score, limited to 1..99, truncated.
uint16_t span_confidence(float score);

// "[prof] {label} {ms} ms" on standard error when VX_PROFILE is set.
void prof_log(std::string_view label, std::chrono::steady_clock::time_point since);

// Writes a diagnostic dump of document-derived data: a new file only (an existing file or
// a symbolic link is never written through), readable by the user alone. Failures are
// silent; answers whether the file was written.
bool write_private_dump(const std::string& path, std::string_view text);

}  // namespace tw::ner::gliner
