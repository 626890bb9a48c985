#include "redact/residual.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/file_io.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "detect/boxes.hpp"
#include "detect/builtin.hpp"
#include "detect/normalize.hpp"
#include "detect/pipeline.hpp"
#include "detect/regex_cache.hpp"
#include "parse/ocr_handoff.hpp"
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

// How near a word of a scan may come to a removed area and still count as read from it,
// as a share of the word's height: the box's anti-aliased edge and the blur of a scan.
constexpr float kScanTouchShare = 0.12f;

// A word of a scan read over or against a removed area, as the engine read it.
struct TouchedWord {
  uint32_t page_number = 0;
  std::string text;
  ResidualPlace place;
};

// On a page read by OCR a black box is ink as well: the engine reads its edge as a letter
// and joins it to the word beside it ("Frau Özdemir wird" read "Frau Bird"). The
// characters of a word that lie over or against a removed area (by their share of the
// word's width) are replaced by the mark (the count of characters stays, so no offset
// moves); answers the offsets where such a run begins, for a wall of marks there, and
// adds each such word as read to `touched`. The rest of the word stays: a value really
// left beside a box is still found.
std::vector<uint32_t> blank_ocr_reading_of_removed_areas(ParsedPage& page, const std::vector<Rect>& rects,
                                                         std::vector<TouchedWord>& touched) {
  std::vector<uint32_t> walls;
  std::u32string text = text::to_u32(page.text);
  bool changed = false;
  for (TextItem& item : page.items) {
    std::u32string word = text::to_u32(item.text);
    const size_t n = word.size();
    if (n == 0 || !(item.width > 0) || !(item.height > 0)) continue;
    const float touch = kScanTouchShare * item.height;
    const float step = item.width / static_cast<float>(n);
    std::vector<bool> read_from_box(n, false);
    for (const Rect& r : rects) {
      if (!(r.width > 0) || !(r.height > 0)) continue;
      if (!shares_line(r.y - touch, r.height + 2 * touch, item.y, item.height)) continue;
      const float left = r.x - touch, right = r.x + r.width + touch;
      for (size_t c = 0; c < n; ++c) {
        const float from = item.x + step * static_cast<float>(c);
        if (from < right && from + step > left) read_from_box[c] = true;
      }
    }
    if (std::find(read_from_box.begin(), read_from_box.end(), true) != read_from_box.end())
      touched.push_back(TouchedWord{page.page_number, item.text, {item.x, item.y, item.width, item.height}});
    for (size_t c = 0; c < n; ++c) {
      if (!read_from_box[c]) continue;
      if (c == 0 || !read_from_box[c - 1]) walls.push_back(item.char_start + static_cast<uint32_t>(c));
      const size_t at = item.char_start + c;
      if (at < text.size() && text[at] == word[c]) {
        text[at] = U'\u2588';
        changed = true;
      }
      word[c] = U'\u2588';
    }
    item.text = text::to_utf8(word);
  }
  if (changed) page.text = text::to_utf8(text);
  return walls;
}

