// Redaction annotations and applying them: covered text is removed, covered image
// pixels are blanked, and vector paths lying wholly under a redaction area are removed.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "pdfengine/binding_error.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/handles.hpp"

namespace tw::pdf {

// The engine removes a glyph when its box, shrunk on each side by this share of its width
// and height, still meets a redaction area: a box that only grazes a glyph keeps it.
inline constexpr float kGlyphShrink = 0.1f;

// That rule on one glyph box and the redaction areas (page space).
inline bool glyph_removed_by(const Rect& glyph, const std::vector<Rect>& areas) {
  const float w = (glyph.x1 - glyph.x0) * kGlyphShrink, h = (glyph.y1 - glyph.y0) * kGlyphShrink;
  const Rect b{glyph.x0 + w, glyph.y0 + h, glyph.x1 - w, glyph.y1 - h};
  for (const auto& a : areas)
    if (std::max(b.x0, a.x0) < std::min(b.x1, a.x1) && std::max(b.y0, a.y0) < std::min(b.y1, a.y1)) return true;
  return false;
}

// Whether a glyph as the reader sees it — its cell on the line (corners ul, ur, ll, lr),
// shrunk like the engine's box — meets one of the areas. On upright text whose advance
// spans its box this is the engine's rule; where the engine's box is wider (turned text,
// whose upright box reaches over its neighbours; a font box wider than the advance) a
// glyph that only the engine's box lets meet an area was not chosen by it.
bool glyph_cell_meets(const std::array<float, 8>& cell, const std::vector<Rect>& areas);

// An annotation together with one reference on its page.
class PdfAnnotation {
 public:
  PdfAnnotation() = default;
  // Adopts one annotation reference; stops the program for a null annotation or one
  // without a page (engine misbehaviour, not input).
  static PdfAnnotation from_raw(pdf_annot* annot);
  ~PdfAnnotation();
  PdfAnnotation(PdfAnnotation&& o) noexcept
      : annot_(std::exchange(o.annot_, nullptr)), page_(std::exchange(o.page_, nullptr)) {}
  PdfAnnotation& operator=(PdfAnnotation&& o) noexcept;
  PdfAnnotation(const PdfAnnotation&) = delete;
  PdfAnnotation& operator=(const PdfAnnotation&) = delete;
  pdf_annot* raw() const { return annot_; }

 private:
  void reset() noexcept;
  pdf_annot* annot_ = nullptr;
  pdf_page* page_ = nullptr;
};

// A redaction annotation over `rect` (page space). Refuses an empty, inverted or NaN
// rectangle with "redaction annotation requires a non-empty valid area".
Result<PdfAnnotation> add_redact_annotation(const PdfPage& page, const Rect& rect);
// Removes the annotation from its page.
Status delete_annotation(const PdfAnnotation& annotation);
void release_annotation(PdfAnnotation& annotation);


// A text line in page space: a point of its baseline and its direction (unit length).
struct TextLine {
  float x = 0, y = 0;
  float dx = 1, dy = 0;
};

// One glyph run a redaction of some areas would remove: the advances (thousandths of the
// font size) that would name it, the line it stands on and its glyphs' size.
struct RemovedRunWidths {
  std::vector<float> widths;
  TextLine line;
  float size = 1;
};

// Applies every redaction annotation of the page; answers whether anything was redacted.
// The displacement the engine leaves for removed glyphs is rewritten so that it no
// longer equals their exact advance (see internal/text_widths.hpp). With `removed`, the
// runs measured for that are handed out as well, as removed_text_widths gives them for
// the annotations' areas: the proofs need them and the page's text is read only once.
Result<bool> redact_page(const PdfPage& page, bool black_boxes, std::vector<RemovedRunWidths>* removed = nullptr);

// A number inside a TJ array and the line it stands on; none inside a form XObject,
// whose drawing matrix is not followed.
struct TextArrayNumber {
  float value = 0;
  std::optional<TextLine> line;
};

// The runs a redaction of `areas` (page space) would remove: the numbers no output may
// show beside them.
Result<std::vector<RemovedRunWidths>> removed_text_widths(const PdfPage& page, const std::vector<Rect>& areas);
// Every number inside a TJ array of the page's content and the form XObjects it draws.
Result<std::vector<TextArrayNumber>> text_array_numbers(const PdfPage& page);
// Whether the number stands on the run's line, so that it could reveal the run's width.
// A displacement only ever spans text of its own line.
bool stands_on_run_line(const TextArrayNumber& number, const RemovedRunWidths& run);

}  // namespace tw::pdf
