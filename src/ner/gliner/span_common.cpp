/*
 * Turns a page text into token-counted words and plans the word windows that a model reads one at
 * a time. Text goes through split_words, then tokenize_words, and the resulting token counts or
 * word number go to budget_windows or count_windows. Character and byte offsets are carried side
 * by side through each step, so a span found later can be cut from the text and reported without
 * counting again.
 */
#include "ner/gliner/span_common.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/file_io.hpp"
#include "base/text.hpp"
#include "detect/regex_cache.hpp"

namespace tw::ner::gliner {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Cuts [byte_start, byte_end) of `text` at its middle character; nothing for a single
// character.
std::optional<size_t> middle_byte(std::string_view text, size_t byte_start, size_t byte_end) {
  // Only bytes that begin a UTF-8 character are candidates, so a cut never splits one. "abc" has
  // starts 0, 1, 2 and is cut at 1, into "a" and "bc".
  std::vector<size_t> starts;
  for (size_t i = byte_start; i < byte_end; ++i)
    if (!is_continuation(text[i])) starts.push_back(i);
  if (starts.size() < 2) return std::nullopt;
  return starts[starts.size() / 2];
}

std::expected<void, std::string> tokenize_piece(std::string_view text, PageWord piece, const WordTokenizer& tokenize,
                                                size_t max_tokens, std::vector<PageWord>& out) {
  auto ids = tokenize(text.substr(piece.byte_start, piece.byte_end - piece.byte_start));
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (ids->empty()) return {};
  if (ids->size() > max_tokens) {
    // The halves are tokenised afresh, because the ids of the whole word cannot be assigned to
    // either side. The left half is finished before the right, which keeps `out` in text order. A
    // single character over the limit has no middle and is kept whole.
    if (auto mid = middle_byte(text, piece.byte_start, piece.byte_end)) {
      const auto mid_char = static_cast<uint32_t>(
          piece.start + text::scalar_count(text.substr(piece.byte_start, *mid - piece.byte_start)));
      PageWord left{piece.start, mid_char, piece.byte_start, *mid, {}};
      PageWord right{mid_char, piece.end, *mid, piece.byte_end, {}};
      if (auto r = tokenize_piece(text, left, tokenize, max_tokens, out); !r) return r;
      return tokenize_piece(text, right, tokenize, max_tokens, out);
    }
  }
  piece.ids = std::move(*ids);
  out.push_back(std::move(piece));
  return {};
}

}  // namespace

std::vector<PageWord> split_words(std::string_view text) {
  static const detect::RegexPtr pattern = detect::cached_regex(WORD_SPLIT_RE);
  std::vector<PageWord> words;
  uint32_t chars = 0;
  size_t counted_to = 0;
  // A running count that only moves forward, so the page is walked once; offsets must be asked for
  // in ascending order. In "für IBAN" the second word has bytes 5 to 9 but characters 4 to 8.
  auto chars_at = [&](size_t byte) {
    for (; counted_to < byte; ++counted_to)
      if (!is_continuation(text[counted_to])) ++chars;
    return chars;
  };
  pattern->for_each_match(text, [&](const detect::Match& m) {
    PageWord w;
    w.byte_start = m.start();
    w.byte_end = m.end();
    w.start = chars_at(m.start());
    w.end = chars_at(m.end());
    words.push_back(std::move(w));
    return true;
  });
  return words;
}

std::expected<std::vector<PageWord>, std::string> tokenize_words(std::string_view text, std::vector<PageWord> words,
                                                                 const WordTokenizer& tokenize, size_t max_tokens) {
  std::vector<PageWord> out;
  out.reserve(words.size());
  for (auto& w : words) {
    if (auto r = tokenize_piece(text, std::move(w), tokenize, std::max<size_t>(max_tokens, 1), out); !r)
      return std::unexpected(std::move(r.error()));
  }
  return out;
}

// With counts 5, 5, 5, 5, a cap of 10 and an overlap of 1, the windows are [0, 2), [1, 3) and [2,
// 4). A first word above the cap still gets a window.
std::vector<WordWindow> budget_windows(std::span<const size_t> counts, int64_t token_cap, size_t overlap) {
  std::vector<WordWindow> windows;
  size_t first = 0;
  while (first < counts.size()) {
    size_t last = first + 1;
    auto taken = static_cast<int64_t>(counts[first]);
    while (last < counts.size() && taken + static_cast<int64_t>(counts[last]) <= token_cap) {
      taken += static_cast<int64_t>(counts[last]);
      ++last;
    }
    windows.push_back({first, last});
    if (last >= counts.size()) break;
    // A window no longer than the overlap would otherwise start its successor at or
    // before its own start and never finish the page.
    first = last > first + overlap ? last - overlap : last;
  }
  return windows;
}

// `size` must be at least 1, or the loop would not advance. 2000 words with size 1024 and overlap
// 32 give [0, 1024) and [992, 2000).
std::vector<WordWindow> count_windows(size_t words, size_t size, size_t overlap) {
  std::vector<WordWindow> windows;
  for (size_t first = 0; first < words;) {
    const size_t last = std::min(first + size, words);
    windows.push_back({first, last});
    if (last >= words) break;
    first = last > first + overlap ? last - overlap : last;
  }
  return windows;
}

float threshold_from(const char* value) {
  constexpr float kDefault = 0.5f;
  if (!value) return kDefault;
  std::string_view v(value);
  // from_chars does not accept a leading plus, so one is removed here; a second one gives the
  // default.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.front() == '+') return kDefault;
  float parsed = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
  if (ec != std::errc() || ptr != v.data() + v.size()) return kDefault;
  // Written as a negated range test so that a parsed "nan" also falls back to the default.
  if (!(parsed >= 0.05f && parsed <= 0.95f)) return kDefault;
  return parsed;
}

uint16_t span_confidence(float score) {
  const float v = 55.0f + 44.0f * score;
  // clamp would pass NaN through, and converting NaN to an integer is undefined. A score of 0.5
  // gives 77, and 0.9 gives 94.6, cut to 94.
  if (std::isnan(v)) return 1;
  return static_cast<uint16_t>(std::clamp(v, 1.0f, 99.0f));
}

void prof_log(std::string_view label, std::chrono::steady_clock::time_point since) {
  if (std::getenv("VX_PROFILE") == nullptr) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
  const long long whole = std::max<long long>(ms.count(), 0);
  std::fprintf(stderr, "[prof] %.*s %lld ms\n", static_cast<int>(label.size()), label.data(), whole);
}

bool write_private_dump(const std::string& path, std::string_view text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return false;
  return write_all(fd.get(), text);
}

}  // namespace tw::ner::gliner
