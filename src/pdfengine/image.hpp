// Placing an image on a page as an image XObject drawn into a rectangle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "pdfengine/binding_error.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/pixmap.hpp"

namespace tw::pdf {

struct ImageFromPixmap {
  const Pixmap* pixmap;
};
struct ImageFromBytes {
  std::string bytes;  // any image file format the engine reads
};
struct ImageFromXref {
  int32_t xref;  // an image XObject already in the document
};
struct ImageFromEngine {
  fz_image* image;
};
using ImageSource = std::variant<ImageFromEngine, ImageFromPixmap, ImageFromBytes, ImageFromXref>;

struct ImageOptions {
  std::optional<float> opacity;
  std::optional<int32_t> oc;
  bool overlay = true;  // draw after the existing content
};

struct ImagePlacement {
  std::string name;  // resource key without "/"
  Rect rect;
  int32_t image_xref = 0;
  int32_t content_xref = 0;
};

// `rect` is in PDF user space (origin bottom left, y up); one undo step "Insert image".
Result<ImagePlacement> insert_image(const PdfPage& page, PdfDocument& doc, const Rect& rect,
                                    const ImageSource& source, const ImageOptions& options = {});

}  // namespace tw::pdf
