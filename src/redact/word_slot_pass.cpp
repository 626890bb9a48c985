/*
 * Turns the slots computed before the first redaction into a second redaction on the same page.
 * The caller carries the remainders from word_slots_before_redaction across the first pass and
 * hands them to blank_word_slots, which marks them and applies them together. A failure comes back
 * as an error text that names the failing step.
 */
#include "redact/word_slot_pass.hpp"

#include "base/format.hpp"
#include "pdfengine/redact.hpp"

namespace tw {

std::expected<pdf::WordSlotRemainders, CommandError> word_slots_before_redaction(const pdf::PdfPage& page,
                                                                                const std::vector<pdf::Rect>& areas) {
  auto slots = pdf::word_slot_remainders(page, areas);
  if (!slots) return std::unexpected(CommandError::msg(format("text layer slots: {}", slots.error().display())));
  return std::move(*slots);
}

std::optional<CommandError> blank_word_slots(pdf::PdfPage& page, const pdf::WordSlotRemainders& slots, bool black,
                                             uint32_t page_number) {
  // Without slots the page is left as the first pass made it.
  if (slots.slots.empty()) return std::nullopt;
  for (const auto& slot : slots.slots) {
    // The annotations are only marks; redact_page below applies them in one go.
    auto annot = pdf::add_redact_annotation(page, slot);
    if (!annot) return CommandError::msg(format("add_redact_annotation: {}", annot.error().display()));
  }
  // Only spaces lie under the slots: no width of theirs is worth recording for the proofs.
  if (auto r = pdf::redact_page(page, black); !r)
    return CommandError::msg(format("apply_redactions p{}: {}", page_number, r.error().display()));
  return std::nullopt;
}

std::string unblanked_slot_message(uint32_t page_number) {
  return format(
      "Verifizierung fehlgeschlagen: Unter einer Schwärzung bliebe ein Rest des gescannten Bildes sichtbar "
      "(Seite {}).",
      page_number);
}

}  // namespace tw