// Puts a mark before the separator after each word that removed text followed. The re-scan reads
// the output as a fresh document: without the marks a label or salutation whose value
// was removed reaches over the emptied lines to the next visible word ("Herrn" to the
// place of the date line, a name label to "Geburtsdatum") and reports it as a name.
// `walls` are further character offsets before which a mark goes.
void mark_removed_text(ParsedPage& page, const std::vector<Rect>& rects, std::vector<uint32_t> walls = {}) {
  std::vector<uint32_t> marks = std::move(walls);  // character offsets of the marks, ascending
  for (size_t i = 0; i + 1 < page.items.size(); ++i) {
    const TextItem& a = page.items[i];
    if (a.char_end == 0 || a.char_end > page.items[i + 1].char_start + 1) continue;
    if (removed_between(a, page.items[i + 1], rects)) marks.push_back(a.char_end - 1);
  }
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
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

// A finding of the bytes [start, end) of a page's text: its words joined by single blanks,
// and its place from the words it covers.
ResidualFinding finding_at(const ParseResult& parsed, const ParsedPage& page, const std::string& type, size_t start,
                           size_t end) {
  const std::string_view matched = std::string_view(page.text).substr(start, end - start);
  std::string found;
  for (auto w : text::split_white_space(matched)) found += found.empty() ? std::string(w) : " " + std::string(w);
  detect::RawMatch m;
  m.sensitivity_type = type;
  m.text = found;
  m.start = static_cast<uint32_t>(text::scalar_count(std::string_view(page.text).substr(0, start)));
  m.end = m.start + static_cast<uint32_t>(text::scalar_count(matched));
  m.page_number = page.page_number;
  std::optional<ResidualPlace> place;
  if (auto box = detect::map_match_to_box(m, parsed); box && !box->degraded)
    place = ResidualPlace{box->x, box->y, box->width, box->height};
  return ResidualFinding{page.page_number, type, std::move(found), place};
}

// The values the user had removed in this document, as the boxes name them: the
// patterns alone miss a name without its title, so every place where the output still
// holds such a value as whole words is residual as well. Each value is searched with
// any white space between its words (a name read over a line end stays one name); a
// value with fewer than three letters or digits would match everywhere and is left out.
std::vector<ResidualFinding> accepted_value_findings(const ParseResult& parsed,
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
  for (const auto& page : parsed.pages) {
    for (const auto& v : values) {
      v.re->for_each_match(page.text, [&](const detect::Match& m) {
        out.push_back(finding_at(parsed, page, v.type, m.start(), m.end()));
        return true;
      });
    }
  }
  return out;
}

// The last word of an accepted name of two words or more, when it has at least three
// letters and is no common word.
std::optional<std::string> surname_of(const Rect& r, const std::function<bool(std::string_view)>& common_word) {
  if (r.sensitivity_type != "name" || !r.detected_text) return std::nullopt;
  const auto words = text::split_white_space(*r.detected_text);
  if (words.size() < 2) return std::nullopt;
  // Punctuation at the end ("Özdemir,") belongs to the sentence, not to the name.
  std::u32string last = text::to_u32(words.back());
  while (!last.empty() && !u_isalpha(static_cast<UChar32>(last.back()))) last.pop_back();
  size_t letters = 0;
  for (char32_t c : last) {
    if (u_isalpha(static_cast<UChar32>(c)))
      ++letters;
    else if (c != U'-' && c != U'\'')
      return std::nullopt;
  }
  std::string surname = text::to_utf8(last);
  if (letters < 3 || (common_word && common_word(text::to_lower(surname)))) return std::nullopt;
  return surname;
}

// A name accepted in one place is often written again by its surname alone (a subject
// line, a file reference): the last word of every accepted name with at least three
// letters, as a whole word, is residual wherever it stands outside a place already
// reported for a whole value. A surname that is also a common word of the word list
// ("Wald") would stand for that word everywhere and is left out.
std::vector<ResidualFinding> surname_findings(const ParseResult& parsed, const std::vector<RedactPage>& removed,
                                              const std::vector<ResidualFinding>& reported) {
  const auto& common_word = default_ocr_backend().common_word;
  std::vector<detect::RegexPtr> surnames;
  std::set<std::string> seen;
  for (const auto& page : removed) {
    for (const Rect& r : page.rects) {
      const auto surname = surname_of(r, common_word);
      if (!surname || !seen.insert(text::to_lower(*surname)).second) continue;
      auto re = detect::compile_regex("(?i)(?<![\\p{L}\\p{M}\\p{N}])" + detect::escape_literal(*surname) +
                                      "(?![\\p{L}\\p{M}\\p{N}])");
      if (re) surnames.push_back(std::move(*re));
    }
  }
  std::vector<ResidualFinding> out;
  if (surnames.empty()) return out;
  for (const auto& page : parsed.pages) {
    for (const auto& re : surnames) {
      re->for_each_match(page.text, [&](const detect::Match& m) {
        ResidualFinding f = finding_at(parsed, page, "name", m.start(), m.end());
        // Part of a whole name reported there already (same page, the places overlap).
        const bool inside = std::any_of(reported.begin(), reported.end(), [&](const ResidualFinding& r) {
          if (r.page_number != f.page_number || !r.place || !f.place) return false;
          const float w =
              std::min(r.place->x + r.place->width, f.place->x + f.place->width) - std::max(r.place->x, f.place->x);
          const float h =
              std::min(r.place->y + r.place->height, f.place->y + f.place->height) - std::max(r.place->y, f.place->y);
          return w > 0 && h > 0;
        });
        if (!inside) out.push_back(std::move(f));
        return true;
      });
    }
  }
  return out;
}

// A word read over a removed area is no evidence by what the patterns make of it, but
// where it still holds an accepted value or an accepted name's surname (the box read as
// one letter before "Özdemir"), that value stands beside the box.
std::vector<ResidualFinding> touched_word_findings(const std::vector<TouchedWord>& touched,
                                                   const std::vector<RedactPage>& removed) {
  std::vector<ResidualFinding> out;
  if (touched.empty()) return out;
  struct Needle {
    std::string type, text, compact;
  };
  std::vector<Needle> needles;
  auto add = [&](const std::string& type, const std::string& value) {
    std::string compact;
    size_t alnum = 0, i = 0;
    while (i < value.size()) {
      const char32_t c = text::next_code_point(value, i);
      if (text::is_white_space(c)) continue;
      if (u_isalnum(static_cast<UChar32>(c))) ++alnum;
      text::append_utf8(compact, c);
    }
    if (alnum >= 3) needles.push_back({type, text::trim_white_space(value), text::to_lower(compact)});
  };
  const auto& common_word = default_ocr_backend().common_word;
  for (const auto& page : removed) {
    for (const Rect& r : page.rects) {
      if (!r.detected_text || r.detected_text->starts_with('[')) continue;
      add(r.sensitivity_type.value_or("manual"), *r.detected_text);
      if (auto surname = surname_of(r, common_word)) add("name", *surname);
    }
  }
  for (const auto& w : touched) {
    const std::string lower = text::to_lower(w.text);
    for (const auto& n : needles)
      if (lower.find(n.compact) != std::string::npos)
        out.push_back(ResidualFinding{w.page_number, n.type, n.text, w.place});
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
    if (out.residual_texts.size() < kResidualTextCap) {
      out.residual_texts.push_back(PageValue{f.page_number, f.sensitivity_type, f.text});
      out.residual_places.push_back(f.place);
    }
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
  return check_parsed_output(std::move(*parsed), cancel, progress, kept_values, removed);
}

std::expected<ResidualCheck, CommandError> check_parsed_output(ParseResult parsed, const std::atomic<bool>* cancel,
                                                               ProgressSink* progress,
                                                               const std::vector<PageValue>& kept_values,
                                                               const std::vector<RedactPage>& removed) {
  std::unordered_map<uint32_t, const std::vector<Rect>*> rects_of_page;
  for (const auto& p : removed) rects_of_page[p.page_number] = &p.rects;
  const std::set<uint32_t> read_by_ocr(parsed.ocr_pages.begin(), parsed.ocr_pages.end());
  std::vector<TouchedWord> touched;
  for (ParsedPage& page : parsed.pages) {
    auto it = rects_of_page.find(page.page_number);
    if (it == rects_of_page.end()) continue;
    std::vector<uint32_t> walls;
    if (read_by_ocr.contains(page.page_number)) walls = blank_ocr_reading_of_removed_areas(page, *it->second, touched);
    mark_removed_text(page, *it->second, std::move(walls));
  }

  detect::DetectOptions options;
  options.regex_only = true;
  auto detected = detect::detect_document(parsed, options, cancel, progress);
  if (!detected) return std::unexpected(detected.error());

  std::vector<ResidualFinding> findings;
  findings.reserve(detected->suggestions.size());
  for (const auto& s : detected->suggestions) {
    std::string found = s.detected_text.value_or("");
    if (!end_at_removed_mark(s.sensitivity_type, found)) continue;
    std::optional<ResidualPlace> place;
    if (!s.bbox_degraded) place = ResidualPlace{s.bbox_x, s.bbox_y, s.bbox_width, s.bbox_height};
    findings.push_back(ResidualFinding{s.page_number, s.sensitivity_type, std::move(found), place});
  }
  add_broken_address_findings(findings, broken_address_findings(parsed.pages));
  add_accepted_value_findings(findings, accepted_value_findings(parsed, removed));
  add_accepted_value_findings(findings, surname_findings(parsed, removed, findings));
  add_accepted_value_findings(findings, touched_word_findings(touched, removed));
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
