#include "redact/string_sweep.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <variant>

#include "base/format.hpp"
#include "base/text.hpp"

namespace tw {
namespace {

using parse::PdfArray;
using parse::PdfDict;
using parse::PdfStream;
using parse::PdfString;
using parse::PdfValue;

constexpr int kMaxDepth = 256;
constexpr size_t kMinValueLength = 3;

void append_utf8(std::string& s, char32_t c) { s += text::to_utf8(std::u32string_view(&c, 1)); }

bool holds_value(const std::string& bytes, const std::vector<std::string>& values) {
  const std::string haystack = text::normalize_value(pdf_text_string(bytes));
  return std::any_of(values.begin(), values.end(),
                     [&](const std::string& v) { return haystack.find(v) != std::string::npos; });
}

bool holds_value(const PdfString& s, const std::vector<std::string>& values) { return holds_value(s.bytes, values); }

// The object numbers of what pages and glyph procedures draw: the same value may stand
// visibly elsewhere on a page, and the engine has removed what the boxes covered.
std::set<uint32_t> drawing_streams(const PdfFile& file) {
  std::set<uint32_t> out;
  auto add = [&](const PdfValue* v) {
    if (!v) return;
    if (const auto* r = std::get_if<parse::PdfRef>(&v->v)) out.insert(r->num);
    if (const auto* a = std::get_if<PdfArray>(&v->v))
      for (const auto& e : *a)
        if (const auto* r = std::get_if<parse::PdfRef>(&e.v)) out.insert(r->num);
  };
  for (const auto& [key, v] : file.objects) {
    const auto* d = std::get_if<PdfDict>(&v.v);
    if (!d) continue;
    const std::string* type = d->name("Type");
    if (type && *type == "Page") add(d->get("Contents"));
    if (const auto* procs = d->get("CharProcs"); procs)
      if (const auto* pd = std::get_if<PdfDict>(&procs->v))
        for (const auto& e : pd->entries) add(&e.value);
  }
  return out;
}

// The object numbers of a font's own data streams that carry no type of their own: the
// character maps (/ToUnicode, an embedded /Encoding), /CIDToGIDMap and /CIDSet. Their
// text is hexadecimal codes, and a removed number such as "0044" reads as one of them.
std::set<uint32_t> font_data_streams(const PdfFile& file) {
  std::set<uint32_t> out;
  auto add_keys = [&](const PdfDict& d) {
    for (const char* k : {"ToUnicode", "Encoding", "CIDToGIDMap", "CIDSet"})
      if (const PdfValue* v = d.get(k))
        if (const auto* r = std::get_if<parse::PdfRef>(&v->v)) out.insert(r->num);
  };
  for (const auto& [key, v] : file.objects) {
    if (const auto* d = std::get_if<PdfDict>(&v.v)) add_keys(*d);
    if (const auto* st = std::get_if<PdfStream>(&v.v)) add_keys(st->dict);
  }
  return out;
}

// The decoded bytes of an unfiltered or flate-encoded stream.
std::optional<std::string> decoded_stream(const PdfStream& st) {
  if (!st.dict.get("Filter")) return std::string(st.bytes.begin(), st.bytes.end());
  const std::string* filter = st.dict.name("Filter");
  if (!filter || *filter != "FlateDecode" || st.dict.get("DecodeParms")) return std::nullopt;
  auto data = inflate_bytes(st.bytes);
  if (!data) return std::nullopt;
  return std::move(*data);
}

// A stream of data rather than drawing or a binary resource (fonts, images, colour
// profiles, functions, forms): a private key's stream, say. Its decoded bytes, when it
// is unfiltered or flate-encoded.
std::optional<std::string> data_stream_text(const PdfStream& st) {
  for (const char* k : {"Subtype", "Type", "Length1", "Length2", "Length3", "N", "FunctionType", "PatternType",
                        "ShadingType", "Width", "Height"})
    if (st.dict.get(k)) return std::nullopt;
  return decoded_stream(st);
}

// The object numbers of streams holding drawing operators: page contents, glyph
// procedures and forms.
std::set<uint32_t> content_streams(const PdfFile& file) {
  std::set<uint32_t> out = drawing_streams(file);
  for (const auto& [key, v] : file.objects)
    if (const auto* st = std::get_if<PdfStream>(&v.v)) {
      const std::string* subtype = st->dict.name("Subtype");
      if (subtype && *subtype == "Form") out.insert(key.first);
    }
  return out;
}

bool is_white(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool is_delimiter(char c) { return is_white(c) || std::string_view("()<>[]{}/%").find(c) != std::string_view::npos; }

// Bytes of a content stream that no page shows although the engine leaves them in place:
// comments, and a string left open at the end of the stream (its text is never drawn, the
// engine drops it without looking at its glyphs).
struct HiddenContent {
  std::vector<std::pair<size_t, size_t>> comments;  // offset and length, line end excluded
  std::optional<size_t> open_string;               // where an unterminated string begins
};

HiddenContent hidden_content(std::string_view s) {
  HiddenContent out;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const char c = s[i];
    if (c == '%') {
      size_t e = i;
      while (e < n && s[e] != '\n' && s[e] != '\r') ++e;
      out.comments.emplace_back(i, e - i);
      i = e;
    } else if (c == '(') {
      const size_t start = i++;
      int depth = 1;
      while (i < n && depth > 0) {
        if (s[i] == '\\') ++i;
        else if (s[i] == '(') ++depth;
        else if (s[i] == ')') --depth;
        ++i;
      }
      if (depth > 0) {
        out.open_string = start;
        return out;
      }
    } else if (c == '<' && i + 1 < n && s[i + 1] == '<') {
      i += 2;
    } else if (c == '<') {
      const size_t e = s.find('>', i);
      if (e == std::string_view::npos) {
        out.open_string = i;
        return out;
      }
      i = e + 1;
    } else if (c == 'I' && i + 2 < n && s[i + 1] == 'D' && is_white(s[i + 2]) && (i == 0 || is_delimiter(s[i - 1]))) {
      // Inline image data is binary: it runs to an "EI" standing alone.
      size_t e = i + 3;
      while (e + 2 <= n && !(s[e] == 'E' && s[e + 1] == 'I' && is_white(s[e - 1]) && (e + 2 == n || is_delimiter(s[e + 2]))))
        ++e;
      i = std::min(n, e + 2);
    } else {
      ++i;
    }
  }
  return out;
}

bool comments_hold_value(std::string_view s, const HiddenContent& h, const std::vector<std::string>& values) {
  return std::any_of(h.comments.begin(), h.comments.end(), [&](const auto& c) {
    return holds_value(std::string(s.substr(c.first, c.second)), values);
  });
}

// Calls `fn(string, key, object number)` for every string inside `v`, stream dictionaries
// included, stream contents not.
template <class V, class Fn>
void each_string(V& v, const std::string& key, uint32_t object, Fn& fn, int depth = 0) {
  if (depth > kMaxDepth) return;
  if (auto* s = std::get_if<PdfString>(&v.v)) {
    fn(*s, key, object);
  } else if (auto* a = std::get_if<PdfArray>(&v.v)) {
    for (auto& e : *a) each_string(e, key, object, fn, depth + 1);
  } else if (auto* d = std::get_if<PdfDict>(&v.v)) {
    for (auto& e : d->entries) each_string(e.value, e.key, object, fn, depth + 1);
  } else if (auto* st = std::get_if<PdfStream>(&v.v)) {
    for (auto& e : st->dict.entries) each_string(e.value, e.key, object, fn, depth + 1);
  }
}

template <class F, class Fn>
void each_file_string(F& file, Fn fn) {
  for (auto& e : file.trailer.entries)
    if (e.key != "ID") each_string(e.value, e.key, 0, fn);  // the file identifier is random bytes
  for (auto& [key, v] : file.objects) each_string(v, std::string(), key.first, fn);
}

}  // namespace

std::string pdf_text_string(const std::string& b) {
  std::string out;
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFE && static_cast<unsigned char>(b[1]) == 0xFF) {
    return text::utf16_to_utf8(std::string_view(b).substr(2), text::ByteOrder::big_endian);
  }
  if (b.size() >= 3 && b.compare(0, 3, "\xEF\xBB\xBF") == 0) return b.substr(3);
  for (unsigned char c : b) append_utf8(out, c);
  return out;
}

