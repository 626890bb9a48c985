/*
 * Compiles and runs regular expressions through PCRE2, with offsets counted in bytes. Fixed
 * patterns come from a locked cache, user patterns pass a syntax check first, and word lists are
 * split into several programs that are searched as if they were one; all three end in
 * `compile_regex`. A compiled regex is shared by pointer, while match data is created per call and
 * the JIT stack per thread, so searching changes nothing in the regex itself.
 */
#include "detect/regex_cache.hpp"

// Must stand before the include: it makes the unsuffixed PCRE2 names refer to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "base/format.hpp"
#include "base/log.hpp"

namespace tw::detect {
namespace {

// Bounds on one search: a catastrophic pattern ends its own matches instead of hanging
// the page. The JIT honours the match limit; the depth limit guards the interpreter.
constexpr uint32_t kMatchLimit = 50'000'000;
constexpr uint32_t kDepthLimit = 100'000;
// Upper bound per thread; a stack starts at 32 KiB and grows towards this 4 MiB only when a match
// needs it.
constexpr size_t kJitStackMax = 4 * 1024 * 1024;

struct JitStackDeleter {
  void operator()(pcre2_jit_stack* s) const { pcre2_jit_stack_free(s); }
};

// PCRE2 calls this at match time, on the thread that is matching. Each thread thus gets its own
// stack, which one regex used by several threads needs. If creation failed, the null result makes
// PCRE2 fall back to its small built-in stack.
pcre2_jit_stack* thread_jit_stack(void*) {
  thread_local std::unique_ptr<pcre2_jit_stack, JitStackDeleter> stack(
      pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr));
  return stack.get();
}

std::string pcre_message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  // A negative result means the code is unknown or the buffer too small, so the bare number is
  // reported.
  if (n < 0) return tw::format("PCRE2 error {}", code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// Moves to the start of the next UTF-8 character by skipping continuation bytes: from the first
// byte of a two-byte "ü" at 0 it returns 2.
size_t next_char(std::string_view s, size_t i) {
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// `Limit` covers any search that ended with an error, not just the two limits.
enum class SearchOutcome { Found, None, Limit };

}  // namespace

// Either pointer may still be null when `compile_regex` gives up halfway.
Regex::~Regex() {
  if (mctx_) pcre2_match_context_free(mctx_);
  if (code_) pcre2_code_free(code_);
}

std::expected<RegexPtr, std::string> compile_regex(std::string_view pattern, const RegexOptions& options) {
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> cctx(
      pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
  if (!cctx) return std::unexpected(std::string("out of memory"));
  // Only a line feed ends a line, so a dot also matches a carriage return; \R still accepts all
  // Unicode line ends.
  pcre2_set_newline(cctx.get(), PCRE2_NEWLINE_LF);
  pcre2_set_bsr(cctx.get(), PCRE2_BSR_UNICODE);
  // UCP makes \w, \d and \b follow Unicode, so umlauts count as letters. DOLLAR_ENDONLY keeps $
  // from matching before a final line feed. \C is refused because it could split a character, and
  // broken UTF-8 in the text does not fail the search.
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C | PCRE2_MATCH_INVALID_UTF;
  if (options.caseless) flags |= PCRE2_CASELESS;
  int err = 0;
  PCRE2_SIZE err_off = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &err,
                                   &err_off, cctx.get());
  if (!code) return std::unexpected(tw::format("{} at offset {}", pcre_message(err), err_off));
  // The regex takes ownership of the code at once, so the error returns below free it.
  std::shared_ptr<Regex> re(new Regex());
  re->code_ = code;
  size_t size = 0;
  pcre2_pattern_info(code, PCRE2_INFO_SIZE, &size);
  re->size_ = size;
  uint32_t caps = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &caps);
  re->captures_ = caps;
  pcre2_pattern_info(code, PCRE2_INFO_BACKREFMAX, &re->backref_max_);
  // Measured and checked before the JIT runs, so an oversized pattern costs no machine code.
  if (size > options.program_limit)
    return std::unexpected(tw::format("compiled program of {} bytes exceeds the limit of {}", size,
                                      options.program_limit));
  // Without the JIT the interpreter still matches correctly, only slower.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  re->mctx_ = pcre2_match_context_create(nullptr);
  if (!re->mctx_) return std::unexpected(std::string("out of memory"));
  pcre2_set_match_limit(re->mctx_, kMatchLimit);
  pcre2_set_depth_limit(re->mctx_, kDepthLimit);
  // The function is registered, not a stack, because the regex may later be searched on a
  // different thread from this one.
  pcre2_jit_stack_assign(re->mctx_, &thread_jit_stack, nullptr);
  return RegexPtr(std::move(re));
}

namespace {

SearchOutcome search(pcre2_code* code, pcre2_match_context* mctx, pcre2_match_data* md, std::string_view text,
                     size_t from, size_t captures, Match& out) {
  // The search starts at `from` but is given the whole text, so \b and look-behind see what stands
  // before it and the offsets need no correction.
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, PCRE2_NO_UTF_CHECK, md,
                       mctx);
  if (rc == PCRE2_ERROR_NOMATCH) return SearchOutcome::None;
  // Errors are logged and end the search like a missing match; matches already reported stay
  // valid.
  if (rc < 0) {
    tw::log::warn("[detect] regex search stopped ({}); the pattern's remaining matches are skipped",
                  pcre_message(rc));
    return SearchOutcome::Limit;
  }
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  // Clears the groups of an earlier match, as callers reuse `out`. `rc` is one more than the
  // highest group that matched: with three groups and only the first used it is 2, and groups 2
  // and 3 keep the default span.
  out.groups.assign(captures + 1, Span{});
  for (size_t g = 0; g <= captures && g < static_cast<size_t>(rc); ++g) {
    if (ov[2 * g] != PCRE2_UNSET) out.groups[g] = Span{ov[2 * g], ov[2 * g + 1]};
  }
  return SearchOutcome::Found;
}

}  // namespace

