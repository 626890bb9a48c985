// Colours and the options of text insertion, with their defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdfengine/font_record.hpp"

namespace tw::pdf {

// 1 (gray), 3 (RGB) or 4 (CMYK) components in 0..1.
struct Color {
  std::vector<float> components;
  static Color gray(float g) { return {{g}}; }
  static Color rgb(float r, float g, float b) { return {{r, g, b}}; }
  static Color cmyk(float c, float m, float y, float k) { return {{c, m, y, k}}; }
  bool operator==(const Color&) const = default;
};

struct TextOptions {
  std::string fontname = "helv";
  std::optional<std::string> fontfile;  // font program bytes to embed
  float fontsize = 11.0f;
  float lineheight = 1.2f;  // factor of fontsize
  std::optional<Color> color;  // stroke
  std::optional<Color> fill;
  int32_t render_mode = 0;
  float border_width = 0.05f;  // factor of fontsize, used when render_mode != 0
  std::optional<float> miter_limit = 1.0f;
  int32_t rotate = 0;  // multiple of 90
  std::optional<float> stroke_opacity;
  std::optional<float> fill_opacity;
  std::optional<int32_t> oc;  // optional-content object number
  bool simple = true;
  uint8_t encoding = 0;  // 0 Latin, 1 Greek, 2 Cyrillic
  std::optional<CjkOrdering> ordering;
  uint8_t wmode = 0;
  bool serif = false;
};

// Helvetica 11 pt, line height 1.2, black text, no opacity, no optional content.
TextOptions default_text_options();

}  // namespace tw::pdf
