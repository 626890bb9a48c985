// The picture under an OCR text layer that a redaction of its words leaves uncovered.
// A recogniser's invisible text layer stretches each word together with its trailing
// space over the word's box in the scan, so the word's last letter is drawn in the
// picture under the space's slot. Blanking the picture only under the letters' cells
// keeps that letter readable; the slot remainders found here are blanked as well. The
// layer's font often has no descent either, so the strip under the removed letters down
// to their descenders is one more such remainder.
#pragma once

#include <cstdint>
#include <vector>

#include "pdfengine/binding_error.hpp"
#include "pdfengine/document.hpp"

namespace tw::pdf {

struct WordSlotRemainders {
  // Page-space areas, only where they meet a picture. For letters of invisible text that
  // one area removes up to a trailing space: the slot of that space, as high as the area,
  // ending before the line's next glyph; and under those letters (and the slot) the strip
  // from the area's bottom down to their descenders. None of them removes a glyph the
  // areas leave (spaces aside).
  std::vector<Rect> slots;
  // Slots that could not be blanked without taking a glyph the areas leave.
  uint32_t unparted = 0;
};

// Reads the page's content (not its annotations) as the redaction would see it.
Result<WordSlotRemainders> word_slot_remainders(const PdfPage& page, const std::vector<Rect>& areas);

}  // namespace tw::pdf
