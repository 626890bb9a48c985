// The detection pipeline's regular-expression engine: PCRE2 in UTF mode with Unicode
// classes, leftmost-first alternation, non-overlapping find-all, match limits, and the
// process-wide cache of the program's fixed patterns.
//
// Semantics every caller relies on: "\d", "\w", "\s" and "\b" are Unicode classes,
// "." matches anything but a line feed, "$" matches only at the very end, and an empty
// match right where the previous match ended is not reported.
//
// User patterns are compiled through `compile_user_regex`, which refuses what the
// engine's documented dialect does not have (back-references, look-around, recursion,
// callouts, verbs, conditionals): such a pattern would behave differently elsewhere in
// the program and can make matching unbounded. Word lists are compiled through
// `compile_word_list`: Debian's PCRE2 caps one compiled pattern at 64 KiB, so a long
// list is split into several compiled parts whose matches are merged leftmost-first;
// no entry is dropped unless a single entry alone cannot compile, which is logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;
struct pcre2_real_match_context_8;

namespace tw::detect {

inline constexpr size_t kNoPos = static_cast<size_t>(-1);

struct Span {
  size_t start = kNoPos;
  size_t end = kNoPos;
  bool matched() const { return start != kNoPos; }
  size_t size() const { return end - start; }
};

// Byte offsets into the searched text; group 0 is the whole match, a group that did
// not take part has kNoPos.
struct Match {
  std::vector<Span> groups;
  size_t start() const { return groups[0].start; }
  size_t end() const { return groups[0].end; }
  Span group(size_t i) const { return i < groups.size() ? groups[i] : Span{}; }
  std::string_view text(std::string_view subject, size_t i = 0) const {
    Span s = group(i);
    return s.matched() ? subject.substr(s.start, s.end - s.start) : std::string_view{};
  }
};

inline constexpr size_t kDefaultProgramLimit = 10 * 1024 * 1024;
inline constexpr size_t kWordListProgramLimit = 16 * 1024 * 1024;

struct RegexOptions {
  bool caseless = false;
  size_t program_limit = kDefaultProgramLimit;
};

class Regex {
 public:
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The first match starting at or after byte `from`; none when there is none or a
  // match limit was hit (logged).
  std::optional<Match> find_at(std::string_view text, size_t from) const;
  std::optional<Match> find(std::string_view text) const { return find_at(text, 0); }
  bool is_match(std::string_view text) const { return find_at(text, 0).has_value(); }
  // Every non-overlapping match from left to right; `f` answers false to stop.
  void for_each_match(std::string_view text, const std::function<bool(const Match&)>& f) const;
  std::vector<Match> find_all(std::string_view text) const;
  // Replaces every match; "$1".."$9" in `replacement` stand for the groups.
  std::string replace_all(std::string_view text, std::string_view replacement) const;

  size_t capture_count() const { return captures_; }
  size_t program_size() const { return size_; }
  bool has_back_references() const { return backref_max_ > 0; }

 private:
  friend std::expected<std::shared_ptr<const Regex>, std::string> compile_regex(std::string_view,
                                                                               const RegexOptions&);
  Regex() = default;
  pcre2_real_code_8* code_ = nullptr;
  pcre2_real_match_context_8* mctx_ = nullptr;
  size_t captures_ = 0;
  size_t size_ = 0;
  uint32_t backref_max_ = 0;
};

using RegexPtr = std::shared_ptr<const Regex>;

// Compiles with the engine's settings; the error is PCRE2's message with its offset.
std::expected<RegexPtr, std::string> compile_regex(std::string_view pattern, const RegexOptions& options = {});

// A user's regular expression: refused constructs first (German-free diagnostic
// text), then `compile_regex`.
std::expected<RegexPtr, std::string> compile_user_regex(std::string_view pattern, const RegexOptions& options = {});
// The refusal test alone, for the store's check of a saved pattern.
std::expected<void, std::string> check_user_pattern(std::string_view pattern);

// Several compiled parts matched as one alternation, leftmost-first: at the leftmost
// start the earliest part wins, as the earliest alternative would.
class ChunkedRegex {
 public:
  explicit ChunkedRegex(std::vector<RegexPtr> parts) : parts_(std::move(parts)) {}
  void for_each_match(std::string_view text, const std::function<bool(const Match&)>& f) const;
  std::vector<Match> find_all(std::string_view text) const;
  size_t part_count() const { return parts_.size(); }

 private:
  std::vector<RegexPtr> parts_;
};

// Escapes a word so it matches literally (the 18 characters # $ & ( ) * + - . ? [ \ ]
// ^ { | } ~ get a backslash).
std::string escape_literal(std::string_view word);
// Compiles already escaped alternatives, in order, caseless, splitting into parts
// wherever one compiled pattern would be too large. Fails when nothing compiles or
// the parts together exceed `program_limit`.
std::expected<ChunkedRegex, std::string> compile_word_list(const std::vector<std::string>& escaped,
                                                           size_t program_limit = kWordListProgramLimit);

// The process-wide cache of the program's own fixed patterns. A pattern that does not
// compile is a defect of the build and aborts with "regex"/"ci regex" and the error.
RegexPtr cached_regex(std::string_view pattern);
RegexPtr cached_regex_ci(std::string_view pattern);

}  // namespace tw::detect
