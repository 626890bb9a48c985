// Engine fonts: built-in, CJK and from bytes; glyph lookup and metrics.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "pdfengine/binding_error.hpp"
#include "pdfengine/handles.hpp"

namespace tw::pdf {

class Font {
 public:
  Font() = default;
  explicit Font(fz_font* adopted) : font_(adopted) {}
  ~Font();
  Font(Font&& o) noexcept : font_(std::exchange(o.font_, nullptr)) {}
  Font& operator=(Font&& o) noexcept;
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  fz_font* raw() const { return font_; }
  // Hands the reference over.
  fz_font* release() { return std::exchange(font_, nullptr); }

  // Ascender and descender as fractions of the font size (descender negative).
  float ascender() const;
  float descender() const;

 private:
  fz_font* font_ = nullptr;
};

// One of the engine's 14 standard fonts ("Helvetica", "Times-Roman", …). A name the
// engine does not know fails; it is never opened as a file path.
Result<Font> base14_font(std::string_view name);
Result<Font> cjk_font(int ordering);
Result<Font> font_from_bytes(std::string_view name, std::string_view bytes, int index);
Result<int32_t> encode_character(const Font& font, int32_t unicode);
// Horizontal advance at size 1.
Result<float> glyph_advance(const Font& font, int32_t glyph);

}  // namespace tw::pdf
