// Private to the binding: the width numbers removed text leaves behind.
//
// When the 1.21 engine removes glyphs from a text run it keeps the following text in
// place with a text-array displacement equal to the exact advance of what it removed
// (`[(Name: )-3113.0003( Merkel)] TJ`): the widths of a font name the removed word. The
// binding measures those runs on the page before the engine applies the redactions and
// afterwards rewrites each such displacement so that the following text starts at the
// whole point nearest to where it was (at most two points away) at or right of the box
// edge; where no such point serves, the displacement is coarsened to a tenth of an em
// (a point on large type) instead.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdfengine/internal/engine.hpp"

namespace tw::pdf::detail {

// One run of glyphs the redaction removes, followed (or not) by kept text on its line.
struct RemovedRun {
  // The displacements (thousandths of the font size, positive = rightwards) the engine
  // may write for the run: measured from the first removed glyph and from the end of the
  // glyph before it.
  std::vector<float> widths;
  float size = 1;        // the glyphs' size in page space
  float follow = 0;      // page x where the text after the run starts
  float edge = std::numeric_limits<float>::quiet_NaN();  // page x of the covering box's right edge; NaN off left-to-right lines
  fz_point origin{0, 0};  // page-space origin of the run's first glyph
  fz_point dir{1, 0};     // the direction of its line
};

// The runs the redaction of `areas` (page space) removes from the page's text.
Result<std::vector<RemovedRun>> removed_runs(fz_page* page, const std::vector<fz_rect>& areas);

// Rewrites the displacements of `runs` in the page's content streams and in the form
// XObjects it draws. Answers how many were rewritten.
Result<int> mask_removed_widths(pdf_page* page, const std::vector<RemovedRun>& runs);

// The page's content streams and the form XObjects its resources name (nested ones too),
// each once; and a stream's decoded bytes, and their replacement (stored unencoded).
Result<std::vector<pdf_obj*>> page_streams(pdf_page* page);
Result<std::string> stream_bytes(pdf_obj* stream);
Status replace_stream_bytes(pdf_document* doc, pdf_obj* stream, std::string_view bytes);


// A TJ number with the text line it stands on, in page space. A number inside a form
// XObject is not placed (the drawing matrix of its invocation is not followed).
struct PlacedNumber {
  float value = 0;
  bool placed = false;
  fz_point origin{0, 0};  // a point of the line's baseline
  fz_point dir{1, 0};     // the line's direction (unit length)
  float scaling = 1;      // the horizontal scaling (Tz over 100) it is shown with
  float em = 0;           // the font size in page space, 0 where unknown
};
// Each value here is given in run widths (scaled as the run's glyphs are).
Result<std::vector<PlacedNumber>> placed_text_array_numbers(pdf_page* page);

// Whether a displacement can stand beside the run: it lies on the run's text line. Only
// such a number can reveal the run's width; an unplaced number may stand anywhere.
bool on_run_line(const PlacedNumber& number, const RemovedRun& run);

// The text state that places lines, carried from one content stream of a page to the next.
struct LineState {
  fz_matrix ctm = fz_identity;
  fz_matrix line = fz_identity;  // the text line matrix
  float leading = 0;
  // Tz over 100 and the Tf size: part of the graphics state, not reset by BT.
  float scaling = 1;
  float font_size = 0;
  struct Saved {
    fz_matrix ctm;
    float scaling, font_size;
  };
  std::vector<Saved> saved;  // q … Q
};

// The content-stream scanner on plain bytes: each number inside a TJ array, in order.
struct NumberToken {
  size_t offset = 0;
  size_t length = 0;
  float value = 0;
  // A text object or text position operator came before it (since the previous token):
  // what earlier rewrites moved no longer carries over.
  bool repositioned = false;
  // The start of its text line in the stream's user space, and the line's direction.
  fz_point origin{0, 0};
  fz_point dir{1, 0};
  float scaling = 1;  // the horizontal scaling in force
  float em = 0;       // the font size in the stream's user space
};
std::vector<NumberToken> tj_number_tokens(std::string_view content, LineState& state);
std::vector<NumberToken> tj_number_tokens(std::string_view content);

}  // namespace tw::pdf::detail
