// Text insertion into a Shape.
#include <cmath>
#include <cstdio>

#include "pdfengine/internal/engine.hpp"
#include "pdfengine/font.hpp"
#include "pdfengine/font_resource.hpp"
#include "pdfengine/resources.hpp"
#include "pdfengine/shape.hpp"

namespace tw::pdf {

namespace {

// Cuts at "\n" and drops one trailing "\r" from each line, so "a\r\n\nb\n" gives "a", "" and "b".
// Blank lines inside the text are kept because each one takes up a step of line spacing. The views
// point into `text`, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
    if (start == text.size()) break;  // a final "\n" starts no further line
  }
  return lines;
}

// Turns UTF-8 into code points. The loop reads continuation bytes without checking them, so it
// relies on utf8_lossy to hand over well-formed sequences. E2 82 AC, for example, goes 0x2, 0x82,
// 0x20AC.
std::u32string decode(std::string_view s) {
  std::u32string out;
  std::string clean = utf8_lossy(s);
  for (size_t i = 0; i < clean.size();) {
    unsigned char c = static_cast<unsigned char>(clean[i]);
    char32_t cp;
    size_t len;
    if (c < 0x80) cp = c, len = 1;
    else if (c < 0xE0) cp = c & 0x1F, len = 2;
    else if (c < 0xF0) cp = c & 0x0F, len = 3;
    else cp = c & 0x07, len = 4;
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(clean[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// `width` is a minimum: short values are padded with zeros, longer ones are not cut. A 32-bit
// value has at most 8 digits, so the buffer suffices for the widths of 2 and 4 used here.
std::string hex(uint32_t v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", width, v);
  return buf;
}

// Adds the glyph number of each character of `text` that the record does not know yet, looked up
// in the embedded font or else the base-14 font of that name. Simple fonts and those with a CJK
// ordering return at once, since encode_text_operand does not need glyph numbers filled in here
// for them.
Status fill_glyph_map(FontRecord& record, const std::optional<std::string>& fontfile, std::string_view text) {
  if (record.simple || record.ordering) return {};
  Font font;
  if (fontfile) {
    TW_TRY(f, font_from_bytes(record.name, *fontfile, 0));
    font = std::move(f);
  } else {
    TW_TRY(f, base14_font(record.name));
    font = std::move(f);
  }
  for (char32_t c : decode(text)) {
    if (record.glyph_map.count(c)) continue;
    // A character without a glyph is stored as 0, so it is not looked up again and is later
    // written as code 0000.
    auto gid = encode_character(font, static_cast<int32_t>(c));
    record.glyph_map[c] = gid ? *gid : 0;
  }
  return {};
}

}  // namespace

// Counts the lines that fit between the insertion point and the page edge the lines advance
// towards, which depends on the rotation. The first line counts even when there is no room. With
// rotate 0, height 100, py 60, y 0 and step 13.2 the space runs 40, 26.8, 13.6, 0.4, which gives 4
// lines.
size_t visible_line_count(int32_t rotate, float px, float py, float width, float height, float x, float y,
                          float step, size_t lines) {
  if (lines < 2) return lines;
  float space = 0;
  switch (rotate) {
    case 90: space = width - std::fabs(px + x); break;
    case 180: space = std::fabs(py + y); break;
    case 270: space = std::fabs(px + x); break;
    default: space = height - py - y; break;
  }
  size_t count = 1;
  while (count < lines && !(step > space)) {
    space -= step;
    ++count;
  }
  return count;
}

// `d` is the distance from the first baseline. It is applied across the writing direction: down
// the page for 0, right for 90, up for 180 and left for 270, in PDF coordinates where y grows
// upwards.
Matrix text_matrix(int32_t rotate, float x, float y, float d) {
  switch (rotate) {
    case 90: return {0, 1, -1, 0, x + d, y};
    case 180: return {-1, 0, 0, -1, x, y + d};
    case 270: return {0, -1, 1, 0, x - d, y};
    default: return {1, 0, 0, 1, x, y - d};
  }
}

// Builds the array operand of TJ, with two hex digits per character for simple fonts and at least
// four otherwise. A line already in the form "[<...>]" is passed through unchanged.
std::string encode_text_operand(std::string_view line, const FontRecord& record) {
  if (line.empty()) return "[<>]";
  if (line.size() >= 2 && line.substr(0, 2) == "[<" && line.substr(line.size() - 2) == ">]") {
    return std::string(line);
  }
  std::string codes;
  std::optional<Font> fallback;
  bool fallback_tried = false;
  // Loads the base-14 font at the first character that needs it and remembers a failure too, so a
  // line does not retry the load for each character. Without a font or glyph the answer is 0.
  auto font_code = [&](char32_t c) -> uint32_t {
    if (!fallback_tried) {
      fallback_tried = true;
      if (auto f = base14_font(record.name)) fallback = std::move(*f);
    }
    if (!fallback) return 0;
    auto gid = encode_character(*fallback, static_cast<int32_t>(c));
    return gid && *gid > 0 ? static_cast<uint32_t>(*gid) : 0;
  };
  for (char32_t c : decode(line)) {
    if (record.ordering) {
      codes += hex(c, 4);
    } else if (record.simple) {
      uint32_t v = c;
      // A simple font has one-byte codes, so anything above 255 becomes b7. Lower characters take
      // their mapped value if it fits in a byte, or else their own code: an unmapped "A" is
      // written as 41.
      if (c > 255) {
        v = 0xb7;
      } else if (auto it = record.glyph_map.find(c); it != record.glyph_map.end() && it->second >= 0 &&
                                                      it->second < 256) {
        v = static_cast<uint32_t>(it->second);
      }
      codes += hex(v, 2);
    } else {
      uint32_t v = 0;
      if (auto it = record.glyph_map.find(c); it != record.glyph_map.end()) {
        // A negative entry marks a glyph number still to be asked of the base-14 font, as for a
        // character absent from the map.
        if (it->second < 0) v = font_code(c);
        else v = it->second < 1 ? 0 : static_cast<uint32_t>(it->second);
      } else {
        v = font_code(c);
      }
      codes += hex(v, 4);
    }
  }
  return "[<" + codes + ">]";
}

// Checks the options first, then registers the font, optional content and opacity state with the
// page, and last writes the operators. The text is collected in `out` and reaches shape.pending in
// one go, so an early return leaves the pending content as it was.
Status insert_text(Shape& shape, float x, float y, std::string_view text, const TextOptions& o) {
  if (text.empty()) return {};
  if (o.rotate % 90 != 0) return invalid_argument("bad rotate value: " + std::to_string(o.rotate) + "; expected a multiple of 90");
  // C++ keeps the sign of a remainder, so -90 stays -90 here and the next line makes it 270; 450
  // becomes 90.
  int32_t rotate = o.rotate % 360;
  if (rotate < 0) rotate += 360;
  const auto lines = split_lines(text);
  if (!(std::isfinite(o.fontsize) && o.fontsize > 0)) return invalid_argument("fontsize must be a positive finite value");
  if (!(std::isfinite(o.lineheight) && o.lineheight > 0)) {
    return invalid_argument("lineheight must be a positive finite value");
  }
  if (!(std::isfinite(o.border_width) && o.border_width >= 0)) {
    return invalid_argument("border_width must be a non-negative finite value");
  }
  if (o.miter_limit && !(std::isfinite(*o.miter_limit) && *o.miter_limit >= 0)) {
    return invalid_argument("miter_limit must be a non-negative finite value");
  }
  if (o.color) {
    if (auto s = check_color(*o.color); !s) return s;
  }
  if (o.fill) {
    if (auto s = check_color(*o.fill); !s) return s;
  }
  if (auto s = check_opacities(o.stroke_opacity, o.fill_opacity); !s) return s;
  const PdfPage& page = *shape.page;
  if (o.oc) {
    TW_TRY(doc, document_of_page(page));
    if (auto s = check_optional_content_xref(doc, *o.oc); !s) return s;
  }

  // Font: a document handle seeded with the Shape's memory of fonts.
  FontResource font;
  {
    TW_TRY(doc, document_of_page(page));
    // Seeding the new handle lets font_resource see fonts this Shape has already used, with their
    // glyph maps.
    for (const auto& [num, rec] : shape.font_cache) doc.font_cache()[num] = rec;
    FontSpec spec{o.fontfile, std::string(trim_leading_slashes(o.fontname)), o.ordering, o.encoding, o.simple,
                  o.wmode,    o.serif};
    TW_TRY(res, font_resource(page, doc, spec));
    font = std::move(res);
    if (auto s = fill_glyph_map(font.record, o.fontfile, text); !s) return s;
    // Stored after fill_glyph_map so that the next insertion finds the enlarged glyph map, not the
    // one font_resource returned.
    shape.font_cache[font.xref] = font.record;
    doc.font_cache()[font.xref] = font.record;
  }

  std::optional<std::string> oc_name;
  std::optional<std::string> gs_name;
  {
    TW_TRY(doc, document_of_page(page));
    if (o.oc) {
      TW_TRY(name, optional_content_name(page, doc, *o.oc));
      oc_name = name;
    }
    TW_TRY(gs, opacity_graphics_state(page, doc, o.stroke_opacity, o.fill_opacity));
    gs_name = gs;
  }

  TW_TRY(mapped, transform_point(x, y, shape.ictm));
  const float step = o.lineheight * o.fontsize;
  // Takes the untransformed x and y, because the page sizes and offsets of the Shape are measured
  // in that space; only the text matrices use `mapped`.
  const size_t n = visible_line_count(rotate, x, y, shape.width, shape.height, shape.x, shape.y, step, lines.size());

  std::string out = "q\n";
  if (oc_name) out += "/OC " + *oc_name + " BDC\n";
  if (gs_name) out += *gs_name + " gs\n";
  out += "BT\n";
  if (o.render_mode != 0) {
    out += std::to_string(o.render_mode) + " Tr\n";
    out += format_number(o.border_width * o.fontsize) + " w\n";
    if (o.miter_limit) out += format_number(*o.miter_limit) + " M\n";
  }
  if (o.color) {
    TW_TRY(op, color_operator(*o.color, false));
    out += op;
  }
  // Render mode 0 paints with the fill colour, so `color` stands in when no fill is given. In
  // other modes it only sets the stroke.
  std::optional<Color> fill = o.fill ? o.fill : (o.render_mode == 0 ? o.color : std::nullopt);
  if (fill) {
    TW_TRY(op, color_operator(*fill, true));
    out += op;
  }
  for (size_t i = 0; i < n; ++i) {
    // Tm replaces the text matrix instead of adding to it, so each line needs its full offset from
    // the first one.
    const Matrix m = text_matrix(rotate, mapped.first, mapped.second, static_cast<float>(i) * step);
    out += format_number(m.a) + " " + format_number(m.b) + " " + format_number(m.c) + " " + format_number(m.d) + " " +
           format_number(m.e) + " " + format_number(m.f) + " Tm\n";
    out += font.name + " " + format_number(o.fontsize) + " Tf\n";
    out += encode_text_operand(lines[i], font.record) + " TJ\n";
  }
  // Closes in reverse order of opening: the marked content began outside BT, and q came before
  // everything.
  out += "ET\n";
  if (oc_name) out += "EMC\n";
  out += "Q\n";
  shape.pending += out;
  return {};
}

}  // namespace tw::pdf