std::optional<Match> Regex::find_at(std::string_view text, size_t from) const {
  // `from` equal to the size is allowed, since a pattern may match empty at the end.
  if (from > text.size()) return std::nullopt;
  MatchData md(pcre2_match_data_create_from_pattern(code_, nullptr));
  Match m;
  if (search(code_, mctx_, md.get(), text, from, captures_, m) != SearchOutcome::Found) return std::nullopt;
  return m;
}

// Reports matches from left to right without overlap until `f` returns false. For a* on "baa" it
// reports 0..0, finds the same empty match again and steps to 1, reports 1..3, and drops the empty
// match at 3. The match passed to `f` is overwritten by the next search, so keep a copy.
void Regex::for_each_match(std::string_view text, const std::function<bool(const Match&)>& f) const {
  MatchData md(pcre2_match_data_create_from_pattern(code_, nullptr));
  size_t pos = 0;
  size_t last_end = kNoPos;
  Match m;
  while (pos <= text.size()) {
    if (search(code_, mctx_, md.get(), text, pos, captures_, m) != SearchOutcome::Found) return;
    if (m.start() == m.end() && m.start() == last_end) {
      // An empty match where the previous one ended is not reported.
      if (pos >= text.size()) return;
      pos = next_char(text, pos);
      continue;
    }
    if (!f(m)) return;
    last_end = m.end();
    pos = m.end();
  }
}

std::vector<Match> Regex::find_all(std::string_view text) const {
  std::vector<Match> out;
  for_each_match(text, [&](const Match& m) {
    out.push_back(m);
    return true;
  });
  return out;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
  std::string out;
  out.reserve(text.size() + 16);
  size_t copied = 0;
  for_each_match(text, [&](const Match& m) {
    out.append(text.substr(copied, m.start() - copied));
    for (size_t i = 0; i < replacement.size(); ++i) {
      char c = replacement[i];
      // A dollar sign takes exactly one digit: "$12" is group 1 followed by the character 2.
      // Before anything else it is copied as it stands.
      if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '0' && replacement[i + 1] <= '9') {
        out.append(m.text(text, static_cast<size_t>(replacement[i + 1] - '0')));
        ++i;
      } else {
        out.push_back(c);
      }
    }
    copied = m.end();
    return true;
  });
  // Copies what follows the last match, which is the whole text when nothing matched.
  out.append(text.substr(copied));
  return out;
}

// ---------------------------------------------------------------------------
// User patterns

