/*
 * Checks the quantities of an import against fixed caps and words the German refusals. The check
 * functions share one pattern: an empty result lets the import go on, an error carries the
 * finished message. They keep no state, so each can be called as soon as its quantity is known.
 * Only the text check has to estimate, turning characters into lines and lines into pages; the
 * others compare a number they are given or a byte size.
 */
#include "imports/import_limits.hpp"

#include <algorithm>

#include "base/format.hpp"
#include "pdfengine_bridge/document_limits.hpp"

namespace tw::imports {

namespace {

// A text page holds about 57 lines of about 110 characters. The estimate takes more of
// both (narrow glyphs, no margins), so it never counts more pages than layout makes;
// layout's own count is checked again before drawing.
constexpr size_t kLinesPerPageAtMost = 60;
constexpr size_t kCharsPerLineAtMost = 250;

std::unexpected<CommandError> refuse(std::string text) { return std::unexpected(CommandError::msg(std::move(text))); }

// Rounds up, so that a text one byte over 8 MiB is reported as 9 MB and not as 8 MB against a
// limit of 8 MB.
uint64_t megabytes_up(uint64_t bytes) { return (bytes + (uint64_t{1} << 20) - 1) >> 20; }

}  // namespace

// The smaller of the import's own cap and the engine's document limit; import_limit_error names
// the same figure.
size_t import_memory_bytes() { return std::min(kMaxImportMemoryBytes, pdf::document_limits().memory_bytes); }

// The byte cap comes first, so the character loop runs over 8 MiB at most.
std::expected<void, CommandError> check_text_size(std::string_view text) {
  if (text.size() > kMaxImportTextBytes) {
    return refuse(format("Der Text ist mit {} MB zu groß für den Import (Limit: {} MB). Teilen Sie das Dokument bitte "
                         "auf.",
                         megabytes_up(text.size()), kMaxImportTextBytes >> 20));
  }
  size_t lines = 0;
  size_t chars = 0;
  for (char c : text) {
    if (c == '\n') {
      // An empty line still takes one line, hence the minimum of 1; 251 characters wrap to two.
      lines += std::max<size_t>(1, (chars + kCharsPerLineAtMost - 1) / kCharsPerLineAtMost);
      chars = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++chars;  // one per code point
    }
  }
  // The rest after the last newline has no minimum, so a text ending in a newline gains no extra
  // line.
  lines += (chars + kCharsPerLineAtMost - 1) / kCharsPerLineAtMost;
  // A started page counts as whole: 60,000 lines make 1,000 pages and pass, 60,001 make 1,001 and
  // are refused.
  const size_t pages = (lines + kLinesPerPageAtMost - 1) / kLinesPerPageAtMost;
  if (pages > static_cast<size_t>(kMaxImportPages)) {
    return refuse(format("Der Text ergäbe mehr als {} Seiten und ist zu groß für den Import (Limit: {} Seiten). "
                         "Teilen Sie das Dokument bitte auf.",
                         pages, kMaxImportPages));
  }
  return {};
}

std::expected<void, CommandError> check_markup_size(std::string_view html) {
  if (html.size() <= kMaxImportMarkupBytes) return {};
  return refuse(format("Der Inhalt ist mit {} MB zu groß für den Import (Limit: {} MB). Teilen Sie das Dokument "
                       "bitte auf.",
                       megabytes_up(html.size()), kMaxImportMarkupBytes >> 20));
}

std::expected<void, CommandError> check_page_count(int64_t pages) {
  if (pages <= kMaxImportPages) return {};
  return refuse(format("Das Dokument ist mit {} Seiten zu groß für den Import (Limit: {} Seiten). Teilen Sie das "
                       "Dokument bitte auf.",
                       pages, kMaxImportPages));
}

std::expected<void, CommandError> check_output_size(uint64_t bytes) {
  if (bytes <= kMaxImportOutputBytes) return {};
  return refuse(format("Das umgewandelte PDF wäre mit {} MB zu groß für den Import (Limit: {} MB). Teilen Sie das "
                       "Dokument bitte auf.",
                       megabytes_up(bytes), kMaxImportOutputBytes >> 20));
}

// Any hit other than Memory is reported as the time limit, so a new kind of limit needs its own
// branch here.
CommandError import_limit_error(pdf::LimitHit hit) {
  if (hit == pdf::LimitHit::Memory) {
    return CommandError::msg(format("Die Umwandlung benötigte mehr als {} MB Arbeitsspeicher; die Datei ist zu groß "
                                    "für den Import. Es wurde nichts gespeichert.",
                                    import_memory_bytes() >> 20));
  }
  return CommandError::msg(format("Die Umwandlung dauerte länger als {} Sekunden; die Datei ist zu groß für den "
                                  "Import. Es wurde nichts gespeichert.",
                                  kImportTime.count()));
}

}  // namespace tw::imports
