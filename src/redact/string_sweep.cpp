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

// A stream of data rather than drawing or a binary resource (fonts, images, colour
// profiles, functions, forms): a private key's stream, say. Its decoded bytes, when it
// is unfiltered or flate-encoded.
std::optional<std::string> data_stream_text(const PdfStream& st) {
  for (const char* k : {"Subtype", "Type", "Length1", "Length2", "Length3", "N", "FunctionType", "PatternType",
                        "ShadingType", "Width", "Height"})
    if (st.dict.get(k)) return std::nullopt;
  if (!st.dict.get("Filter")) return std::string(st.bytes.begin(), st.bytes.end());
  const std::string* filter = st.dict.name("Filter");
  if (!filter || *filter != "FlateDecode" || st.dict.get("DecodeParms")) return std::nullopt;
  auto data = inflate_bytes(st.bytes);
  if (!data) return std::nullopt;
  return std::move(*data);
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
  for (const auto& [key, v] : file.objects) {
    const auto* st = std::get_if<PdfStream>(&v.v);
    if (!st || drawn.count(key.first)) continue;
    if (auto data = data_stream_text(*st); data && holds_value(*data, values))
      out.push_back(format("stream object {}", key.first));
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
