/*
 * Splits XML text into items, one for each call of next(), which looks at the character under
 * `pos_` and passes markup on to read_markup and from there to read_tag. Items are views into the
 * input and are not decoded; callers decode attribute values with xml_attribute and references
 * with append_xml_reference. `open_` carries the names of open elements from call to call, so that
 * each end tag can be checked against the latest start tag.
 */
#include "imports/xml_pull.hpp"

#include "base/format.hpp"
#include "base/text.hpp"

namespace tw::imports {

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The code point of a numeric reference body ("#65", "#x41", "#+65"), if it is a
// Unicode scalar value.
std::optional<char32_t> numeric_reference(std::string_view ref) {
  if (!ref.starts_with('#')) return std::nullopt;
  ref.remove_prefix(1);
  int base = 10;
  if (!ref.empty() && (ref[0] == 'x' || ref[0] == 'X')) {
    base = 16;
    ref.remove_prefix(1);
  }
  if (!ref.empty() && ref[0] == '+') ref.remove_prefix(1);
  if (ref.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : ref) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Checked after each digit: a value within 32 bits times 16 plus a digit still fits 64 bits,
    // so a long run of digits cannot wrap around to a small, valid number.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  // Surrogates are halves of UTF-16 pairs and no characters of their own; UTF-8 has no valid form
  // for them.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

}  // namespace

void append_xml_reference(std::string& out, std::string_view name) {
  if (name == "lt") {
    out.push_back('<');
  } else if (name == "gt") {
    out.push_back('>');
  } else if (name == "amp") {
    out.push_back('&');
  } else if (name == "quot") {
    out.push_back('"');
  } else if (name == "apos") {
    out.push_back('\'');
  } else if (auto cp = numeric_reference(name)) {
    text::append_utf8(out, *cp);
  }
}

std::string xml_decode_text(std::string_view raw) {
  std::string out;
  // Decoding does not lengthen the text, since a reference takes more bytes than the character it
  // stands for, so one allocation is enough.
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    const size_t amp = raw.find('&', i);
    // Both breaks leave the rest to the append after the loop, so an "&" with no ";" behind it
    // stays as it is, where next() would report an error. For "a &amp; b" the loop adds "a " and
    // "&", and the tail " b" follows after it.
    if (amp == std::string_view::npos) break;
    const size_t semi = raw.find(';', amp + 1);
    if (semi == std::string_view::npos) break;
    out.append(raw.substr(i, amp - i));
    append_xml_reference(out, raw.substr(amp + 1, semi - amp - 1));
    i = semi + 1;
  }
  out.append(raw.substr(i));
  return out;
}

