/*
 * Reduces HTML to its words in one forward scan. html_to_text looks at the byte at its position
 * and handles a comment, a tag, a character reference, white space or a run of plain text, moving
 * forward each time. What it keeps goes through a Writer, which holds back white space until more
 * text follows. The text is taken from the Writer once, at the end. Broken markup raises no error:
 * it is kept as text or runs to the end of the input.
 */
#include "imports/html_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/text.hpp"

namespace tw::imports {

namespace {

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// The named references that German and English mail actually carries; others stay as
// written, which keeps the text readable rather than silently dropping it.
constexpr std::array<std::pair<std::string_view, char32_t>, 40> kNamed = {{
    {"amp", U'&'},     {"lt", U'<'},       {"gt", U'>'},      {"quot", U'"'},    {"apos", U'\''},
    {"nbsp", U' '},    {"auml", U'ä'},     {"ouml", U'ö'},    {"uuml", U'ü'},    {"Auml", U'Ä'},
    {"Ouml", U'Ö'},    {"Uuml", U'Ü'},     {"szlig", U'ß'},   {"euro", U'€'},    {"copy", U'©'},
    {"reg", U'®'},     {"trade", U'™'},    {"sect", U'§'},    {"para", U'¶'},    {"deg", U'°'},
    {"ndash", U'–'},   {"mdash", U'—'},    {"hellip", U'…'},  {"laquo", U'«'},   {"raquo", U'»'},
    {"bdquo", U'„'},   {"ldquo", U'“'},    {"rdquo", U'”'},   {"sbquo", U'‚'},   {"lsquo", U'‘'},
    {"rsquo", U'’'},   {"middot", U'·'},   {"bull", U'•'},    {"times", U'×'},   {"eacute", U'é'},
    {"egrave", U'è'},  {"agrave", U'à'},   {"ccedil", U'ç'},  {"shy", U'\u00AD'}, {"zwnj", U'\u200C'},
}};

// Elements whose end starts a new line.
constexpr std::array<std::string_view, 14> kBlockEnds = {"p",  "div", "li", "tr", "h1", "h2",    "h3",
                                                         "h4", "h5",  "h6", "blockquote", "table", "ul", "ol"};
// Elements whose whole content is dropped.
constexpr std::array<std::string_view, 4> kDropped = {"head", "script", "style", "template"};

// Collects the output. A space is only remembered until text follows, so "a <br> b" becomes "a", a
// line feed and "b": the first space is dropped by the break, the second is refused at the start
// of a line.
class Writer {
 public:
  // Source white space: one space at most, never at the start of a line.
  void space() { pending_space_ = !out_.empty() && out_.back() != '\n'; }
  // Breaks are not merged: the ends of a p and of the div around it give two line feeds.
  void line_break() {
    pending_space_ = false;
    out_.push_back('\n');
  }
  void text(std::string_view s) {
    if (pending_space_) out_.push_back(' ');
    pending_space_ = false;
    out_.append(s);
  }
  // Goes through text(), so a space written as a reference is kept as a character and not folded
  // into its neighbours.
  void code_point(char32_t cp) {
    std::string s;
    text::append_utf8(s, cp);
    text(s);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool pending_space_ = false;
};

// Takes what stands between "&" and ";". "#xE4" is read in base 16 as 14 * 16 + 4 = 228, the
// letter ä. Names are case-sensitive, since auml and Auml differ. Nothing is returned for an
// unknown or malformed body, and the caller then keeps the "&" as text.
std::optional<char32_t> decode_reference(std::string_view body) {
  if (body.starts_with('#')) {
    std::string_view digits = body.substr(1);
    int base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
      base = 16;
      digits.remove_prefix(1);
    }
    // Eight digits are at most 0xFFFFFFFF in base 16, so the sum below cannot overflow 32 bits.
    // Leading zeros count towards the eight.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : digits) {
      int d = (c >= '0' && c <= '9') ? c - '0'
              : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (base == 16 && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                     : -1;
      if (d < 0) return std::nullopt;
      v = v * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
    }
    // Zero, surrogates and values past the Unicode range are no characters that UTF-8 text may
    // carry here; they become one U+FFFD.
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return U'\uFFFD';
    return static_cast<char32_t>(v);
  }
  for (const auto& [name, cp] : kNamed) {
    if (name == body) return cp;
  }
  return std::nullopt;
}

// The tag name at `i` (just after "<" or "</"), lower-cased.
std::string tag_name(std::string_view html, size_t i) {
  std::string name;
  // Stopping at "/" makes "<br/>" yield the name br.
  while (i < html.size() && !is_html_space(html[i]) && html[i] != '>' && html[i] != '/') {
    name.push_back(ascii_lower(html[i]));
    ++i;
  }
  return name;
}

// The end of the tag starting at `i` ("<"), stepping over quoted attribute values.
size_t tag_end(std::string_view html, size_t i) {
  char quote = 0;
  for (++i; i < html.size(); ++i) {
    const char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  // No closing ">" was found, perhaps because a quote stays open. Callers clamp the position after
  // it to the input's size.
  return html.size();
}

// Position after the closing tag of a dropped element, searched case-insensitively.
size_t skip_element(std::string_view html, size_t from, std::string_view name) {
  for (size_t i = from; i + 2 + name.size() <= html.size(); ++i) {
    if (html[i] == '<' && html[i + 1] == '/' && iequals(html.substr(i + 2, name.size()), name)) {
      return std::min(tag_end(html, i) + 1, html.size());
    }
  }
  // Without a closing tag the rest of the input belongs to the dropped element.
  return html.size();
}

}  // namespace

std::string html_to_text(std::string_view html) {
  Writer w;
  size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      // Tested before other markup because a comment may contain ">", where tag_end would stop too
      // early.
      if (html.substr(i).starts_with("<!--")) {
        const size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      const bool closing = i + 1 < html.size() && html[i + 1] == '/';
      const bool markup = i + 1 < html.size() && (html[i + 1] == '!' || html[i + 1] == '?');
      const std::string name = tag_name(html, i + (closing ? 2 : 1));
      // The name is already lower-cased. "<3" gives the name 3 and "< b" an empty one, so both
      // keep their "<" as text.
      const bool letter = !name.empty() && ((name[0] >= 'a' && name[0] <= 'z'));
      if (!markup && !letter) {
        // A "<" that opens no tag is text ("a < b").
        w.text("<");
        ++i;
        continue;
      }
      const size_t end = tag_end(html, i);
      i = std::min(end + 1, html.size());
      if (markup) continue;
      if (!closing && std::find(kDropped.begin(), kDropped.end(), name) != kDropped.end()) {
        // A self-closed element has no content; searching for its closing tag would swallow the
        // text that follows.
        const bool self_closed = end < html.size() && html[end - 1] == '/';
        if (!self_closed) i = skip_element(html, i, name);
        continue;
      }
      if (name == "br") {
        w.line_break();
      } else if (closing && std::find(kBlockEnds.begin(), kBlockEnds.end(), name) != kBlockEnds.end()) {
        // Cells ask for a space at their start and end, yet two adjacent cells are parted by one,
        // as the Writer remembers a single pending space.
        w.line_break();
      } else if (name == "td" || name == "th") {
        w.space();
      }
      continue;
    }
    if (c == '&') {
      const size_t semi = html.find(';', i + 1);
      // Looks at no more than 32 characters between "&" and ";", so a distant semicolon in
      // ordinary text does not count as the end of a reference.
      if (semi != std::string_view::npos && semi - i <= 33) {
        if (auto cp = decode_reference(html.substr(i + 1, semi - i - 1))) {
          w.code_point(*cp);
          i = semi + 1;
          continue;
        }
      }
      w.text("&");
      ++i;
      continue;
    }
    if (is_html_space(c)) {
      while (i < html.size() && is_html_space(html[i])) ++i;
      w.space();
      continue;
    }
    // The bytes that end a run are all ASCII, so a multi-byte UTF-8 character is never split.
    size_t j = i;
    while (j < html.size() && html[j] != '<' && html[j] != '&' && !is_html_space(html[j])) ++j;
    w.text(html.substr(i, j - i));
    i = j;
  }
  return w.take();
}

}  // namespace tw::imports
