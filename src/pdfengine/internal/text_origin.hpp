// Private to the binding: text objects placed with an absolute matrix before redaction.
//
// The 1.21 engine's redaction filter drops a text object whose text it removes entirely,
// yet keeps adding that object's `Td` to the line matrix it writes for the next kept
// object: the next line lands at the sum of the offsets, often off the page. A `Tm` is
// written as given. Since `BT` resets the text and line matrices to the identity, the
// first `tx ty Td` of a text object (before any other line positioning) is the same as
// `1 0 0 1 tx ty Tm`, and `tx ty TD` the same as `-ty TL 1 0 0 1 tx ty Tm`; the binding
// rewrites them so before the engine applies a page's redactions.
#pragma once

#include <string>
#include <string_view>

#include "pdfengine/internal/engine.hpp"

namespace tw::pdf::detail {

// The content with the first relative positioning of each text object made absolute,
// every other byte kept. Answers how many operators were rewritten in `rewrites`.
std::string absolute_text_origins(std::string_view content, int& rewrites);

// Rewrites the page's content streams and the form XObjects its resources name, each
// stream only where something changes. Answers how many operators were rewritten.
Result<int> make_text_origins_absolute(pdf_page* page);

}  // namespace tw::pdf::detail
