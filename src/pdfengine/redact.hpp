// Redaction annotations and applying them: covered text is removed, covered image
// pixels are blanked, and vector paths lying wholly under a redaction area are removed.
#pragma once

#include <utility>
#include <vector>

#include "pdfengine/binding_error.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/handles.hpp"

namespace tw::pdf {

// The engine removes a glyph when its box, shrunk on each side by this share of its width
// and height, still meets a redaction area: a box that only grazes a glyph keeps it.
inline constexpr float kGlyphShrink = 0.1f;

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

// Applies every redaction annotation of the page; answers whether anything was redacted.
// The displacement the engine leaves for removed glyphs is rewritten so that it no
// longer equals their exact advance (see internal/text_widths.hpp).
Result<bool> redact_page(const PdfPage& page, bool black_boxes);

// The advances (thousandths of the font size) of the glyph runs a redaction of `areas`
// (page space) would remove: the numbers no output may show.
Result<std::vector<float>> removed_text_widths(const PdfPage& page, const std::vector<Rect>& areas);
// Every number inside a TJ array of the page's content and the form XObjects it draws.
Result<std::vector<float>> text_array_numbers(const PdfPage& page);

}  // namespace tw::pdf
