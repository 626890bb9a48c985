#include "imports/render.hpp"

#include "base/format.hpp"
#include "base/log.hpp"
#include "imports/import_limits.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/object.hpp"
#include "pdfengine/pixmap.hpp"

namespace tw::imports {

namespace {

std::unexpected<CommandError> failed(std::string_view context, const pdf::BindingError& e) {
  return std::unexpected(CommandError::msg(format("{}: {}", context, e.display())));
}

constexpr std::string_view kBrokenPicture =
    "Das Bild ist beschädigt oder unvollständig und kann nicht gelesen werden.";

// The engine's layout drops the rest of an unbroken token (a long URL, an IBAN run,
// base64) once it overflows the line under `word-wrap`; `overflow-wrap` breaks it and
// keeps every character.
constexpr std::string_view kTextPageStyle =
    "body{font-family:sans-serif;font-size:10pt;line-height:1.35}h1{font-size:14pt}"
    "pre{white-space:pre-wrap;overflow-wrap:break-word}table{border-collapse:collapse;font-size:8pt}"
    "td,th{border:1px solid #aaa;padding:3px;vertical-align:top}";

// An Adobe CMYK JPEG (a scanner's or a layout program's) stores its inks inverted and
// says so in its APP14 segment. The engine honours that when it reads the picture, but
// the PDF it writes carries the bytes without the /Decode inversion PDF readers need:
// the page came out as a black negative that neither the user nor OCR can read.
bool is_adobe_cmyk_jpeg(std::string_view b) {
  if (b.size() < 4 || static_cast<uint8_t>(b[0]) != 0xFF || static_cast<uint8_t>(b[1]) != 0xD8) return false;
  bool adobe = false;
  bool four_components = false;
  size_t pos = 2;
  while (pos + 4 <= b.size() && static_cast<uint8_t>(b[pos]) == 0xFF) {
    const uint8_t marker = static_cast<uint8_t>(b[pos + 1]);
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;
    const size_t length = (static_cast<size_t>(static_cast<uint8_t>(b[pos + 2])) << 8) | static_cast<uint8_t>(b[pos + 3]);
    if (length < 2 || pos + 2 + length > b.size()) break;
    const std::string_view payload = b.substr(pos + 4, length - 2);
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && payload.size() >= 6) four_components = static_cast<uint8_t>(payload[5]) == 4;
    if (marker == 0xEE && payload.starts_with("Adobe")) adobe = true;
    pos += 2 + length;
  }
  return adobe && four_components;
}

bool has_name(const pdf::PdfObject& dict, std::string_view key, std::string_view name) {
  auto value = pdf::dict_get(dict, key);
  if (!value || !*value) return false;
  auto text = pdf::as_name(**value);
  return text && *text == name;
}

// Gives every CMYK JPEG picture of the converted pages the inverting /Decode array.
pdf::Status mark_inverted_cmyk(const pdf::PdfDocument& doc) {
  auto pages = pdf::page_count(doc);
  if (!pages) return std::unexpected(pages.error());
  for (int32_t i = 0; i < *pages; ++i) {
    auto page = pdf::load_page(doc, i);
    if (!page) return std::unexpected(page.error());
    auto resources = pdf::page_resources(pdf::page_object(*page));
    if (!resources) return std::unexpected(resources.error());
    if (!*resources) continue;
    auto xobjects = pdf::dict_get(**resources, "XObject");
    if (!xobjects) return std::unexpected(xobjects.error());
    if (!*xobjects) continue;
    auto count = pdf::dict_len(**xobjects);
    if (!count) return std::unexpected(count.error());
    for (int32_t k = 0; k < *count; ++k) {
      auto picture = pdf::dict_get_val(**xobjects, k);
      if (!picture) return std::unexpected(picture.error());
      if (!*picture || !has_name(**picture, "Subtype", "Image") || !has_name(**picture, "Filter", "DCTDecode") ||
          !has_name(**picture, "ColorSpace", "DeviceCMYK")) {
        continue;
      }
      auto existing = pdf::dict_get(**picture, "Decode");
      if (!existing) return std::unexpected(existing.error());
      if (*existing) continue;
      auto decode = pdf::new_array(doc, 8);
      if (!decode) return std::unexpected(decode.error());
      for (int c = 0; c < 4; ++c) {
        for (float v : {1.0f, 0.0f}) {
          auto number = pdf::new_real(v);
          if (!number) return std::unexpected(number.error());
          if (auto st = pdf::array_push(*decode, *number); !st) return st;
        }
      }
      if (auto st = pdf::dict_put(**picture, "Decode", *decode); !st) return st;
    }
  }
  return {};
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string text_page_html(std::string_view title, std::string_view text) {
  std::string page;
  page.reserve(text.size() + text.size() / 8 + 512);
  page += "<!doctype html><html><head><meta charset=\"utf-8\"><style>";
  page += kTextPageStyle;
  page += "</style></head><body><h1>";
  page += escape_html(title);
  page += "</h1><pre>";
  page += escape_html(text);
  page += "</pre></body></html>";
  return page;
}

std::expected<void, CommandError> render_to_pdf(std::string_view bytes, std::string_view type_hint,
                                                std::string_view output_path, PageSize page) {
  constexpr std::string_view kOpen = "Format lokal rendern";
  constexpr std::string_view kConvert = "In PDF umwandeln";
  constexpr std::string_view kSave = "Normalisiertes PDF speichern";
  const bool html = type_hint == "text/html";
  if (html) {
    if (auto ok = check_markup_size(bytes); !ok) return std::unexpected(ok.error());
  }
  auto hint = pdf::to_c_string(type_hint);
  if (!hint) return failed(kOpen, hint.error());

  // Opening, layout, drawing and saving all run under the import's bounds; whichever
  // step the bound ends reports the bound, not the engine's out-of-memory text.
  pdf::EngineLimits limits(kImportTime, import_memory_bytes());
  auto fail = [&](std::string_view context, const pdf::BindingError& e) -> std::unexpected<CommandError> {
    if (limits.hit() != pdf::LimitHit::None) return std::unexpected(import_limit_error(limits.hit()));
    // A picture whose header passed but whose pixels are cut off or broken fails inside
    // the engine, in the engine's English; the user is told what is wrong with the file,
    // the engine's words go to the diagnostic log.
    if (!html && context != kSave) {
      log::warn("[imports] picture not readable ({}): {}", context, e.display());
      return std::unexpected(CommandError::msg(format("{}: {}", context, kBrokenPicture)));
    }
    return failed(context, e);
  };

  pdf::EngineDocument source;
  {
    // The document keeps its own reference to the data; the buffer goes at the brace.
    auto buffer = pdf::new_buffer(bytes.size());
    if (!buffer) return fail(kOpen, buffer.error());
    if (auto st = buffer->append(bytes); !st) return fail(kOpen, st.error());
    auto opened = pdf::open_engine_document(*buffer, *hint);
    if (!opened) return fail(kOpen, opened.error());
    source = std::move(*opened);
  }
  if (html) {
    if (auto st = pdf::layout_document(source, page.width, page.height, kPageEm); !st) {
      return fail("Dokumentlayout", st.error());
    }
  }
  auto pages = pdf::page_count(source);
  if (!pages) return fail(kConvert, pages.error());
  if (*pages < 1) return std::unexpected(CommandError::msg(format("{}: Das Dokument hat keine Seiten.", kConvert)));
  if (auto ok = check_page_count(*pages); !ok) return std::unexpected(ok.error());
  auto converted = pdf::convert_pages_to_pdf(source, 0, *pages - 1, 0);
  if (!converted) return fail(kConvert, converted.error());
  if (type_hint == "file.jpg" && is_adobe_cmyk_jpeg(bytes)) {
    if (auto st = mark_inverted_cmyk(*converted); !st) return fail(kConvert, st.error());
  }
  if (auto st = pdf::save_pdf_document(*converted, output_path, pdf::WriteOptions{}); !st) {
    return fail(kSave, st.error());
  }
  // A save that ran out of bounds may still report success with a cut file.
  if (limits.hit() != pdf::LimitHit::None) return std::unexpected(import_limit_error(limits.hit()));
  return {};
}

}  // namespace tw::imports
