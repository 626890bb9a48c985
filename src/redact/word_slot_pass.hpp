// The second redaction pass over an OCR text layer: the picture under the trailing-space
// slots of removed invisible words (see pdfengine/word_slots.hpp). The pass only ever
// adds areas over those slots; the boxes the user drew, as fitted, stay as they are.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/word_slots.hpp"

namespace tw {

// What the first pass with `areas` (page space) would leave of the removed words' picture.
std::expected<pdf::WordSlotRemainders, CommandError> word_slots_before_redaction(const pdf::PdfPage& page,
                                                                                const std::vector<pdf::Rect>& areas);

// Applies the slots as redaction areas of their own, after the first pass.
std::optional<CommandError> blank_word_slots(pdf::PdfPage& page, const pdf::WordSlotRemainders& slots, bool black,
                                             uint32_t page_number);

// Why an export with a slot that could not be blanked is withheld.
std::string unblanked_slot_message(uint32_t page_number);

}  // namespace tw