// Walks the attributes pair by pair instead of searching for the name, which could also turn up
// inside a value or at the end of a longer name: "id" must not match "r:id". Names are compared
// whole, prefix included, and the first match wins. Text that breaks the name="value" pattern ends
// the search with nothing, even if the attribute stands further on.
std::optional<std::string> xml_attribute(std::string_view attributes, std::string_view name) {
  size_t i = 0;
  while (i < attributes.size()) {
    while (i < attributes.size() && (is_xml_space(attributes[i]) || attributes[i] == '/')) ++i;
    const size_t key_start = i;
    while (i < attributes.size() && attributes[i] != '=' && !is_xml_space(attributes[i])) ++i;
    const std::string_view key = attributes.substr(key_start, i - key_start);
    while (i < attributes.size() && is_xml_space(attributes[i])) ++i;
    if (i >= attributes.size() || attributes[i] != '=') return std::nullopt;
    ++i;
    while (i < attributes.size() && is_xml_space(attributes[i])) ++i;
    if (i >= attributes.size() || (attributes[i] != '"' && attributes[i] != '\'')) return std::nullopt;
    const char quote = attributes[i];
    // The value runs to the next quote of the same kind, so the other kind may stand inside it.
    const size_t close = attributes.find(quote, i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    if (key == name) return xml_decode_text(attributes.substr(i + 1, close - i - 1));
    i = close + 1;
  }
  return std::nullopt;
}

XmlPullReader::XmlPullReader(std::string_view xml) : in_(xml) {
  // A UTF-8 byte order mark is skipped by moving the position, not by cutting the input, so byte
  // offsets in errors still count from the start of the part.
  if (in_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

std::string XmlPullReader::error_at(size_t offset, std::string_view what) const {
  return format("{} (Byte {})", what, offset);
}

std::expected<XmlItem, std::string> XmlPullReader::next() {
  // Leaves the position alone, so further calls give End again.
  if (pos_ >= in_.size()) return XmlItem{XmlItem::Kind::End, {}};
  const char c = in_[pos_];
  if (c == '<') return read_markup();
  if (c == '&') {
    // A reference ends at the first ";" of the same run of character data.
    const size_t start = pos_ + 1;
    size_t i = start;
    while (i < in_.size() && in_[i] != ';' && in_[i] != '<' && in_[i] != '&' && !is_xml_space(in_[i])) ++i;
    // A space, "<", "&" or the end of the input before the ";" means a bare ampersand, which XML
    // forbids in character data.
    if (i >= in_.size() || in_[i] != ';') return std::unexpected(error_at(pos_, "Ungültige Zeichenreferenz nach »&«"));
    pos_ = i + 1;
    return XmlItem{XmlItem::Kind::Reference, in_.substr(start, i - start)};
  }
  const size_t start = pos_;
  while (pos_ < in_.size() && in_[pos_] != '<' && in_[pos_] != '&') ++pos_;
  // Text ends at the next "<" or "&", so one stretch of character data can come as several items:
  // "a&lt;b" gives text, reference, text. Callers have to join them.
  return XmlItem{XmlItem::Kind::Text, in_.substr(start, pos_ - start)};
}

std::expected<XmlItem, std::string> XmlPullReader::read_markup() {
  const size_t start = pos_;
  std::string_view rest = in_.substr(pos_);
  // Covers the forms that end at a fixed mark. The search starts behind the opening, so its
  // characters cannot serve as part of the end: "<!-->" is an unfinished comment. The position
  // moves on after the end mark has been found.
  auto until = [&](std::string_view open, std::string_view close, XmlItem::Kind kind,
                   std::string_view what) -> std::expected<XmlItem, std::string> {
    const size_t body = start + open.size();
    const size_t end = in_.find(close, body);
    if (end == std::string_view::npos) return std::unexpected(error_at(start, format("{} ist nicht abgeschlossen", what)));
    pos_ = end + close.size();
    return XmlItem{kind, in_.substr(body, end - body)};
  };
  if (rest.starts_with("<!--")) return until("<!--", "-->", XmlItem::Kind::Comment, "Kommentar");
  if (rest.starts_with("<![CDATA[")) return until("<![CDATA[", "]]>", XmlItem::Kind::CData, "CDATA-Abschnitt");
  if (rest.starts_with("<?")) return until("<?", "?>", XmlItem::Kind::Declaration, "Verarbeitungsanweisung");
  if (rest.starts_with("<!DOCTYPE")) {
    // Skipped whole: quoted literals and the bracketed internal subset may hold ">".
    size_t i = start + 9;
    int brackets = 0;
    while (i < in_.size()) {
      const char c = in_[i];
      if (c == '"' || c == '\'') {
        const size_t close = in_.find(c, i + 1);
        if (close == std::string_view::npos) break;
        i = close + 1;
        continue;
      }
      if (c == '[') ++brackets;
      if (c == ']' && brackets > 0) --brackets;
      // Inside brackets a ">" closes an inner declaration. In <!DOCTYPE a [<!ELEMENT b ANY>]> the
      // first one is met at depth 1 and passed over, the last at depth 0 ends the item.
      if (c == '>' && brackets == 0) {
        pos_ = i + 1;
        return XmlItem{XmlItem::Kind::DocType, in_.substr(start + 9, i - start - 9)};
      }
      ++i;
    }
    return std::unexpected(error_at(start, "Dokumenttyp-Deklaration ist nicht abgeschlossen"));
  }
  // Has to follow the tests for comment, CDATA and document type, which begin with the same two
  // characters.
  if (rest.starts_with("<!")) return std::unexpected(error_at(start, "Unbekannte Deklaration"));
  return read_tag();
}

std::expected<XmlItem, std::string> XmlPullReader::read_tag() {
  const size_t start = pos_;
  const bool closing = start + 1 < in_.size() && in_[start + 1] == '/';
  size_t i = start + (closing ? 2 : 1);
  const size_t name_start = i;
  while (i < in_.size() && !is_xml_space(in_[i]) && in_[i] != '>' && in_[i] != '/' && in_[i] != '<') ++i;
  const std::string_view name = in_.substr(name_start, i - name_start);
  if (name.empty()) return std::unexpected(error_at(start, "Tag ohne Namen"));
  // Find the tag's end, stepping over quoted attribute values.
  bool empty = false;
  for (;;) {
    if (i >= in_.size()) return std::unexpected(error_at(start, format("Tag <{}> ist nicht abgeschlossen", name)));
    const char c = in_[i];
    if (c == '"' || c == '\'') {
      if (closing) return std::unexpected(error_at(i, format("Unerwartetes Zeichen im Endtag </{}>", name)));
      const size_t close = in_.find(c, i + 1);
      if (close == std::string_view::npos) {
        return std::unexpected(error_at(i, format("Attributwert in <{}> ist nicht abgeschlossen", name)));
      }
      i = close + 1;
      continue;
    }
    if (c == '<') return std::unexpected(error_at(i, format("Tag <{}> ist nicht abgeschlossen", name)));
    if (c == '>') break;
    // A slash ends the tag just when ">" comes right after it; elsewhere it is stepped over and
    // stays in the raw attribute text, where xml_attribute skips it between pairs.
    if (c == '/' && !closing && i + 1 < in_.size() && in_[i + 1] == '>') {
      empty = true;
      ++i;
      break;
    }
    if (closing && !is_xml_space(c)) {
      return std::unexpected(error_at(i, format("Unerwartetes Zeichen im Endtag </{}>", name)));
    }
    ++i;
  }
  pos_ = i + 1;
  // `i` stands on ">" here. For a self-closing tag the slash before it is cut off as well, so <c
  // r="A1"/> gives the raw text r="A1" with its leading space.
  const size_t attr_end = empty ? i - 1 : i;
  const std::string_view attributes = in_.substr(name_start + name.size(), attr_end - name_start - name.size());
  if (closing) {
    if (open_.empty()) return std::unexpected(error_at(start, format("Endtag </{}> ohne Starttag", name)));
    // Names are compared with their prefixes, so </x:c> does not close <c>. Callers that count
    // open elements rely on this strict nesting.
    if (open_.back() != name) {
      return std::unexpected(error_at(start, format("Endtag </{}> passt nicht zu <{}>", name, open_.back())));
    }
    open_.pop_back();
    return XmlItem{XmlItem::Kind::EndTag, name};
  }
  // A self-closing element is not put on `open_`, since no end tag will come to take it off, and
  // callers have to treat this item as start and end in one.
  if (empty) return XmlItem{XmlItem::Kind::EmptyTag, name, attributes};
  open_.push_back(name);
  return XmlItem{XmlItem::Kind::StartTag, name, attributes};
}

}  // namespace tw::imports
