// A page's structured text and its split into words with boxes. The word rule here fixes
// what a word is for everything downstream (offsets, boxes), so it is kept exact.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pdfengine/binding_error.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/handles.hpp"

namespace tw::pdf {

// The engine's structured-text flag that keeps image blocks.
inline constexpr uint32_t kTextPreserveImages = 4;

struct TextPageOptions {
  uint32_t flags = 0;
  // Only the page's own content, without the appearances of its annotations and fields.
  bool contents_only = false;
};

enum class BlockKind : int { Text = 0, Image = 1, Structure = 2, Vector = 3, Grid = 4 };

struct TextBlock {
  BlockKind kind = BlockKind::Text;
  Rect bbox;
};

struct TextWord {
  std::string text;  // UTF-8
  Rect bbox;         // union of the characters' boxes, page space
  uint64_t block = 0;
  uint64_t line = 0;
  uint64_t word = 0;
  bool operator==(const TextWord&) const = default;
};

class TextPage {
 public:
  TextPage() = default;
  explicit TextPage(OpaqueTextPage* adopted) : page_(adopted) {}
  ~TextPage();
  TextPage(TextPage&& o) noexcept : page_(std::exchange(o.page_, nullptr)) {}
  TextPage& operator=(TextPage&& o) noexcept;
  TextPage(const TextPage&) = delete;
  TextPage& operator=(const TextPage&) = delete;
  OpaqueTextPage* raw() const { return page_; }

 private:
  OpaqueTextPage* page_ = nullptr;
};

Result<TextPage> new_text_page(const EnginePage& page, const TextPageOptions& options = {});
// The blocks in the engine's order with their kind and box.
std::vector<TextBlock> text_page_blocks(const TextPage& page);
// Words in the engine's order (blocks, lines, characters); no engine call, cannot fail.
std::vector<TextWord> text_page_words(const TextPage& page);
// The same words into `out` (emptied first), so that a reader of many pages keeps one
// buffer warm instead of growing a new one for every page.
void text_page_words(const TextPage& page, std::vector<TextWord>& out);

// A word with the box of each of its glyphs, for rules that work glyph by glyph (the
// engine removes whole glyphs, never whole words).
struct GlyphWord {
  TextWord word;
  std::vector<Rect> glyphs;
  // Per glyph, the place it takes on its line: its quad corners (ul, ur, ll, lr), cut at
  // the next glyph's origin where the font's box runs past the advance the text moves by
  // (a font without its own widths, a condensed setting). What the reader sees as that
  // letter; the box above is what the engine tests.
  std::vector<std::array<float, 8>> cells;
};
// Words as text_page_words gives them, each with its glyph boxes.
std::vector<GlyphWord> text_page_glyph_words(const TextPage& page);

// One character as the engine delivers it: code point and quad corners (ul, ur, ll, lr).
struct RawChar {
  int32_t c = 0;
  float quad[8] = {};
};
// The word rule on plain data (used by text_page_words; exposed for tests).
void split_line_words(const std::vector<RawChar>& chars, uint64_t block, uint64_t line, std::vector<TextWord>& out);

}  // namespace tw::pdf
