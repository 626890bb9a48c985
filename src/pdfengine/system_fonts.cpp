/*
 * Supplies the engine with fonts installed on the system when it asks for one by name or by CJK
 * character collection. The installed callbacks lead to find_system_font, which asks the current
 * FontService for a face, first by PostScript name and then by family, and turns the file's bytes
 * into an engine font. A null answer at any stage means "not found" and is no error. Two things
 * are shared: the fontconfig function table, filled once, and the service pointer, which a mutex
 * guards.
 */
#include "pdfengine/system_fonts.hpp"

#include <dlfcn.h>

#include <array>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "pdfengine/internal/engine.hpp"
#include "pdfengine/font.hpp"

namespace tw::pdf {

namespace {

// ---- fontconfig, loaded at run time ------------------------------------------
// Loaded with dlopen so the binding has no link-time dependency on it; without the
// library every lookup simply finds nothing and the engine uses its own fonts.

struct FcApi {
  // The members carry fontconfig's function names without their Fc prefix, and its types appear as
  // void pointers because its headers are not included. Each signature must agree with the
  // library's, as the compiler cannot check it.
  void* (*InitLoadConfigAndFonts)() = nullptr;
  void* (*PatternCreate)() = nullptr;
  void (*PatternDestroy)(void*) = nullptr;
  int (*PatternAddString)(void*, const char*, const unsigned char*) = nullptr;
  int (*PatternAddInteger)(void*, const char*, int) = nullptr;
  int (*PatternGetString)(void*, const char*, int, unsigned char**) = nullptr;
  int (*PatternGetInteger)(void*, const char*, int, int*) = nullptr;
  void* (*ObjectSetCreate)() = nullptr;
  int (*ObjectSetAdd)(void*, const char*) = nullptr;
  void (*ObjectSetDestroy)(void*) = nullptr;
  void* (*FontList)(void*, void*, void*) = nullptr;
  void (*FontSetDestroy)(void*) = nullptr;
  int (*ConfigSubstitute)(void*, void*, int) = nullptr;
  void (*DefaultSubstitute)(void*) = nullptr;
  void* (*FontMatch)(void*, void*, int*) = nullptr;
  double (*WeightFromOpenTypeDouble)(double) = nullptr;
  void* config = nullptr;
  // True only when each function was found and the configuration loaded; callers must test it
  // before using any pointer.
  bool ok = false;
};

// The layout of FcFontSet is part of fontconfig's stable public ABI.
struct FcFontSetView {
  int nfont;
  // Not read here, but it has to stay so that `fonts` lies at the offset fontconfig uses.
  int sfont;
  void** fonts;
};

// The static is initialised once, even when several threads arrive together. A failed load is
// remembered as well and not tried again.
const FcApi& fc() {
  static const FcApi api = [] {
    FcApi a;
    // The library is left open after a successful load, since the function pointers stay in use
    // until the program ends.
    void* lib = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return a;
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      return fn != nullptr;
    };
    // The chain stops at the first name that is missing, which leaves `ok` false.
    a.ok = sym(a.InitLoadConfigAndFonts, "FcInitLoadConfigAndFonts") && sym(a.PatternCreate, "FcPatternCreate") &&
           sym(a.PatternDestroy, "FcPatternDestroy") && sym(a.PatternAddString, "FcPatternAddString") &&
           sym(a.PatternAddInteger, "FcPatternAddInteger") && sym(a.PatternGetString, "FcPatternGetString") &&
           sym(a.PatternGetInteger, "FcPatternGetInteger") && sym(a.ObjectSetCreate, "FcObjectSetCreate") &&
           sym(a.ObjectSetAdd, "FcObjectSetAdd") && sym(a.ObjectSetDestroy, "FcObjectSetDestroy") &&
           sym(a.FontList, "FcFontList") && sym(a.FontSetDestroy, "FcFontSetDestroy") &&
           sym(a.ConfigSubstitute, "FcConfigSubstitute") && sym(a.DefaultSubstitute, "FcDefaultSubstitute") &&
           sym(a.FontMatch, "FcFontMatch") && sym(a.WeightFromOpenTypeDouble, "FcWeightFromOpenTypeDouble");
    if (a.ok) a.config = a.InitLoadConfigAndFonts();
    a.ok = a.ok && a.config;
    return a;
  }();
  return api;
}

// Reads the whole file at once, so the face no longer depends on the pattern, which owns the path
// string and is destroyed by the caller soon after.
std::optional<SystemFace> face_of(const FcApi& api, void* pattern) {
  unsigned char* file = nullptr;
  int index = 0;
  if (api.PatternGetString(pattern, "file", 0, &file) != 0 || !file) return std::nullopt;
  // The index picks a face within a font collection; when the pattern has none, it stays 0. A
  // result of 0 from the getters means the property was found.
  api.PatternGetInteger(pattern, "index", 0, &index);
  std::ifstream in(reinterpret_cast<const char*>(file), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return SystemFace{bytes.str(), index};
}

// Touches only A to Z, independent of the locale, so the bytes of non-ASCII family names stay as
// they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

class FontconfigService : public FontService {
 public:
  std::optional<SystemFace> by_postscript_name(std::string_view name) override {
    const FcApi& api = fc();
    if (!api.ok) return std::nullopt;
    // A string_view need not end in a null character, which the C interface requires.
    const std::string n(name);
    void* pattern = api.PatternCreate();
    void* objects = api.ObjectSetCreate();
    api.PatternAddString(pattern, "postscriptname", reinterpret_cast<const unsigned char*>(n.c_str()));
    // The object set decides which properties the listed fonts carry; face_of needs exactly these
    // two.
    api.ObjectSetAdd(objects, "file");
    api.ObjectSetAdd(objects, "index");
    // FontList returns just the fonts that have this PostScript name, with no substitutes, so the
    // first one can be taken without comparing names.
    auto* set = static_cast<FcFontSetView*>(api.FontList(api.config, pattern, objects));
    std::optional<SystemFace> face;
    if (set && set->nfont > 0) face = face_of(api, set->fonts[0]);
    if (set) api.FontSetDestroy(set);
    api.ObjectSetDestroy(objects);
    api.PatternDestroy(pattern);
    return face;
  }

  std::optional<SystemFace> best_in_family(std::string_view family, int weight, bool italic) override {
    const FcApi& api = fc();
    if (!api.ok) return std::nullopt;
    const std::string f(family);
    void* pattern = api.PatternCreate();
    api.PatternAddString(pattern, "family", reinterpret_cast<const unsigned char*>(f.c_str()));
    // The weight arrives on the OpenType scale, while fontconfig has its own: 400 becomes 80 and
    // 700 becomes 200. For slant, 100 is italic and 0 upright; a width of 100 is normal.
    api.PatternAddInteger(pattern, "weight", static_cast<int>(api.WeightFromOpenTypeDouble(weight)));
    api.PatternAddInteger(pattern, "slant", italic ? 100 : 0);
    api.PatternAddInteger(pattern, "width", 100);
    // FontMatch expects a pattern that has been through both substitutions, in this order.
    api.ConfigSubstitute(api.config, pattern, 0 /* FcMatchPattern */);
    api.DefaultSubstitute(pattern);
    int result = 0;
    void* match = api.FontMatch(api.config, pattern, &result);
    std::optional<SystemFace> face;
    if (match) {
      // fontconfig always answers something; only a face of the asked family counts.
      const std::string want = ascii_lower(family);
      unsigned char* name = nullptr;
      // A font can list several family names, for instance in different languages, so each is
      // compared until one fits.
      for (int i = 0; api.PatternGetString(match, "family", i, &name) == 0 && name; ++i) {
        if (ascii_lower(reinterpret_cast<const char*>(name)) == want) {
          face = face_of(api, match);
          break;
        }
      }
      api.PatternDestroy(match);
    }
    api.PatternDestroy(pattern);
    return face;
  }
};

std::mutex g_service_mutex;  // guards g_service
// Null until the first lookup, and again after set_font_service is given null; service() then
// creates the fontconfig one.
std::shared_ptr<FontService> g_service;

// Hands out a shared pointer, so a lookup under way keeps its service alive even if another
// replaces it, and the mutex is not held during the lookup.
std::shared_ptr<FontService> service() {
  std::lock_guard<std::mutex> lock(g_service_mutex);
  if (!g_service) g_service = std::make_shared<FontconfigService>();
  return g_service;
}

bool valid_utf8(std::string_view s) { return utf8_lossy(s) == s; }

// The engine passes its flags as ints, and a null or badly encoded name is refused before it
// reaches the service.
fz_font* load_by_name(fz_context* ctx, const char* name, int bold, int italic, int needs_exact_metrics) {
  if (!name || !valid_utf8(name)) return nullptr;
  return find_system_font(ctx, name, bold != 0, italic != 0, needs_exact_metrics != 0);
}

fz_font* load_cjk(fz_context* ctx, const char* name, int ordering, int serif) {
  return load_system_cjk_font(ctx, name, ordering, serif != 0);
}

// Answers null for each request, so no system font is offered as a fallback.
fz_font* load_fallback(fz_context*, int, int, int, int, int) { return nullptr; }

}  // namespace

void set_font_service(std::shared_ptr<FontService> s) {
  std::lock_guard<std::mutex> lock(g_service_mutex);
  g_service = std::move(s);
}

// Each suffix is tried once, in this order: "TimesNewRomanPSMT" loses "MT", then "PS", and leaves
// "TimesNewRoman". "PS" could not be found first, as it is not yet at the end.
std::string strip_font_suffixes(std::string_view name) {
  std::string n(name);
  for (std::string_view suffix : {std::string_view("MT"), std::string_view("PS"), std::string_view("IdentityH")}) {
    if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
      n.resize(n.size() - suffix.size());
    }
  }
  return n;
}

