#include "imports/sheet_page.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/format.hpp"
#include "base/text.hpp"
#include "pdfengine/font.hpp"

namespace tw::imports {

namespace {

// Type sizes of the table, largest first; below 7 pt a printed table is hard to read.
constexpr std::array<float, 3> kTypeSizes{9, 8, 7};
// A cell's padding (3) and border (1) on either side, and room for the engine's shaping
// (kerning, its rounding) to differ a little from the sum of the advances.
constexpr float kCellChrome = 8;
constexpr float kSlack = 2;
// The engine's h2 is set bold at one and a half times the body's type.
constexpr float kHeadingScale = 1.5f;

// Only these separate words in HTML; every line is kept short enough that the engine
// breaks it nowhere else.
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Places after which a word that no line can hold is preferably cut: the residual check
// reads an e-mail or web address over a line end after "-", "." or "@" as one.
bool is_cut_point(char32_t cp) { return cp == '-' || cp == '.' || cp == '@' || cp == '/' || cp == '_'; }

bool is_mark(char32_t cp) { return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_M_MASK) != 0; }
bool is_combining(char32_t cp) {
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0;
}

// The width of a line of the body: the page less the engine's margin on either side and
// the body's own margin of one em of its type.
float text_width(PageSize page, float size) { return page.width - 2 * (2 * kPageEm + size); }

// Advances, in em, of the engine's sans-serif face (its built-in Helvetica) in which the
// page is set. A character the face lacks comes from one of the engine's fallback faces
// and is counted as one em, the width of their widest (CJK) characters; a combining mark
// the face lacks is set over its base without an advance of its own.
class Advances {
 public:
  static std::expected<Advances, CommandError> open() {
    Advances a;
    auto regular = pdf::base14_font("Helvetica");
    if (!regular) return failed(regular.error());
    auto bold = pdf::base14_font("Helvetica-Bold");
    if (!bold) return failed(bold.error());
    a.faces_[0].font = std::move(*regular);
    a.faces_[1].font = std::move(*bold);
    return a;
  }

  float of(char32_t cp, bool bold) {
    Face& face = faces_[bold ? 1 : 0];
    if (cp < face.low.size() && face.low[cp] >= 0) return face.low[cp];
    if (cp >= face.low.size()) {
      if (auto it = face.high.find(cp); it != face.high.end()) return it->second;
    }
    float width = is_combining(cp) ? 0 : 1;
    auto glyph = pdf::encode_character(face.font, static_cast<int32_t>(cp));
    if (glyph && *glyph > 0) {
      if (auto advance = pdf::glyph_advance(face.font, *glyph)) width = *advance;
    }
    if (cp < face.low.size()) {
      face.low[cp] = width;
    } else {
      face.high.emplace(cp, width);
    }
    return width;
  }

  float of(std::string_view word, bool bold) {
    float width = 0;
    size_t i = 0;
    while (i < word.size()) width += of(text::next_code_point(word, i), bold);
    return width;
  }

 private:
  static std::unexpected<CommandError> failed(const pdf::BindingError& e) {
    return std::unexpected(CommandError::msg(format("Dokumentlayout: {}", e.display())));
  }

