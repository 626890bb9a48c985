#include "pseudonym/restore.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "base/format.hpp"
#include "base/text.hpp"
#include "detect/regex_cache.hpp"
#include "pseudonym/case_pseudonyms.hpp"

namespace tw::pseudonym {

namespace {

// A value may begin or end with punctuation ("+49 …", "(030) …", a final "."), where
// "\b" would demand a word character; what matters is only that the match does not
// run into a neighbouring word.
constexpr std::string_view kWordStart = "(?<!\\w)";
constexpr std::string_view kWordEnd = "(?!\\w)";

std::string whole_word(std::string_view inner) { return format("(?i){}{}{}", kWordStart, inner, kWordEnd); }

// Replaces every match with `value` taken literally.
std::string replace_literal(const detect::Regex& re, std::string_view text, std::string_view value, size_t* count) {
  std::string out;
  size_t last = 0, n = 0;
  re.for_each_match(text, [&](const detect::Match& m) {
    out.append(text.substr(last, m.start() - last));
    out.append(value);
    last = m.end();
    ++n;
    return true;
  });
  out.append(text.substr(last));
  if (count) *count = n;
  return out;
}

struct TokenParts {
  std::string_view inner, prefix, number;
};

std::optional<TokenParts> split_token(std::string_view label) {
  if (label.size() < 2 || label.front() != '[' || label.back() != ']') return std::nullopt;
  auto inner = label.substr(1, label.size() - 2);
  auto us = inner.rfind('_');
  if (us == std::string_view::npos) return std::nullopt;
  auto prefix = inner.substr(0, us);
  auto number = inner.substr(us + 1);
  if (number.empty()) return std::nullopt;
  for (char c : number)
    if (c < '0' || c > '9') return std::nullopt;
  for (char c : prefix)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
  return TokenParts{inner, prefix, number};
}

}  // namespace

bool is_token_shaped(std::string_view label) { return split_token(label).has_value(); }

std::string label_pattern(std::string_view label) {
  if (auto t = split_token(label))
    return format("(?i)\\**\\[\\s*{}\\s*\\]\\**|{}{}{}", t->inner, kWordStart, t->inner, kWordEnd);
  return format("(?i)\\**\\[\\s*{}\\s*\\]\\**", detect::escape_literal(label));
}

std::string leftover_pattern(std::string_view label) {
  if (auto t = split_token(label)) return whole_word(t->inner);
  return whole_word(detect::escape_literal(label));
}

std::string tolerant_token_pattern(std::string_view prefix, std::string_view number) {
  return format("(?i)\\[\\s*{}[\\s\\-\u2013_.]*{}\\s*\\]", prefix, number);
}

std::expected<std::vector<CasePseudonymEntry>, CommandError> load_case_pseudonyms(db::CaseStore& store) {
  auto rows = db::case_pseudonyms(store.conn, store.case_id);
  if (!rows) return std::unexpected(db::case_store_error(rows.error()));
  return std::move(*rows);
}

std::expected<RestoreResult, CommandError> restore_case_text(db::CaseStore& store, std::string_view text) {
  auto rows = load_case_pseudonyms(store);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty())
    return std::unexpected(
        CommandError::msg("Für diesen Fall gibt es noch keine Zuordnungen — bitte zuerst anonymisiert exportieren."));
  return restore_with_entries(*rows, text);
}

RestoreResult restore_with_entries(const std::vector<CasePseudonymEntry>& rows, std::string_view input) {
  struct Pair {
    std::string label, value;
  };
  std::vector<Pair> pairs;
  for (const auto& r : rows) pairs.push_back({r.custom_label.value_or(r.token), r.original});

  std::map<std::string, std::pair<size_t, std::string>> by_lower;  // lower label -> (uses, first label)
  for (const auto& p : pairs) {
    auto [it, fresh] = by_lower.try_emplace(text::to_lower(p.label), 0, p.label);
    ++it->second.first;
  }
  std::vector<Pair> candidates;
  for (const auto& p : pairs)
    if (by_lower[text::to_lower(p.label)].first == 1) candidates.push_back(p);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Pair& a, const Pair& b) { return a.label.size() > b.label.size(); });

  RestoreResult out;
  out.text = std::string(input);
  for (const auto& c : candidates) {
    auto re = detect::compile_regex(label_pattern(c.label));
    if (!re) continue;
    out.text = replace_literal(**re, out.text, c.value, nullptr);
  }
  for (const auto& c : candidates) {
    auto re = detect::compile_regex(label_pattern(c.label));
    if (!re) continue;
    out.restored += (*re)->find_all(input).size();
  }
  for (const auto& c : candidates) {
    auto t = split_token(c.label);
    if (!t) continue;
    auto left = detect::compile_regex(leftover_pattern(c.label));
    auto tolerant = detect::compile_regex(tolerant_token_pattern(t->prefix, t->number));
    if ((left && (*left)->is_match(out.text)) || (tolerant && (*tolerant)->is_match(out.text)))
      out.unrestored.push_back(c.label);
  }
  for (const auto& c : candidates) {
    if (is_token_shaped(c.label)) continue;
    auto left = detect::compile_regex(leftover_pattern(c.label));
    if (left && (*left)->is_match(out.text)) out.ambiguous.push_back(c.label);
  }
  for (const auto& [lower, use] : by_lower)
    if (use.first > 1) out.ambiguous.push_back(format("{} (doppelt vergeben — nicht eindeutig)", use.second));
  return out;
}

