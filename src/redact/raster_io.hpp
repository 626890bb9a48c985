// Moving RGB pixels between engine pixmaps and the plain buffers of the overlays and
// the pixel test, whatever row stride the engine chose.
#pragma once

#include "pdfengine/pixmap.hpp"
#include "redact/overlay.hpp"

namespace tw {

// The pixmap's pixels packed as 3 bytes per pixel; a grey pixmap is spread to RGB.
RgbRaster rgb_raster_of(const pdf::Pixmap& pixmap);

// Writes `raster` into an RGB pixmap of the same size.
void fill_pixmap(pdf::Pixmap& pixmap, const RgbRaster& raster);

}  // namespace tw