  struct Face {
    pdf::Font font;
    std::vector<float> low = std::vector<float>(0x800, -1.0f);  // Latin, Greek, Cyrillic, Hebrew, Arabic
    std::unordered_map<char32_t, float> high;
  };
  std::array<Face, 2> faces_;
};

// Appends the pieces of a word that no line of `avail` em holds, each on a line of its
// own; answers the width of the last piece, which the line goes on with.
float append_cut_word(std::string& out, std::string_view word, float avail, Advances& advances, bool bold) {
  size_t start = 0;
  float width = 0;
  size_t preferred = std::string_view::npos;
  float preferred_width = 0;
  size_t i = 0;
  while (i < word.size()) {
    const size_t at = i;
    const char32_t cp = text::next_code_point(word, i);
    const float advance = advances.of(cp, bold);
    if (width + advance > avail && at > start && !is_mark(cp)) {
      size_t cut = at;
      float rest = 0;
      // A cut after a separator reads better, unless it leaves most of the line empty.
      if (preferred != std::string_view::npos && preferred_width >= avail / 2) {
        cut = preferred;
        rest = width - preferred_width;
      }
      out += escape_html(word.substr(start, cut - start));
      out += "<br>";
      start = cut;
      width = rest;
      preferred = std::string_view::npos;
    }
    width += advance;
    if (is_cut_point(cp)) {
      preferred = i;
      preferred_width = width;
    }
  }
  out += escape_html(word.substr(start));
  return width;
}

// Appends `text` escaped. With `wrap`, a "<br>" stands in place of the white space where
// the next word would not fit on a line of `avail` em; either way a word wider than a
// whole line is cut into pieces that fit. Text that fits on one line comes out exactly
// as `escape_html` gives it.
void append_lines(std::string& out, std::string_view text, float avail, Advances& advances, bool bold, bool wrap) {
  const float space = advances.of(U' ', bold);
  float line = 0;
  bool line_empty = true;
  size_t i = 0;
  while (i < text.size()) {
    size_t word_start = i;
    while (word_start < text.size() && is_html_space(text[word_start])) ++word_start;
    size_t word_end = word_start;
    while (word_end < text.size() && !is_html_space(text[word_end])) ++word_end;
    const std::string_view gap = text.substr(i, word_start - i);
    const std::string_view word = text.substr(word_start, word_end - word_start);
    i = word_end;
    const float width = advances.of(word, bold);
    if (line_empty || word.empty()) {
      out += gap;
    } else if (!wrap || line + space + width <= avail) {
      out += gap;
      line += space;
    } else {
      out += "<br>";
      line = 0;
    }
    if (word.empty()) break;
    if (width <= avail) {
      out += escape_html(word);
      line += width;
    } else {
      line = append_cut_word(out, word, avail, advances, bold);
    }
    line_empty = false;
  }
}

// The widest word of each column of a sheet, in em, leaving out words that no page could
// hold whole at the smallest type: those are cut wherever they stand.
std::vector<float> widest_words(const XlsxSheet& sheet, Advances& advances, float overlong) {
  std::vector<float> widest(sheet.rows.empty() ? 0 : sheet.rows.front().size(), 0.0f);
  for (const auto& row : sheet.rows) {
    for (size_t c = 0; c < row.size() && c < widest.size(); ++c) {
      const std::string_view cell = row[c];
      size_t i = 0;
      while (i < cell.size()) {
        while (i < cell.size() && is_html_space(cell[i])) ++i;
        const size_t start = i;
        while (i < cell.size() && !is_html_space(cell[i])) ++i;
        if (i == start) continue;
        const float width = advances.of(cell.substr(start, i - start), false);
        if (width <= overlong) widest[c] = std::max(widest[c], width);
      }
    }
  }
  return widest;
}

struct ColumnGroup {
  size_t first = 0;
  size_t end = 0;  // one past the last column
};

// The engine gives every column of a table the same share of the line.
bool holds(const std::vector<float>& widest, ColumnGroup g, PageSize page, float size) {
  if (g.end == g.first) return true;
  const float word = *std::max_element(widest.begin() + static_cast<ptrdiff_t>(g.first),
                                       widest.begin() + static_cast<ptrdiff_t>(g.end));
  return static_cast<float>(g.end - g.first) * (word * size + kCellChrome + kSlack) <= text_width(page, size);
}

bool holds_whole(const std::vector<float>& widest, PageSize page, float size) {
  return holds(widest, {0, widest.size()}, page, size);
}

// Consecutive columns, as many to a group as one page's line holds with every widest word whole.
std::vector<ColumnGroup> column_groups(const std::vector<float>& widest, PageSize page, float size) {
  std::vector<ColumnGroup> groups;
  if (widest.empty()) return {ColumnGroup{}};
  size_t first = 0;
  while (first < widest.size()) {
    size_t end = first + 1;
    while (end < widest.size() && holds(widest, {first, end + 1}, page, size)) ++end;
    groups.push_back({first, end});
    first = end;
  }
  return groups;
}

// Where every table fits whole on A4 portrait at the largest type, the page is that; else
// A4 landscape (wider columns read better than smaller type) at the largest type that
// keeps every table whole that can be whole at all, and every word whole that fits a
// page's line. Tables too wide even so are split into groups of columns.
std::pair<PageSize, float> choose_layout(const std::vector<std::vector<float>>& widest) {
  const float largest = kTypeSizes.front();
  const float smallest = kTypeSizes.back();
  if (std::all_of(widest.begin(), widest.end(), [&](const auto& w) { return holds_whole(w, PageSize{}, largest); })) {
    return {PageSize{}, largest};
  }
  for (const float size : kTypeSizes) {
    const bool enough = std::all_of(widest.begin(), widest.end(), [&](const auto& w) {
      if (holds_whole(w, kLandscape, smallest) && !holds_whole(w, kLandscape, size)) return false;
      for (size_t c = 0; c < w.size(); ++c)
        if (!holds(w, {c, c + 1}, kLandscape, size)) return false;
      return true;
    });
    if (enough) return {kLandscape, size};
  }
  return {kLandscape, smallest};
}

// The engine leaves page 1 empty when the first heading breaks before itself, so only
// headings after a table start a new page. Cells carry no overflow-wrap: with it the
// engine's layout of a table of some sixty columns never ends. Nor do they carry
// white-space:nowrap, under which the engine draws the cell borders through the text;
// the engine breaks a line only where it overflows the whole column, and none does.
std::string page_head(float size) {
  std::string head = "<!doctype html><html><head><meta charset=\"utf-8\"><style>body{font-family:sans-serif;font-size:";
  head += std::to_string(static_cast<int>(size));
  head +=
      "pt}table{border-collapse:collapse;margin-bottom:18px}"
      "td{border:1px solid #aaa;padding:3px;vertical-align:top}"
      "table+h2{page-break-before:always}"
      "</style></head><body>";
  return head;
}

std::string group_heading(std::string_view name, const std::vector<ColumnGroup>& groups, ColumnGroup g, size_t width) {
  if (groups.size() < 2) return std::string(name);
  if (g.end - g.first == 1) return format("{} (Spalte {} von {})", name, g.first + 1, width);
  return format("{} (Spalten {}\u2013{} von {})", name, g.first + 1, g.end, width);
}

}  // namespace