// The orderings 0 to 3 stand for Traditional Chinese, Simplified Chinese, Japanese and Korean.
// Families are tried in the order listed.
std::vector<std::string> cjk_families(int ordering, bool serif) {
  switch (ordering) {
    case 0: return serif ? std::vector<std::string>{"MingLiU"} : std::vector<std::string>{"DFKaiShu-SB-Estd-BF"};
    case 1: return serif ? std::vector<std::string>{"SimSun"} : std::vector<std::string>{"KaiTi", "KaiTi_GB2312"};
    case 2: return serif ? std::vector<std::string>{"MS-Mincho"} : std::vector<std::string>{"MS-Gothic"};
    case 3: return serif ? std::vector<std::string>{"Batang"} : std::vector<std::string>{"Gulim"};
    default: return {};
  }
}

fz_font* find_system_font(fz_context*, std::string_view name, bool bold, bool italic, bool needs_exact_metrics) {
  auto svc = service();
  // The full name is used for the PostScript lookup because suffixes such as "MT" are part of it;
  // they are stripped only to guess the family.
  std::optional<SystemFace> face = svc->by_postscript_name(name);
  if (!face) face = svc->best_in_family(strip_font_suffixes(name), bold ? 700 : 400, italic);
  if (!face) return nullptr;
  auto font = font_from_bytes(name, face->bytes, face->index);
  if (!font) return nullptr;
  if (needs_exact_metrics) {
    fz_context* ctx = current_context();
    // The service may answer with a regular face for a bold or italic request. Where exact metrics
    // matter such a face is refused, and the font handle drops it on return.
    if ((bold && !fz_font_is_bold(ctx, font->raw())) || (italic && !fz_font_is_italic(ctx, font->raw()))) {
      return nullptr;
    }
  }
  // Ownership passes to the engine; without the release the handle would drop the font on leaving
  // the function.
  return font->release();
}

// The requested font is preferred; the families for the ordering are substitutes for when it is
// unnamed or not installed.
fz_font* load_system_cjk_font(fz_context* ctx, const char* name, int ordering, bool serif) {
  if (name && *name && valid_utf8(name)) {
    if (fz_font* f = find_system_font(ctx, name, false, false, false)) return f;
  }
  if (ordering < 0 || ordering > 3) return nullptr;
  for (const std::string& family : cjk_families(ordering, serif)) {
    if (fz_font* f = find_system_font(ctx, family, false, false, false)) return f;
  }
  return nullptr;
}

void install_system_font_callbacks(fz_context* ctx) {
  fz_install_load_system_font_funcs(ctx, load_by_name, load_cjk, load_fallback);
}

}  // namespace tw::pdf