namespace {

// Characters that only group the digits of a number ("DE89 3704", "0941 5678-123",
// "12.03."): the same number may stand in the text with another grouping.
bool is_grouping(char32_t cp) { return text::is_white_space(cp) || cp == U'-' || cp == U'/' || cp == U'.'; }

// A value read as a grouped number: besides its grouping only letters, digits and
// "+()", and at least six digits. Its pattern allows any grouping between characters.
std::optional<std::string> grouped_number_pattern(std::string_view value) {
  std::vector<char32_t> kept;
  size_t digits = 0;
  size_t i = 0;
  while (i < value.size()) {
    const char32_t cp = text::next_code_point(value, i);
    if (is_grouping(cp)) continue;
    const bool ascii_alnum = (cp >= U'0' && cp <= U'9') || (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z');
    if (!ascii_alnum && cp != U'+' && cp != U'(' && cp != U')') return std::nullopt;
    if (cp >= U'0' && cp <= U'9') ++digits;
    kept.push_back(cp);
  }
  if (digits < 6) return std::nullopt;
  std::string inner;
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k) inner += "[\\s\\-/.]*";
    std::string one;
    text::append_utf8(one, kept[k]);
    inner += detect::escape_literal(one);
  }
  return whole_word(inner);
}

// Any run of white space (line breaks included) in the text answers to any run in the
// value: a value read over a line end, or stored with a final line feed, still matches.
std::optional<std::string> search_pattern(std::string_view search) {
  if (auto p = grouped_number_pattern(search)) return p;
  auto words = text::split_white_space(search);
  if (words.empty()) return std::nullopt;
  std::string joined;
  for (auto w : words) {
    if (!joined.empty()) joined += "\\s+";
    joined += detect::escape_literal(w);
  }
  return whole_word(joined);
}

}  // namespace

std::pair<std::string, size_t> replace_confirmed_values(std::string text, const std::vector<ReplacementPair>& values,
                                                        const std::vector<ReplacementPair>& aliases) {
  // Aliases and values in one order, longest first: a short alias ("Özdemir") taken
  // first would break the full name it is part of, which then stays in clear around it.
  std::vector<const ReplacementPair*> pairs;
  for (const auto& a : aliases) pairs.push_back(&a);
  for (const auto& v : values) pairs.push_back(&v);
  std::vector<size_t> lengths;
  for (const auto* p : pairs) lengths.push_back(text::normalize_value(p->first).size());
  std::vector<size_t> order(pairs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lengths[a] > lengths[b]; });

  // Matches are taken on the original text, so a label never becomes part of what a
  // later pair searches; a match over a place already taken is not a replacement.
  struct Taken {
    size_t start, end;
    const std::string* label;
  };
  std::vector<Taken> taken;
  size_t count = 0;
  for (size_t i : order) {
    const auto& [search, label] = *pairs[i];
    auto pattern = search_pattern(search);
    if (!pattern) continue;
    auto re = detect::compile_regex(*pattern);
    if (!re) continue;
    bool replaced = false;
    (*re)->for_each_match(text, [&](const detect::Match& m) {
      const bool free = std::none_of(taken.begin(), taken.end(),
                                     [&](const Taken& t) { return m.start() < t.end && t.start < m.end(); });
      if (free && m.end() > m.start()) {
        taken.push_back({m.start(), m.end(), &label});
        replaced = true;
      }
      return true;
    });
    if (replaced) ++count;
  }
  std::sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) { return a.start < b.start; });
  std::string out;
  out.reserve(text.size());
  size_t last = 0;
  for (const auto& t : taken) {
    out.append(text, last, t.start - last);
    out.append(*t.label);
    last = t.end;
  }
  out.append(text, last, std::string::npos);
  return {std::move(out), count};
}

}  // namespace tw::pseudonym