std::expected<SheetPage, CommandError> sheet_page(const std::vector<XlsxSheet>& sheets) {
  auto advances = Advances::open();
  if (!advances) return std::unexpected(advances.error());
  const float smallest = kTypeSizes.back();
  const float overlong = (text_width(kLandscape, smallest) - kCellChrome - kSlack) / smallest;
  std::vector<std::vector<float>> widest;
  widest.reserve(sheets.size());
  for (const XlsxSheet& sheet : sheets) widest.push_back(widest_words(sheet, *advances, overlong));
  const auto [page, size] = choose_layout(widest);
  const float line = text_width(page, size);

  SheetPage out{page_head(size), page};
  // No white space or line breaks between the pieces: the page is one line of markup.
  for (size_t s = 0; s < sheets.size(); ++s) {
    const XlsxSheet& sheet = sheets[s];
    const auto groups = column_groups(widest[s], page, size);
    for (const ColumnGroup& g : groups) {
      out.html += "<h2>";
      append_lines(out.html, group_heading(sheet.name, groups, g, widest[s].size()), line / (size * kHeadingScale),
                   *advances, true, false);
      out.html += "</h2><table>";
      const float cell_line =
          g.end > g.first ? (line / static_cast<float>(g.end - g.first) - kCellChrome - kSlack) / size : 0;
      for (const auto& row : sheet.rows) {
        out.html += "<tr>";
        for (size_t c = g.first; c < g.end && c < row.size(); ++c) {
          out.html += "<td>";
          append_lines(out.html, row[c], cell_line, *advances, false, true);
          out.html += "</td>";
        }
        out.html += "</tr>";
      }
      out.html += "</table>";
    }
  }
  out.html += "</body></html>";
  return out;
}

}  // namespace tw::imports
