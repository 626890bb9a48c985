/*
 * Makes engine fonts from built-in data, the engine's CJK set or supplied bytes, and asks them for
 * glyph numbers and widths. Each maker creates the font inside `call` and hands its single
 * reference to a move-only Font, which drops it through the current thread's context. A glyph
 * number from encode_character is what glyph_advance expects.
 */
#include "pdfengine/font.hpp"

#include "pdfengine/internal/engine.hpp"
#include "pdfengine/pixmap.hpp"

namespace tw::pdf {

using detail::call;

Font::~Font() {
  if (font_) fz_drop_font(current_context(), font_);
}
Font& Font::operator=(Font&& o) noexcept {
  if (this != &o) {
    if (font_) fz_drop_font(current_context(), font_);
    font_ = std::exchange(o.font_, nullptr);
  }
  return *this;
}
float Font::ascender() const { return fz_font_ascender(current_context(), font_); }
float Font::descender() const { return fz_font_descender(current_context(), font_); }

Result<Font> base14_font(std::string_view name) {
  auto c = to_c_string(name);
  if (!c) return fail(std::move(c.error()));
  const char* n = c->c_str();
  fz_font* font = nullptr;
  auto st = call([&](fz_context* ctx) {
    int len = 0;
    const unsigned char* data = fz_lookup_base14_font(ctx, n, &len);
    // Only the built-in fonts: a name from a document or a user must never become a
    // path the engine opens.
    if (!data) fz_throw(ctx, FZ_ERROR_GENERIC, "unknown built-in font: %s", n);
    // The font refers to this data without copying it, which works because built-in fonts stay in
    // memory as long as the program.
    font = fz_new_font_from_memory(ctx, n, data, len, 0, 0);
  });
  if (!st) return fail(std::move(st.error()));
  return Font(font);
}

// An ordering for which the engine has no built-in font comes back as an error.
Result<Font> cjk_font(int ordering) {
  fz_font* font = nullptr;
  auto st = call([&](fz_context* ctx) { font = fz_new_cjk_font(ctx, ordering); });
  if (!st) return fail(std::move(st.error()));
  return Font(font);
}

Result<Font> font_from_bytes(std::string_view name, std::string_view bytes, int index) {
  auto c = to_c_string(name);
  if (!c) return fail(std::move(c.error()));
  auto buf = buffer_from_bytes(bytes);
  if (!buf) return fail(std::move(buf.error()));
  const char* n = c->c_str();
  fz_buffer* b = detail::eng(buf->raw());
  fz_font* font = nullptr;
  // The font keeps its own reference to the buffer, so the local copy may go out of scope.
  auto st = call([&](fz_context* ctx) { font = fz_new_font_from_buffer(ctx, n, b, index, 0); });
  if (!st) return fail(std::move(st.error()));
  return Font(font);
}

// A character the font lacks is no error: the result is glyph 0.
Result<int32_t> encode_character(const Font& font, int32_t unicode) {
  int gid = 0;
  auto st = call([&](fz_context* ctx) { gid = fz_encode_character(ctx, font.raw(), unicode); });
  if (!st) return fail(std::move(st.error()));
  return gid;
}

Result<float> glyph_advance(const Font& font, int32_t glyph) {
  float adv = 0;
  // The last 0 selects horizontal writing. An advance of 0.5 means 6 points at size 12.
  auto st = call([&](fz_context* ctx) { adv = fz_advance_glyph(ctx, font.raw(), glyph, 0); });
  if (!st) return fail(std::move(st.error()));
  return adv;
}

}  // namespace tw::pdf
