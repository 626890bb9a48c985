/*
 * Turns the bytes of a .docx archive into plain text. convert_docx opens the archive, and every
 * part it uses takes the same route: read_docx_part inflates and checks it, then docx_xml_to_text
 * walks its XML events once and keeps the text. The body comes first and must exist; notes,
 * headers and footers are found by listing the archive and are appended after it. The first
 * failure ends the conversion, so no partial text is returned.
 */
#include "imports/docx.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/format.hpp"
#include "base/text.hpp"
#include "imports/xml_pull.hpp"
#include "imports/zip_reader.hpp"

namespace tw::imports {

namespace {

// An empty string passes, so a plain word/header.xml is accepted as well as word/header1.xml.
bool all_ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

constexpr std::string_view kSkipped[] = {"w:delText", "w:instrText", "mc:Fallback"};

bool is_skipped(std::string_view name) {
  return std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped);
}

bool is_line_break(std::string_view name) { return name == "w:br" || name == "w:cr"; }

}  // namespace

// For word/header12.xml the prefix and suffix go, header12 remains, and what follows the kind, 12,
// must be digits; word/header1a.xml fails.
bool is_docx_extra_part(std::string_view name) {
  if (!name.starts_with("word/") || !name.ends_with(".xml")) return false;
  name.remove_prefix(5);
  name.remove_suffix(4);
  if (name == "footnotes" || name == "endnotes") return true;
  for (std::string_view kind : {std::string_view("header"), std::string_view("footer")}) {
    if (name.starts_with(kind) && all_ascii_digits(name.substr(kind.size()))) return true;
  }
  return false;
}

std::expected<std::string, CommandError> docx_xml_to_text(std::string_view xml) {
  XmlPullReader reader(xml);
  std::string out;
  // The skipped elements still open, innermost last. Text counts only while this is empty, so the
  // end of a skipped element nested in another does not end the outer one early.
  std::vector<std::string_view> skip;
  for (;;) {
    auto item = reader.next();
    if (!item) return std::unexpected(CommandError::msg(format("DOCX-XML lesen: {}", item.error())));
    switch (item->kind) {
      case XmlItem::Kind::StartTag:
        if (is_skipped(item->text)) skip.push_back(item->text);
        if (is_line_break(item->text) && skip.empty()) out.push_back('\n');
        break;
      case XmlItem::Kind::EndTag:
        if (!skip.empty() && skip.back() == item->text) {
          skip.pop_back();
        } else if (item->text == "w:p") {
          out.push_back('\n');
        }
        break;
      // A skipped element written as an empty tag has no content and is not pushed: no end tag
      // would pop it.
      case XmlItem::Kind::EmptyTag:
        if (item->text == "w:tab") out.push_back('\t');
        // A line break inside a paragraph separates words as a paragraph end does;
        // without it "Erika<w:br/>Mustermann" would read as one word.
        if (is_line_break(item->text) && skip.empty()) out.push_back('\n');
        break;
      case XmlItem::Kind::Text:
        if (skip.empty()) out.append(item->text);
        break;
      case XmlItem::Kind::Reference:
        if (skip.empty()) append_xml_reference(out, item->text);
        break;
      case XmlItem::Kind::End:
        return out;
      default:
        break;
    }
  }
}

std::expected<std::string, CommandError> read_docx_part(zip_t* archive, std::string_view name) {
  auto data = read_zip_entry(archive, name, kDocxPartLimit);
  if (!data) {
    switch (data.error().kind) {
      case ZipReadError::Kind::Missing:
        return std::unexpected(CommandError::msg(format("DOCX enthält kein {}.", name)));
      case ZipReadError::Kind::TooLarge:
        return std::unexpected(CommandError::msg("DOCX-Textteil ist zu groß."));
      case ZipReadError::Kind::Broken:
        return std::unexpected(CommandError::msg(format("DOCX-Text lesen: {}", data.error().text)));
    }
  }
  if (!text::is_valid_utf8(*data)) {
    return std::unexpected(CommandError::msg("DOCX-Text lesen: Der Text ist kein gültiges UTF-8."));
  }
  return std::move(*data);
}

std::expected<std::string, CommandError> convert_docx(std::string_view bytes) {
  auto opened = open_zip(bytes);
  if (!opened) return std::unexpected(CommandError::msg(format("DOCX-Container lesen: {}", opened.error())));
  ZipArchive archive = std::move(*opened);

  auto body = read_docx_part(archive.get(), "word/document.xml");
  if (!body) return std::unexpected(body.error());
  auto out = docx_xml_to_text(*body);
  if (!out) return out;

  std::vector<std::string> extras;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (name && is_docx_extra_part(name)) extras.emplace_back(name);
  }
  // Makes the order independent of the archive's own. It goes by bytes, so word/header10.xml comes
  // before word/header2.xml.
  std::sort(extras.begin(), extras.end());
  // The body counts towards the sum: at its full 30 MiB, 34 MiB remain for the other parts.
  size_t total = body->size();
  for (const std::string& name : extras) {
    auto part = read_docx_part(archive.get(), name);
    if (!part) return std::unexpected(part.error());
    // Each part keeps its own limit, but a small archive can hold thousands of highly
    // compressed headers: the sum is bounded too.
    total += part->size();
    // The part is already in memory here, so the limit can be passed by one part at most.
    if (total > kDocxTotalLimit) return std::unexpected(CommandError::msg("DOCX-Textteile sind zusammen zu groß."));
    auto text = docx_xml_to_text(*part);
    if (!text) return text;
    // A part with nothing but white space adds neither text nor the separating line feed, though
    // its size has been counted.
    if (text::trim_white_space(*text).empty()) continue;
    out->push_back('\n');
    out->append(*text);
  }
  return out;
}

}  // namespace tw::imports