std::vector<std::string> searchable_values(const std::vector<std::string>& values) {
  std::set<std::string> out;
  for (const auto& v : values) {
    std::string n = text::normalize_value(v);
    if (text::scalar_count(n) >= kMinValueLength) out.insert(std::move(n));
  }
  return {out.begin(), out.end()};
}

size_t neutralize_removed_values(PdfFile& file, const std::vector<std::string>& values) {
  if (values.empty()) return 0;
  size_t replaced = 0, layers = 0;
  each_file_string(file, [&](PdfString& s, const std::string& key, uint32_t) {
    if (!holds_value(s, values)) return;
    s.bytes = key == "Name" ? format("Ebene {}", ++layers) : std::string();
    s.hex = false;
    ++replaced;
  });
  // Comments mean nothing to a reader of the page: those of a content stream holding a
  // removed value go, the stream is written again without them.
  const std::set<uint32_t> drawn = content_streams(file);
  for (auto& [key, v] : file.objects) {
    auto* st = std::get_if<PdfStream>(&v.v);
    if (!st || !drawn.count(key.first)) continue;
    auto data = decoded_stream(*st);
    if (!data) continue;
    const HiddenContent hidden = hidden_content(*data);
    if (!comments_hold_value(*data, hidden, values)) continue;
    std::string kept;
    size_t from = 0;
    for (const auto& [at, length] : hidden.comments) {
      kept.append(*data, from, at - from);
      kept += ' ';
      from = at + length;
    }
    kept.append(*data, from, std::string::npos);
    st->bytes.assign(kept.begin(), kept.end());
    st->dict.remove("Filter");
    st->dict.remove("DecodeParms");
    st->dict.set("Length", parse::PdfValue{static_cast<int64_t>(st->bytes.size())});
    compress_stream_if_smaller(*st);
    ++replaced;
  }
  return replaced;
}

