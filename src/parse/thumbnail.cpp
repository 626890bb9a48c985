#include "parse/thumbnail.hpp"

#include <sodium.h>

#include <algorithm>

#include "base/format.hpp"
#include "parse/parse_core.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/limits.hpp"
#include "pdfengine/pixmap.hpp"
#include "pdfengine_bridge/document_limits.hpp"
#include "pdfengine_bridge/open_pdf.hpp"

namespace tw {

namespace {

std::string base64(std::string_view bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

uint32_t thumbnail_target_width(std::optional<uint32_t> max_width) {
  if (!max_width) return 200;
  return std::clamp<uint32_t>(*max_width, 40, kThumbnailMaxWidth);
}

float thumbnail_scale(float page_width, float page_height, std::optional<uint32_t> max_width) {
  const float w = page_width > 0 ? page_width : 0.0f;
  const float target = static_cast<float>(thumbnail_target_width(max_width));
  float scale = w > 0 ? target / w : 0.3f;
  // The height follows the aspect ratio up to the same bound as the width, so that a page
  // of 1 × 14,400 points is not rendered millions of pixels tall.
  const float height_bound = static_cast<float>(kThumbnailMaxHeight);
  if (page_height > 0 && page_height * scale > height_bound) scale = height_bound / page_height;
  return scale;
}

namespace {

std::expected<std::string, CommandError> render_first_page(std::string_view pdf_bytes,
                                                            std::optional<uint32_t> max_width,
                                                            std::optional<std::string_view> password) {
  // Destruction in reverse order of declaration releases the pixmap, then the page, then
  // the document, on every path.
  auto doc = pdf::open_pdf_document(pdf_bytes, password);
  if (!doc) return std::unexpected(doc.error());
  // Without a first page the engine's own "not found" would reach the user; parsing
  // refuses the same file with this message.
  auto count = pdf::page_count(*doc);
  if (!count) return std::unexpected(pdf::classify_pdf_open_error(count.error(), "Seite laden"));
  if (*count <= 0) return std::unexpected(CommandError::coded(ErrorCode::EmptyPdf, kEmptyPdfMessage));
  auto page = pdf::load_page(*doc, 0);
  if (!page) return std::unexpected(pdf::classify_pdf_open_error(page.error(), "Seite laden"));
  if (!*page) {
    return std::unexpected(pdf::classify_pdf_open_error(
        pdf::BindingError::plain(pdf::BindingError::Kind::UnexpectedNullPtr), "Seite laden"));
  }
  auto bounds = pdf::page_bounds(*page);
  if (!bounds) return std::unexpected(pdf::classify_pdf_open_error(bounds.error(), "Seite laden"));

  const bool empty = bounds->x1 <= bounds->x0 || bounds->y1 <= bounds->y0;
  const float scale =
      thumbnail_scale(empty ? 0.0f : bounds->x1 - bounds->x0, empty ? 0.0f : bounds->y1 - bounds->y0, max_width);

  auto pixmap = pdf::page_to_pixmap(*page, pdf::Matrix::scale(scale), pdf::Colorspace::device_rgb());
  if (!pixmap) return std::unexpected(pdf::classify_pdf_open_error(pixmap.error(), "Seite rendern"));
  auto png = pdf::pixmap_png_bytes(*pixmap);
  if (!png) return std::unexpected(pdf::classify_pdf_open_error(png.error(), "PNG codieren"));
  return format("data:image/png;base64,{}", base64(*png));
}

}  // namespace

std::expected<std::string, CommandError> render_thumbnail_data_url(std::string_view pdf_bytes,
                                                                   std::optional<uint32_t> max_width,
                                                                   std::optional<std::string_view> password) {
  // A thumbnail is one page: at most the limits of parsing a one-page document, and
  // never more than its own ceilings.
  pdf::DocumentLimits thumbnail = pdf::document_limits();
  const auto time = std::min<std::chrono::milliseconds>(thumbnail.base + thumbnail.per_page, kThumbnailTime);
  thumbnail.memory_bytes = std::min(thumbnail.memory_bytes, kThumbnailMemoryBytes);
  pdf::EngineLimits limits(time, thumbnail.memory_bytes, pdf::MemoryScope::Thread);
  auto url = render_first_page(pdf_bytes, max_width, password);
  if (limits.hit() != pdf::LimitHit::None)
    return std::unexpected(pdf::limit_error(limits.hit(), limits.granted(), thumbnail));
  return url;
}

}  // namespace tw
