#include "redact/residual.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/file_io.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "detect/builtin.hpp"
#include "detect/normalize.hpp"
#include "detect/pipeline.hpp"
#include "detect/regex_cache.hpp"
#include "parse/ocr_settings.hpp"
#include "parse/parse_core.hpp"

namespace tw {
namespace {

using Key = std::pair<uint32_t, std::string>;

Key comparison_key(uint32_t page, std::string_view text) { return {page, text::normalize_match_text(text)}; }

// Stands where removed text was: neither white space nor a letter or digit, so no
// pattern runs across it by white space, and longer than the widest gap a labelled
// pattern bridges ("Geburtsdatum" reaches a date up to 80 characters on), so none
// reaches over it by its gap either.
constexpr std::string_view kRemovedMark = "\u2588";
constexpr uint32_t kRemovedMarkLength = 128;

// Whether two boxes stand on one line: they share more than half the height of the
// lower one. Word boxes of neighbouring lines touch or overlap by a little.
bool shares_line(float top_a, float height_a, float top_b, float height_b) {
  const float shared = std::min(top_a + height_a, top_b + height_b) - std::max(top_a, top_b);
  return shared > 0.5f * std::min(height_a, height_b);
}

bool overlaps_band(const Rect& r, const TextItem& it) { return shares_line(r.y, r.height, it.y, it.height); }

// Whether a removed area lies between two words that follow each other in the text: in
// the gap between them on one line, after the first at the end of its line, before the
// second at the start of its line, or on lines between theirs (an emptied line).
bool removed_between(const TextItem& a, const TextItem& b, const std::vector<Rect>& rects) {
  const float a_right = a.x + a.width;
  const bool same_line = shares_line(a.y, a.height, b.y, b.height);
  const float gap_top = std::min(a.y + a.height, b.y + b.height);
  const float gap_bottom = std::max(a.y, b.y);
  for (const Rect& r : rects) {
    if (!(r.width > 0) || !(r.height > 0)) continue;
    const float centre_x = r.x + r.width / 2;
    const float centre_y = r.y + r.height / 2;
    if (same_line) {
      if (overlaps_band(r, a) && r.x < b.x && r.x + r.width > a_right) return true;
      continue;
    }
    if (overlaps_band(r, a) && centre_x > a_right) return true;
    if (overlaps_band(r, b) && centre_x < b.x) return true;
    if (centre_y > gap_top && centre_y < gap_bottom) return true;
  }
  return false;
}

// Puts a mark before the separator after each word that removed text followed. The re-scan reads
// the output as a fresh document: without the marks a label or salutation whose value
// was removed reaches over the emptied lines to the next visible word ("Herrn" to the
// place of the date line, a name label to "Geburtsdatum") and reports it as a name.
void mark_removed_text(ParsedPage& page, const std::vector<Rect>& rects) {
  if (rects.empty() || page.items.size() < 2) return;
  std::vector<uint32_t> marks;  // character offsets of those separators, ascending
  for (size_t i = 0; i + 1 < page.items.size(); ++i) {
    const TextItem& a = page.items[i];
    if (a.char_end == 0 || a.char_end > page.items[i + 1].char_start + 1) continue;
    if (removed_between(a, page.items[i + 1], rects)) marks.push_back(a.char_end - 1);
  }
  if (marks.empty()) return;
  std::string wall;
  for (uint32_t k = 0; k < kRemovedMarkLength; ++k) wall.append(kRemovedMark);
  std::string marked;
  marked.reserve(page.text.size() + marks.size() * wall.size());
  size_t byte = 0;
  uint32_t ch = 0;
  size_t next = 0;
  while (byte < page.text.size()) {
    const size_t from = byte;
    text::next_code_point(page.text, byte);
    if (next < marks.size() && marks[next] == ch) {
      marked.append(wall);
      ++next;
    }
    marked.append(page.text, from, byte - from);
    ++ch;
  }
  page.text = std::move(marked);
  // Each mark widens the text after it; the words keep their own characters.
  auto shifted = [&](uint32_t offset) {
    const auto before = static_cast<uint32_t>(std::lower_bound(marks.begin(), marks.end(), offset) - marks.begin());
    return offset + before * kRemovedMarkLength;
  };
  for (TextItem& item : page.items) {
    item.char_start = shifted(item.char_start);
    item.char_end = shifted(item.char_end);
  }
}

// The values the user had removed in this document, as the boxes name them: the
// patterns alone miss a name without its title, so every place where the output still
// holds such a value as whole words is residual as well. Each value is searched with
// any white space between its words (a name read over a line end stays one name); a
// value with fewer than three letters or digits would match everywhere and is left out.
std::vector<ResidualFinding> accepted_value_findings(const std::vector<ParsedPage>& pages,
                                                     const std::vector<RedactPage>& removed) {
  struct Value {
    std::string type;
    detect::RegexPtr re;
  };
  std::vector<Value> values;
  std::set<std::string> seen;
  for (const auto& page : removed) {
    for (const Rect& r : page.rects) {
      if (!r.detected_text) continue;
      const std::string trimmed = text::trim_white_space(*r.detected_text);
      // A picture's box names its kind ("[SIGNATURE]"), not a text that could stand anywhere.
      if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') continue;
      const auto words = text::split_white_space(trimmed);
      size_t alnum = 0;
      std::string joined;
      for (auto w : words) {
        size_t i = 0;
        while (i < w.size())
          if (u_isalnum(static_cast<UChar32>(text::next_code_point(w, i)))) ++alnum;
        if (!joined.empty()) joined += "\\s+";
        joined += detect::escape_literal(w);
      }
      if (alnum < 3 || !seen.insert(text::normalize_value(*r.detected_text)).second) continue;
      auto re = detect::compile_regex("(?i)(?<![\\p{L}\\p{M}\\p{N}])" + joined + "(?![\\p{L}\\p{M}\\p{N}])");
      if (re) values.push_back({r.sensitivity_type.value_or("manual"), std::move(*re)});
    }
  }
  std::vector<ResidualFinding> out;
  for (const auto& page : pages) {
    for (const auto& v : values) {
      v.re->for_each_match(page.text, [&](const detect::Match& m) {
        std::string found;
        for (auto w : text::split_white_space(m.text(page.text)))
          found += found.empty() ? std::string(w) : " " + std::string(w);
        out.push_back(ResidualFinding{page.page_number, v.type, std::move(found)});
        return true;
      });
    }
  }
  return out;
}

// Adds the places of accepted values that the pattern pass did not report already
// (compared by page and text, so one place is never counted twice), each page's in
// the order of the page.
void add_accepted_value_findings(std::vector<ResidualFinding>& findings, std::vector<ResidualFinding> accepted) {
  std::map<Key, size_t> reported;
  for (const auto& f : findings) ++reported[comparison_key(f.page_number, f.text)];
  for (auto& a : accepted) {
    auto& left = reported[comparison_key(a.page_number, a.text)];
    if (left > 0) {
      --left;
      continue;
    }
    findings.push_back(std::move(a));
  }
  std::stable_sort(findings.begin(), findings.end(),
                   [](const ResidualFinding& a, const ResidualFinding& b) { return a.page_number < b.page_number; });
}

}  // namespace

bool end_at_removed_mark(std::string_view sensitivity_type, std::string& text) {
  // A web address runs on over any character but white space and a few brackets, so it
  // would take in the mark of a removed area and never equal the kept address before it.
  if (sensitivity_type != "url" && sensitivity_type != "email") return true;
  const size_t mark = text.find(kRemovedMark);
  if (mark == std::string::npos) return true;
  text.resize(mark);
  const size_t scheme = text.find("://");
  if (sensitivity_type == "url") return scheme != std::string::npos && text.size() > scheme + 3;
  return text.find('@') != std::string::npos;
}

ResidualCheck classify_residual_findings(const std::vector<ResidualFinding>& findings,
                                         const std::vector<PageValue>& kept_values) {
  std::map<Key, const PageValue*> kept;
  for (const auto& v : kept_values) kept[comparison_key(v.page_number, v.text)] = &v;

  ResidualCheck out;
  for (const auto& f : findings) {
    const Key key = comparison_key(f.page_number, f.text);
    if (auto it = kept.find(key); it != kept.end()) {
      out.kept_values.push_back(*it->second);
      continue;
    }
    // A kept value cut by a box edge ("http://www.ad" of a kept web address whose tail a
    // box covers) shows only what the user chose to leave visible; a value that is no
    // part of a kept one stays residual however short it is.
    if (!key.second.empty()) {
      auto part_of = std::find_if(kept.begin(), kept.end(), [&](const auto& k) {
        return k.first.first == key.first && k.first.second.find(key.second) != std::string::npos;
      });
      if (part_of != kept.end()) {
        out.kept_values.push_back(*part_of->second);
        continue;
      }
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

namespace {

// Whether an address that `word` ends at its line's end may go on with `next`, the first
// word of the next line. After "." that line must not start like a sentence: a capital
// after a full stop begins one ("info@kanzlei.de." and "Danach" are no address).
bool joins_next_line(std::string_view word, std::string_view next) {
  if (word.empty() || next.empty()) return false;
  const char last = word.back();
  if (last == '-' || last == '@') return true;
  if (last != '.') return false;
  const auto first = static_cast<unsigned char>(next.front());
  return (first >= 'a' && first <= 'z') || (first >= '0' && first <= '9');
}

// Puts each broken address in the place of the pattern finding that read only its first
// line (a web address runs to the line end), else adds it.
void add_broken_address_findings(std::vector<ResidualFinding>& findings, std::vector<ResidualFinding> broken) {
  for (auto& b : broken) {
    const std::string whole = text::normalize_match_text(b.text);
    auto part = std::find_if(findings.begin(), findings.end(), [&](const ResidualFinding& f) {
      const std::string key = text::normalize_match_text(f.text);
      return f.page_number == b.page_number && f.sensitivity_type == b.sensitivity_type && !key.empty() &&
             key != whole && whole.find(key) != std::string::npos;
    });
    if (part != findings.end()) {
      *part = std::move(b);
    } else {
      findings.push_back(std::move(b));
    }
  }
}

}  // namespace

std::vector<ResidualFinding> broken_address_findings(const std::vector<ParsedPage>& pages) {
  struct Word {
    std::string_view text;
    bool line_end_after = false;
  };
  std::vector<ResidualFinding> out;
  for (const ParsedPage& page : pages) {
    std::vector<Word> words;
    const std::string_view t = page.text;
    size_t i = 0;
    while (i < t.size()) {
      const size_t start = i;
      while (i < t.size() && t[i] != ' ' && t[i] != '\n') ++i;
      if (i > start) words.push_back({t.substr(start, i - start)});
      while (i < t.size() && (t[i] == ' ' || t[i] == '\n')) {
        if (t[i] == '\n' && !words.empty()) words.back().line_end_after = true;
        ++i;
      }
    }
    auto joins = [&](size_t k) {
      return k + 1 < words.size() && words[k].line_end_after && joins_next_line(words[k].text, words[k + 1].text);
    };
    for (size_t k = 0; k < words.size(); ++k) {
      if (!joins(k)) continue;
      std::string joined(words[k].text);
      std::vector<size_t> seams;
      size_t j = k;
      for (; joins(j); ++j) {
        seams.push_back(joined.size());
        joined += words[j + 1].text;
      }
      // Only an e-mail (with "@") or a web address (with a scheme) is looked for.
      if (joined.find('@') == std::string::npos && joined.find("://") == std::string::npos) {
        k = j;
        continue;
      }
      const auto tables = detect::build_offset_tables(joined);
      for (const auto& m :
           detect::detect_sensitive_data(joined, page.page_number, tables.byte_to_char, tables.char_to_byte)) {
        if (m.sensitivity_type != "email" && m.sensitivity_type != "url") continue;
        const bool across = std::any_of(seams.begin(), seams.end(), [&](size_t seam) {
          const uint32_t at = tables.byte_to_char[seam];
          return m.start < at && at < m.end;
        });
        if (across) out.push_back(ResidualFinding{page.page_number, m.sensitivity_type, m.text});
      }
      k = j;
    }
  }
  return out;
}

std::expected<ResidualCheck, CommandError> check_residual_pii(const std::filesystem::path& out_path,
                                                              const std::atomic<bool>* cancel, ProgressSink* progress,
                                                              const std::vector<PageValue>& kept_values,
                                                              const std::vector<RedactPage>& removed) {
  auto read = read_file_bytes(out_path);
  if (!read) return std::unexpected(CommandError::msg(format("read redacted output: {}", read.error().display)));
  std::string bytes = std::move(*read);

  // The environment and the defaults only: the re-scan must not depend on the store.
  const OcrConfig ocr = ocr_config_from(std::nullopt, std::nullopt);
  auto parsed = parse_bytes_with_config(bytes, ocr, nullptr, nullptr, std::nullopt);
  if (!parsed) return std::unexpected(parsed.error());
  bytes.clear();
  bytes.shrink_to_fit();

  std::unordered_map<uint32_t, const std::vector<Rect>*> rects_of_page;
  for (const auto& p : removed) rects_of_page[p.page_number] = &p.rects;
  for (ParsedPage& page : parsed->pages)
    if (auto it = rects_of_page.find(page.page_number); it != rects_of_page.end()) mark_removed_text(page, *it->second);

  detect::DetectOptions options;
  options.regex_only = true;
  auto detected = detect::detect_document(*parsed, options, cancel, progress);
  if (!detected) return std::unexpected(detected.error());

  std::vector<ResidualFinding> findings;
  findings.reserve(detected->suggestions.size());
  for (const auto& s : detected->suggestions) {
    std::string found = s.detected_text.value_or("");
    if (!end_at_removed_mark(s.sensitivity_type, found)) continue;
    findings.push_back(ResidualFinding{s.page_number, s.sensitivity_type, std::move(found)});
  }
  add_broken_address_findings(findings, broken_address_findings(parsed->pages));
  add_accepted_value_findings(findings, accepted_value_findings(parsed->pages, removed));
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
