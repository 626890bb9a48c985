#include "pdfengine/system_fonts.hpp"

#include "pdfengine/engine.hpp"

namespace tw::pdf {
void install_system_font_callbacks(fz_context*) {}
}  // namespace tw::pdf
