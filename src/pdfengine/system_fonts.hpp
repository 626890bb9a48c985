// Substitutes for fonts a PDF names but does not embed, found among the fonts installed
// on the machine through a font service (fontconfig on Linux).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdfengine/handles.hpp"

namespace tw::pdf {

// An installed face: the font file's bytes and the face index inside it.
struct SystemFace {
  std::string bytes;
  int index = 0;
};

// The two questions asked of the platform's font service.
class FontService {
 public:
  virtual ~FontService() = default;
  // A face whose PostScript name is exactly `name`.
  virtual std::optional<SystemFace> by_postscript_name(std::string_view name) = 0;
  // The best face of `family` for the weight (400/700), italic style and normal stretch.
  virtual std::optional<SystemFace> best_in_family(std::string_view family, int weight, bool italic) = 0;
};

// Replaces the process-wide font service (tests install a fake); the default service
// uses fontconfig when it is present and otherwise finds nothing.
void set_font_service(std::shared_ptr<FontService> service);

// The lookup behind the engine's by-name callback. Answers an engine font with one
// reference owned by the caller, or null.
fz_font* find_system_font(fz_context* ctx, std::string_view name, bool bold, bool italic, bool needs_exact_metrics);
// The CJK callback: by name first, then the fallback families of the ordering.
fz_font* load_system_cjk_font(fz_context* ctx, const char* name, int ordering, bool serif);
// The family name asked for after a PostScript-name miss: "MT", "PS", "IdentityH" removed.
std::string strip_font_suffixes(std::string_view name);
// The fallback families of a CJK ordering (0..3); empty above 3.
std::vector<std::string> cjk_families(int ordering, bool serif);

// Installs the three callbacks on a freshly built base context.
void install_system_font_callbacks(fz_context* ctx);

}  // namespace tw::pdf
