// The page an imported picture lands on. The engine sizes an image's page from the
// resolution the file declares, 96 dpi when it declares none: a 9,000-pixel photo
// becomes a page of 2.4 metres, which every later step (thumbnail, analysis, OCR at its
// resolution) renders at full size, for minutes and gigabytes. The picture keeps every
// pixel; only its declared resolution is raised until the page fits.
#pragma once

#include <string>
#include <string_view>

namespace tw::imports {

// Longest side of an image page in points: A3.
inline constexpr double kMaxImagePagePoints = 1191;

// The PNG, JPEG or TIFF bytes (each page of a TIFF on its own), with a declared resolution that puts the picture on a page of
// at most kMaxImagePagePoints on its long side; unchanged when it already fits, when
// the header cannot be walked, and for any other format.
std::string fit_image_page(std::string bytes, std::string_view ext);

}  // namespace tw::imports
