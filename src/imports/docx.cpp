#include "imports/docx.hpp"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/format.hpp"
#include "base/text.hpp"
#include "imports/xml_pull.hpp"

namespace tw::imports {

namespace {

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The ZIP reader's fault in our words; anything unusual keeps the reader's own text.
std::string describe_zip_error(zip_error_t* error) {
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOZIP:
      return "Die Datei ist kein ZIP-Archiv.";
    case ZIP_ER_INCONS:
      return "Das ZIP-Verzeichnis ist beschädigt.";
    case ZIP_ER_MULTIDISK:
      return "Mehrteilige ZIP-Archive werden nicht unterstützt.";
    case ZIP_ER_CRC:
      return "Die Prüfsumme eines Eintrags stimmt nicht.";
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
      return "Komprimierte Daten sind beschädigt.";
    case ZIP_ER_MEMORY:
      return "Nicht genug Arbeitsspeicher.";
    case ZIP_ER_EOF:
      return "Das Archiv endet vorzeitig.";
    default:
      return zip_error_strerror(error);
  }
}

bool all_ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

constexpr std::string_view kSkipped[] = {"w:delText", "w:instrText", "mc:Fallback"};

bool is_skipped(std::string_view name) {
  return std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped);
}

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
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

void append_reference(std::string& out, std::string_view name) {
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
  // Every other name, declared entities included, adds nothing: nothing is expanded.
}

}  // namespace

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
  std::vector<std::string_view> skip;
  for (;;) {
    auto item = reader.next();
    if (!item) return std::unexpected(CommandError::msg(format("DOCX-XML lesen: {}", item.error())));
    switch (item->kind) {
      case XmlItem::Kind::StartTag:
        if (is_skipped(item->text)) skip.push_back(item->text);
        break;
      case XmlItem::Kind::EndTag:
        if (!skip.empty() && skip.back() == item->text) {
          skip.pop_back();
        } else if (item->text == "w:p") {
          out.push_back('\n');
        }
        break;
      case XmlItem::Kind::EmptyTag:
        if (item->text == "w:tab") out.push_back('\t');
        break;
      case XmlItem::Kind::Text:
        if (skip.empty()) out.append(item->text);
        break;
      case XmlItem::Kind::Reference:
        if (skip.empty()) append_reference(out, item->text);
        break;
      case XmlItem::Kind::End:
        return out;
      default:
        break;
    }
  }
}

std::expected<std::string, CommandError> read_docx_part(zip_t* archive, std::string_view name) {
  const std::string wanted(name);
  auto missing = [&] { return std::unexpected(CommandError::msg(format("DOCX enthält kein {}.", name))); };
  const zip_int64_t index = zip_name_locate(archive, wanted.c_str(), 0);
  if (index < 0) return missing();
  Entry entry(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!entry) return missing();
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    return missing();
  }
  if (st.size > kDocxPartLimit) return std::unexpected(CommandError::msg("DOCX-Textteil ist zu groß."));

  // The directory's size is a claim, not a fact: read at most one byte more than it
  // says, so an entry that understates its size cannot inflate past the limit.
  const size_t declared = static_cast<size_t>(st.size);
  std::string data(declared + 1, '\0');
  size_t have = 0;
  while (have < data.size()) {
    const zip_int64_t n = zip_fread(entry.get(), data.data() + have, data.size() - have);
    if (n < 0) {
      return std::unexpected(CommandError::msg(format("DOCX-Text lesen: {}", describe_zip_error(zip_file_get_error(entry.get())))));
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  if (have > declared) {
    return std::unexpected(
        CommandError::msg("DOCX-Text lesen: Der Eintrag ist größer, als das ZIP-Verzeichnis angibt."));
  }
  if (have < declared) {
    return std::unexpected(
        CommandError::msg("DOCX-Text lesen: Der Eintrag ist kleiner, als das ZIP-Verzeichnis angibt."));
  }
  data.resize(have);
  if (!text::is_valid_utf8(data)) {
    return std::unexpected(CommandError::msg("DOCX-Text lesen: Der Text ist kein gültiges UTF-8."));
  }
  return data;
}

std::expected<std::string, CommandError> convert_docx(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The source reads the caller's bytes in place; the archive never writes.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = describe_zip_error(&error);
    zip_error_fini(&error);
    return std::unexpected(CommandError::msg(format("DOCX-Container lesen: {}", text)));
  }
  Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    std::string text = describe_zip_error(&error);
    zip_error_fini(&error);
    return std::unexpected(CommandError::msg(format("DOCX-Container lesen: {}", text)));
  }
  zip_error_fini(&error);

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
  std::sort(extras.begin(), extras.end());
  size_t total = body->size();
  for (const std::string& name : extras) {
    auto part = read_docx_part(archive.get(), name);
    if (!part) return std::unexpected(part.error());
    // Each part keeps its own limit, but a small archive can hold thousands of highly
    // compressed headers: the sum is bounded too.
    total += part->size();
    if (total > kDocxTotalLimit) return std::unexpected(CommandError::msg("DOCX-Textteile sind zusammen zu groß."));
    auto text = docx_xml_to_text(*part);
    if (!text) return text;
    if (text::trim_white_space(*text).empty()) continue;
    out->push_back('\n');
    out->append(*text);
  }
  return out;
}

}  // namespace tw::imports
