// The bounds of one import. A few kilobytes can describe thousands of pages, gigapixel
// scans or a subject line of fifty megabytes; the engine would lay out and draw all of
// it, for minutes and gigabytes, into a PDF that parsing then refuses. Each bound is
// checked as early as its quantity is known: the text before layout, the page count
// before drawing, time and engine memory throughout, the written size at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "pdfengine/limits.hpp"

namespace tw::imports {

// Pages one import may produce; a larger file is better split by the user than read for
// an hour by the detection.
inline constexpr int32_t kMaxImportPages = 1000;
// The converted PDF must stay openable by the parse, which takes at most this size.
inline constexpr uint64_t kMaxImportOutputBytes = kMaxDocumentBytes;
// Text of a text page (e-mail, message, word file) and markup of any HTML page, counted
// before layout. 8 MiB of dense text is about 1,200 pages.
inline constexpr size_t kMaxImportTextBytes = size_t{8} << 20;
inline constexpr size_t kMaxImportMarkupBytes = size_t{32} << 20;
// Layout, drawing and saving of one import.
inline constexpr std::chrono::seconds kImportTime{60};
// Engine memory of one import at most (less on a small machine: the parse's share).
inline constexpr size_t kMaxImportMemoryBytes = size_t{1} << 30;

// The engine limits of one import, in force on the calling thread while alive.
size_t import_memory_bytes();

// Refuses a text whose lines (wrapped at the widest line a page can hold) fill more
// pages than allowed, or that is larger than the text cap, before any layout.
std::expected<void, CommandError> check_text_size(std::string_view text);
// Refuses HTML markup above its cap before layout.
std::expected<void, CommandError> check_markup_size(std::string_view html);
// Refuses a page count above the cap.
std::expected<void, CommandError> check_page_count(int64_t pages);
// Refuses a written PDF above the output cap.
std::expected<void, CommandError> check_output_size(uint64_t bytes);
// The German refusal for the engine limit that ended an import.
CommandError import_limit_error(pdf::LimitHit hit);

}  // namespace tw::imports