std::expected<void, std::string> check_user_pattern(std::string_view p) {
  auto refuse = [](std::string_view what, size_t at) {
    return std::unexpected(tw::format("{} are not supported (at offset {})", what, at));
  };
  const size_t n = p.size();
  // The scan follows just enough syntax to know whether a character is live: escapes, quoted
  // stretches and character classes. Other syntax errors are left to the compiler.
  bool in_class = false;
  size_t i = 0;
  while (i < n) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 >= n) break;
      char d = p[i + 1];
      // Text between \Q and \E is literal, so a "(?=" inside it is no reason to refuse.
      if (d == 'Q') {
        size_t e = p.find("\\E", i + 2);
        i = e == std::string_view::npos ? n : e + 2;
        continue;
      }
      // In a class, a backslash and digit is a character code and no back-reference, so "[\1]"
      // passes while "(a)\1" is refused at offset 3.
      if (!in_class) {
        if ((d >= '1' && d <= '9') || d == 'g' || d == 'k') return refuse("back-references", i);
      }
      // Skips the escaped character too, so that "\(" or "\[" does not open anything.
      i += 2;
      continue;
    }
    if (in_class) {
      // Steps over a name such as [:digit:], whose closing bracket would otherwise end the class
      // too early.
      if (c == '[' && i + 1 < n && p[i + 1] == ':') {
        size_t e = p.find(":]", i + 2);
        i = e == std::string_view::npos ? n : e + 2;
        continue;
      }
      if (c == ']') in_class = false;
      ++i;
      continue;
    }
    if (c == '[') {
      in_class = true;
      ++i;
      if (i < n && p[i] == '^') ++i;
      if (i < n && p[i] == ']') ++i;  // a leading ']' is literal
      continue;
    }
    if (c == '(' && i + 1 < n) {
      std::string_view rest = p.substr(i + 1);
      // Besides verbs, this catches option settings at the pattern start and spelled-out
      // assertions such as "(*pla:".
      if (rest.starts_with("*")) return refuse("verbs", i);
      if (rest.starts_with("?")) {
        std::string_view q = rest.substr(1);
        // Only "<=" and "<!" are tested after the question mark, so a named group "(?<name>"
        // passes.
        if (q.starts_with("=") || q.starts_with("!") || q.starts_with("<=") || q.starts_with("<!"))
          return refuse("look-around assertions", i);
        // A sign must be followed by a digit: "(?-1)" is a call and refused, "(?-i)" is an option
        // switch and passes.
        if (q.starts_with("R") || q.starts_with("&") || q.starts_with("P>") ||
            (!q.empty() && (q[0] >= '0' && q[0] <= '9')) ||
            ((q.starts_with("+") || q.starts_with("-")) && q.size() > 1 && q[1] >= '0' && q[1] <= '9'))
          return refuse("recursion and subroutine calls", i);
        if (q.starts_with("P=")) return refuse("back-references", i);
        if (q.starts_with("C")) return refuse("callouts", i);
        if (q.starts_with("(")) return refuse("conditional groups", i);
      }
    }
    ++i;
  }
  return {};
}

std::expected<RegexPtr, std::string> compile_user_regex(std::string_view pattern, const RegexOptions& options) {
  if (auto ok = check_user_pattern(pattern); !ok) return std::unexpected(ok.error());
  auto re = compile_regex(pattern, options);
  if (!re) return re;
  // Asks the compiled program as well, so the rule does not rest on the text scan alone.
  if ((*re)->has_back_references()) return std::unexpected(std::string("back-references are not supported"));
  return re;
}

// ---------------------------------------------------------------------------
// Word lists

