// Drawing into a page: the Shape builder collects content-stream text (text insertion)
// and commits it to the page in one undoable step; the number formats, colour operators
// and checks that every drawing operation shares; and the rule for adding a content
// stream to a page's /Contents.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "pdfengine/binding_error.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/font_record.hpp"
#include "pdfengine/object.hpp"
#include "pdfengine/pixmap.hpp"
#include "pdfengine/text_options.hpp"

namespace tw::pdf {

// New content for one page. The page must outlive the Shape; one thread at a time.
struct Shape {
  std::string pending;
  const PdfPage* page = nullptr;
  std::map<int32_t, FontRecord> font_cache;
  Matrix ictm;  // page space → PDF user space
  float width = 0, height = 0;  // MediaBox size
  float x = 0, y = 0;  // crop box position in page space
};

Result<Shape> new_shape(const PdfPage& page);
// Writes what is pending as "q" before, "Q" and the new content after the existing
// content, in one undo step named "Shape commit"; nothing pending writes nothing.
Status commit_shape(Shape& shape, PdfDocument& doc);
// Adds a stream with the bytes before (append false) or after the page's content;
// /Contents becomes a direct array. Answers the new stream's object number.
Result<int32_t> add_content_stream(const PdfObject& page_object, const PdfDocument& doc, std::string_view bytes,
                                   bool append);

// C's "%g" (six significant digits), but independent of the locale.
std::string format_number(float value);
// Six fixed decimals, trailing zeros removed, never an exponent, "-0" written as "0".
std::string format_fixed(float value);
// "1 0 0 rg\n" and the like; components must be finite and in 0..1.
Result<std::string> color_operator(const Color& color, bool fill);
Status check_color(const Color& color);
Status check_opacity(std::string_view subject, float value);
Status check_opacities(std::optional<float> stroke, std::optional<float> fill);

// One block of text, one PDF text line per input line, starting at `point` (page space,
// baseline). Nothing reaches the page before commit_shape.
Status insert_text(Shape& shape, float x, float y, std::string_view text, const TextOptions& options);

// Helpers of insert_text, exposed for tests.
size_t visible_line_count(int32_t rotate, float px, float py, float width, float height, float x, float y,
                          float step, size_t lines);
Matrix text_matrix(int32_t rotate, float x, float y, float offset);
std::string encode_text_operand(std::string_view line, const FontRecord& record);

}  // namespace tw::pdf