std::vector<std::string> strings_holding_removed_values(const PdfFile& file, const std::vector<std::string>& values) {
  std::vector<std::string> out;
  if (values.empty()) return out;
  each_file_string(file, [&](const PdfString& s, const std::string& key, uint32_t object) {
    if (holds_value(s, values)) out.push_back(object ? format("/{} in object {}", key, object) : format("/{} in the trailer", key));
  });
  // A data stream cannot be given a neutral text the way a string can: the export fails.
  const std::set<uint32_t> drawn = drawing_streams(file);
  const std::set<uint32_t> font_data = font_data_streams(file);
  for (const auto& [key, v] : file.objects) {
    const auto* st = std::get_if<PdfStream>(&v.v);
    if (!st || drawn.count(key.first) || font_data.count(key.first)) continue;
    if (auto data = data_stream_text(*st); data && holds_value(*data, values))
      out.push_back(format("stream object {}", key.first));
  }
  // A content stream keeps what its strings draw (the engine removed the glyphs under
  // the boxes; the same value may stand visibly elsewhere), never a value outside them.
  for (const uint32_t number : content_streams(file)) {
    auto it = file.objects.lower_bound({number, 0});
    if (it == file.objects.end() || it->first.first != number) continue;
    const auto* st = std::get_if<PdfStream>(&it->second.v);
    if (!st) continue;
    auto data = decoded_stream(*st);
    if (!data) continue;
    const HiddenContent hidden = hidden_content(*data);
    if (comments_hold_value(*data, hidden, values) ||
        (hidden.open_string && holds_value(data->substr(*hidden.open_string), values)))
      out.push_back(format("stream object {}", number));
  }
  return out;
}

std::expected<size_t, CommandError> sweep_removed_values(const std::filesystem::path& path,
                                                         const std::vector<std::string>& values) {
  if (values.empty()) return 0;
  auto loaded = load_pdf_file(path);
  if (!loaded) return std::unexpected(CommandError::msg(format("string sweep: load output: {}", loaded.error())));
  const size_t replaced = neutralize_removed_values(*loaded, values);
  if (!replaced) return 0;
  if (auto s = save_pdf_file(*loaded, path); !s)
    return std::unexpected(CommandError::msg(format("string sweep: save output: {}", s.error())));
  return replaced;
}

}  // namespace tw
