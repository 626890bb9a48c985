/*
 * Runs a page through the engine's structured-text device and cuts the result into words with
 * boxes. new_text_page builds the engine object and hands it to a TextPage, which owns it from
 * then on. The word readers walk its blocks, lines and characters, copy each line into plain
 * RawChar data and pass it to split_words, the one place that decides where a word starts and
 * ends. The glyph reader sends extra vectors down the same path, so its words match the plain ones
 * index for index. A TextPage must hold an engine page before it is read.
 */
#include "pdfengine/text_page.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pdfengine/internal/engine.hpp"

namespace tw::pdf {

TextPage::~TextPage() {
  if (page_) fz_drop_stext_page(current_context(), detail::eng(page_));
}
TextPage& TextPage::operator=(TextPage&& o) noexcept {
  if (this != &o) {
    // The page held so far must go before the pointer is overwritten, or it would leak. The
    // self-move test keeps this from dropping the page being kept.
    if (page_) fz_drop_stext_page(current_context(), detail::eng(page_));
    page_ = std::exchange(o.page_, nullptr);
  }
  return *this;
}

// Engine errors leave by longjmp, so the engine objects are released in the always and catch
// blocks, not by destructors. `text` is set only after the whole run succeeded, which means
// ownership passes to TextPage exactly once.
Result<TextPage> new_text_page(const EnginePage& page, const TextPageOptions& options) {
  fz_stext_options opts{};
  opts.flags = static_cast<int>(options.flags);
  fz_stext_page* text = nullptr;
  const bool contents_only = options.contents_only;
  detail::WatchedCookie cookie;
  auto st = detail::call([&](fz_context* ctx) {
    fz_stext_page* built = fz_new_stext_page(ctx, fz_bound_page(ctx, page.raw_page()));
    fz_device* dev = nullptr;
    // Keeps the value of `dev` reliable after a longjmp, since it is assigned inside the try and
    // read in the always block.
    fz_var(dev);
    fz_try(ctx) {
      dev = fz_new_stext_device(ctx, built, &opts);
      if (contents_only)
        fz_run_page_contents(ctx, page.raw_page(), dev, fz_identity, cookie.get());
      else
        fz_run_page(ctx, page.raw_page(), dev, fz_identity, cookie.get());
      // Closing lets the device finish what it still holds back; dropping alone does not count as
      // a proper end.
      fz_close_device(ctx, dev);
      cookie.check(ctx);
    }
    fz_always(ctx) { fz_drop_device(ctx, dev); }
    fz_catch(ctx) {
      fz_drop_stext_page(ctx, built);
      fz_rethrow(ctx);
    }
    text = built;
  });
  if (!st) return fail(std::move(st.error()));
  if (!text) return fail(BindingError::plain(BindingError::Kind::UnexpectedNullPtr));
  return TextPage(detail::opaque(text));
}

// Lists the top-level blocks only; children of a structure block are not visited. The engine's
// type number is cast directly, so BlockKind has to keep the engine's numbering.
std::vector<TextBlock> text_page_blocks(const TextPage& page) {
  std::vector<TextBlock> out;
  for (fz_stext_block* b = detail::eng(page.raw())->first_block; b; b = b->next) {
    out.push_back({static_cast<BlockKind>(b->type), Rect{b->bbox.x0, b->bbox.y0, b->bbox.x1, b->bbox.y1}});
  }
  return out;
}

namespace {

// The Unicode White_Space set. The zero-width space U+200B is not in it and therefore stays inside
// a word.
bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Expects a valid code point, which split_words ensures by skipping surrogates and values out of
// range. U+20AC becomes E2 82 AC.
void append_utf8(std::string& s, uint32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// min/max that prefer the other operand over NaN, as f32::min/max do.
float fmin_nan(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::min(a, b)); }
float fmax_nan(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::max(a, b)); }

bool rect_is_infinite(const Rect& r) {
  constexpr float kMin = static_cast<float>(FZ_MIN_INF_RECT), kMax = static_cast<float>(FZ_MAX_INF_RECT);
  return r.x0 == kMin && r.y0 == kMin && r.x1 == kMax && r.y1 == kMax;
}

// The engine's rectangle union: an invalid (inverted) box adds nothing, infinity wins.
Rect union_rect(const Rect& a, const Rect& b) {
  const bool a_invalid = a.x1 < a.x0 || a.y1 < a.y0;
  const bool b_invalid = b.x1 < b.x0 || b.y1 < b.y0;
  // Only strictly inverted boxes are dropped. A box of zero width or height is valid and still
  // extends the union.
  if (b_invalid) return a;
  if (a_invalid) return b;
  if (rect_is_infinite(a)) return a;
  if (rect_is_infinite(b)) return b;
  return Rect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

}  // namespace

namespace {

using Cell = std::array<float, 8>;

// The quad of `ch` cut along its line at the origin of the character after it, when that
// comes before the quad's end.
Cell glyph_cell(const RawChar& ch, const float* origin, const float* next_origin) {
  Cell c;
  std::copy(std::begin(ch.quad), std::end(ch.quad), c.begin());
  if (!origin || !next_origin) return c;
  const float ux = ch.quad[2] - ch.quad[0], uy = ch.quad[3] - ch.quad[1];
  const float len2 = ux * ux + uy * uy;
  // Written as a negation so that NaN is caught along with a top edge of zero length, either of
  // which would spoil the division.
  if (!(len2 > 0)) return c;
  // `t` is the advance to the next origin, projected on the quad's top edge, as a fraction of that
  // edge. A quad 10 wide whose next origin lies 6 further on gives 0.6, and both right corners
  // move to 6. Projecting makes this work for slanted lines too.
  const float t = ((next_origin[0] - origin[0]) * ux + (next_origin[1] - origin[1]) * uy) / len2;
  if (!(t > 0 && t < 1)) return c;
  c[2] = ch.quad[0] + t * ux;
  c[3] = ch.quad[1] + t * uy;
  c[6] = ch.quad[4] + t * (ch.quad[6] - ch.quad[4]);
  c[7] = ch.quad[5] + t * (ch.quad[7] - ch.quad[5]);
  return c;
}

// The word rule; `glyphs`, when given, receives each word's glyph boxes, and `cells`
// (with `origins`, one point per character) each glyph's cell.
void split_words(const std::vector<RawChar>& chars, uint64_t block, uint64_t line, std::vector<TextWord>& out,
                 std::vector<std::vector<Rect>>* glyphs, const std::vector<std::array<float, 2>>* origins = nullptr,
                 std::vector<std::vector<Cell>>* cells = nullptr) {
  uint64_t word_index = 0;
  TextWord current;
  std::vector<Rect> current_glyphs;
  std::vector<Cell> current_cells;
  bool has_box = false;
  // Ends the current word. Runs of white space arrive here with no text and return early, so they
  // neither produce empty words nor use up a word number. All the vectors grow together, which
  // keeps them parallel.
  auto emit = [&] {
    if (current.text.empty()) return;
    current.block = block;
    current.line = line;
    current.word = word_index++;
    out.push_back(std::move(current));
    if (glyphs) glyphs->push_back(std::move(current_glyphs));
    if (cells) cells->push_back(std::move(current_cells));
    current = TextWord{};
    current_glyphs.clear();
    current_cells.clear();
    has_box = false;
  };
  for (size_t k = 0; k < chars.size(); ++k) {
    const RawChar& ch = chars[k];
    const int32_t c = ch.c;
    // Such a value adds neither text nor box, and it does not end the word.
    if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;
    const auto cp = static_cast<uint32_t>(c);
    if (is_white_space(cp)) {
      emit();
      continue;
    }
    const float* q = ch.quad;
    // Rotated text can have its corners in any order, so the box takes the extremes of all four.
    Rect box{fmin_nan(fmin_nan(q[0], q[2]), fmin_nan(q[4], q[6])), fmin_nan(fmin_nan(q[1], q[3]), fmin_nan(q[5], q[7])),
             fmax_nan(fmax_nan(q[0], q[2]), fmax_nan(q[4], q[6])), fmax_nan(fmax_nan(q[1], q[3]), fmax_nan(q[5], q[7]))};
    // The first box is taken as it is; merging it with the default rectangle could stretch the
    // word to a place it never covers.
    current.bbox = has_box ? union_rect(current.bbox, box) : box;
    has_box = true;
    if (glyphs) current_glyphs.push_back(box);
    if (cells && origins) {
      // The next character counts even if it is white space, so a word's last letter is cut at the
      // origin of the space after it. The last character of the line keeps its full quad.
      const float* next = k + 1 < chars.size() ? (*origins)[k + 1].data() : nullptr;
      current_cells.push_back(glyph_cell(ch, (*origins)[k].data(), next));
    }
    append_utf8(current.text, cp);
  }
  // The last word of a line usually has no white space after it.
  emit();
}

// Block numbers count every block, images included, so text after one leading image is block 1.
// Line numbers restart in each text block. Since split_words runs once per line, a word never
// continues across a line end.
void page_words(const TextPage& page, std::vector<TextWord>& out, std::vector<std::vector<Rect>>* glyphs,
                std::vector<std::vector<Cell>>* cells = nullptr) {
  uint64_t block_index = 0;
  std::vector<RawChar> chars;
  std::vector<std::array<float, 2>> origins;
  for (fz_stext_block* b = detail::eng(page.raw())->first_block; b; b = b->next, ++block_index) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    uint64_t line_index = 0;
    for (fz_stext_line* l = b->u.t.first_line; l; l = l->next, ++line_index) {
      chars.clear();
      origins.clear();
      for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
        const fz_quad& q = ch->quad;
        // The corner order ul, ur, ll, lr is what glyph_cell relies on when it moves the
        // right-hand corners.
        chars.push_back({ch->c, {q.ul.x, q.ul.y, q.ur.x, q.ur.y, q.ll.x, q.ll.y, q.lr.x, q.lr.y}});
        if (cells) origins.push_back({ch->origin.x, ch->origin.y});
      }
      split_words(chars, block_index, line_index, out, glyphs, cells ? &origins : nullptr, cells);
    }
  }
}

}  // namespace

void split_line_words(const std::vector<RawChar>& chars, uint64_t block, uint64_t line, std::vector<TextWord>& out) {
  split_words(chars, block, line, out, nullptr);
}

std::vector<TextWord> text_page_words(const TextPage& page) {
  std::vector<TextWord> out;
  page_words(page, out, nullptr);
  return out;
}

void text_page_words(const TextPage& page, std::vector<TextWord>& out) {
  // Clearing keeps the vector's capacity, which is what makes reusing the buffer worthwhile.
  out.clear();
  page_words(page, out, nullptr);
}

std::vector<GlyphWord> text_page_glyph_words(const TextPage& page) {
  std::vector<TextWord> words;
  std::vector<std::vector<Rect>> glyphs;
  std::vector<std::vector<Cell>> cells;
  page_words(page, words, &glyphs, &cells);
  std::vector<GlyphWord> out;
  out.reserve(words.size());
  // The three vectors have one entry per word in the same order, so one index joins them.
  for (size_t i = 0; i < words.size(); ++i)
    out.push_back(GlyphWord{std::move(words[i]), std::move(glyphs[i]), std::move(cells[i])});
  return out;
}

}  // namespace tw::pdf
