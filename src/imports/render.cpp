#include "imports/render.hpp"

#include "base/format.hpp"
#include "base/log.hpp"
#include "imports/import_limits.hpp"
#include "pdfengine/document.hpp"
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
                                                std::string_view output_path) {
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
    if (auto st = pdf::layout_document(source, kPageWidth, kPageHeight, kPageEm); !st) {
      return fail("Dokumentlayout", st.error());
    }
  }
  auto pages = pdf::page_count(source);
  if (!pages) return fail(kConvert, pages.error());
  if (*pages < 1) return std::unexpected(CommandError::msg(format("{}: Das Dokument hat keine Seiten.", kConvert)));
  if (auto ok = check_page_count(*pages); !ok) return std::unexpected(ok.error());
  auto converted = pdf::convert_pages_to_pdf(source, 0, *pages - 1, 0);
  if (!converted) return fail(kConvert, converted.error());
  if (auto st = pdf::save_pdf_document(*converted, output_path, pdf::WriteOptions{}); !st) {
    return fail(kSave, st.error());
  }
  // A save that ran out of bounds may still report success with a cut file.
  if (limits.hit() != pdf::LimitHit::None) return std::unexpected(import_limit_error(limits.hit()));
  return {};
}

}  // namespace tw::imports