std::string escape_literal(std::string_view word) {
  // Working byte by byte is enough, as the listed characters are ASCII and never occur inside a
  // longer UTF-8 character. "C++ (neu)" becomes "C\+\+ \(neu\)".
  static constexpr std::string_view kMeta = "#$&()*+-.?[\\]^{|}~";
  std::string out;
  out.reserve(word.size() + 8);
  for (char c : word) {
    if (kMeta.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

namespace {

// Joins the entries from..to, end exclusive. Their order matters: of two words matching at the
// same place, PCRE2 takes the one listed first.
std::string join_alternatives(const std::vector<std::string>& alts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out.push_back('|');
    out.append(alts[i]);
  }
  return out;
}

// Pattern text per part before the first compile attempt; PCRE2 compiles a literal
// alternation to roughly two to four bytes per character, so this keeps most parts
// below the 64 KiB cap and leaves halving for the rare case.
constexpr size_t kPartTextBudget = 12 * 1024;

// Compiles a range as one program and halves it on failure until the bad entries stand alone. With
// entry 5 of 0..8 broken, the parts are 0..4, 4..5 and 6..8, and entry 5 is logged. Parts are
// added in list order; the result is true if at least one was.
bool compile_range(const std::vector<std::string>& alts, size_t from, size_t to, std::vector<RegexPtr>& parts) {
  if (from >= to) return true;
  RegexOptions opts{.caseless = true, .program_limit = kWordListProgramLimit};
  auto re = compile_regex(join_alternatives(alts, from, to), opts);
  if (re) {
    parts.push_back(std::move(*re));
    return true;
  }
  if (to - from == 1) {
    tw::log::warn("[detect] word-list entry {} does not compile and is left out: {}", from, re.error());
    return false;
  }
  size_t mid = from + (to - from) / 2;
  // Both halves are run before the results are combined; a direct || would skip the second half
  // once the first succeeds.
  bool a = compile_range(alts, from, mid, parts);
  bool b = compile_range(alts, mid, to, parts);
  return a || b;
}

}  // namespace

// Entries must already be pattern text, for example from `escape_literal`.
std::expected<ChunkedRegex, std::string> compile_word_list(const std::vector<std::string>& escaped,
                                                           size_t program_limit) {
  std::vector<RegexPtr> parts;
  size_t from = 0;
  bool any = false;
  while (from < escaped.size()) {
    size_t to = from;
    size_t len = 0;
    // The first entry is taken whatever its length, so the loop always advances. One byte is added
    // per entry for the separator: words of 20 bytes count 21, and 585 of them fit the budget of
    // 12288.
    while (to < escaped.size() && (to == from || len + escaped[to].size() + 1 <= kPartTextBudget)) {
      len += escaped[to].size() + 1;
      ++to;
    }
    // The call stands left of || so that it runs even when `any` is already true.
    any = compile_range(escaped, from, to, parts) || any;
    from = to;
  }
  if (!any || parts.empty()) return std::unexpected(std::string("no entry of the word list compiles"));
  size_t total = 0;
  for (const auto& p : parts) total += p->program_size();
  // This limit applies to the sum of all parts, on top of the limit each part had when compiled.
  if (total > program_limit)
    return std::unexpected(tw::format("compiled word list of {} bytes exceeds the limit of {}", total, program_limit));
  return ChunkedRegex(std::move(parts));
}

void ChunkedRegex::for_each_match(std::string_view text, const std::function<bool(const Match&)>& f) const {
  if (parts_.size() == 1) {
    parts_[0]->for_each_match(text, f);
    return;
  }
  // Each part keeps its next match from the current position on; only parts whose
  // cached match starts before the new position are searched again.
  struct Next {
    std::optional<Match> m;
    size_t searched_from = kNoPos;
    bool done = false;
  };
  std::vector<Next> next(parts_.size());
  size_t pos = 0;
  size_t last_end = kNoPos;
  while (pos <= text.size()) {
    size_t best = kNoPos;
    for (size_t k = 0; k < parts_.size(); ++k) {
      Next& n = next[k];
      if (n.done) continue;
      if (n.searched_from == kNoPos || (n.m && n.m->start() < pos) || (!n.m && n.searched_from > pos)) {
        n.m = parts_[k]->find_at(text, pos);
        n.searched_from = pos;
        // The position only grows, so a part without a match from here on has none later and is
        // left out for good.
        if (!n.m) {
          n.done = true;
          continue;
        }
      }
      if (!n.m) continue;
      // The leftmost match wins. On a tie the strict comparison keeps the earlier part, and so the
      // order of the word list.
      if (best == kNoPos || n.m->start() < next[best].m->start()) best = k;
    }
    if (best == kNoPos) return;
    // With parts for "Müller" and "Max" on "Max Müller", the second part wins at 0 and is searched
    // again from 3, while the first part's match at 4 is reused.
    Match m = *next[best].m;
    if (m.start() == m.end() && m.start() == last_end) {
      if (pos >= text.size()) return;
      pos = next_char(text, pos);
      for (auto& n : next)
        if (n.m && n.m->start() < pos) n.searched_from = kNoPos;
      continue;
    }
    if (!f(m)) return;
    last_end = m.end();
    pos = m.end();
  }
}

std::vector<Match> ChunkedRegex::find_all(std::string_view text) const {
  std::vector<Match> out;
  for_each_match(text, [&](const Match& m) {
    out.push_back(m);
    return true;
  });
  return out;
}

// ---------------------------------------------------------------------------
// Cache of the program's fixed patterns

namespace {

struct Cache {
  std::mutex mutex;
  std::map<std::string, RegexPtr, std::less<>> map;  // guarded by mutex
};

// Created on first use, which the language makes thread-safe.
Cache& cache() {
  static Cache c;
  return c;
}

// The lock is held while compiling, so two threads do not compile the same pattern twice. Entries
// are not removed, and the returned pointer can be used after the lock is released.
RegexPtr cached(std::string_view key, std::string_view pattern, bool caseless, std::string_view what) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  if (auto it = c.map.find(key); it != c.map.end()) return it->second;
  auto re = compile_regex(pattern, RegexOptions{.caseless = caseless});
  // These patterns are part of the program, so a failure is a programming error: it is printed and
  // the process ends.
  if (!re) {
    tw::log::write_stderr(tw::format("{} {}", what, re.error()));
    std::abort();
  }
  c.map.emplace(std::string(key), *re);
  return *re;
}

}  // namespace

RegexPtr cached_regex(std::string_view pattern) { return cached(pattern, pattern, false, "regex"); }

RegexPtr cached_regex_ci(std::string_view pattern) {
  // The prefix keeps both variants of one pattern apart: "abc" is stored under "abc" and under
  // "__ci__abc".
  std::string key = "__ci__";
  key.append(pattern);
  return cached(key, pattern, true, "ci regex");
}

}  // namespace tw::detect
