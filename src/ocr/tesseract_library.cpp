#include "ocr/tesseract_library.hpp"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/capi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "base/log.hpp"
#include "base/text.hpp"

// Tesseract's recogniser opens an OpenMP region for each step of each text line (the four
// gates of an LSTM step are parallel sections): about 200,000 regions a page. With one
// OpenMP thread (below) each region already runs on the calling thread alone, yet libgomp
// still builds a team for it and ends the team with a wake-up system call, which cost a
// sixth of a page's reading. The process's own definitions of these entry points come
// before libgomp's when the library opened below is bound, so the regions run here, on
// the calling thread, in the order a one-thread team runs them. Work-sharing inside a
// region (loops, barriers, single) works without a team, as it does outside any region;
// sections outside a region of ours go on to libgomp.
namespace {

struct SerialSections {
  bool active = false;
  unsigned next = 0;
  unsigned count = 0;
};
thread_local SerialSections t_sections;
thread_local uint64_t t_inline_regions = 0;
thread_local uint64_t t_plain_images = 0;

// An entry point of a library the engine loaded (never one of this process's own).
template <typename F>
F loaded_entry(const char* library, const char* name) {
  void* lib = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  F f = lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
  if (lib) dlclose(lib);
  return f;
}
template <typename F>
F libgomp_entry(const char* name) {
  return loaded_entry<F>("libgomp.so.1", name);
}
template <typename F>
F leptonica_entry(const char* name) {
  return loaded_entry<F>("liblept.so.5", name);
}

}  // namespace

extern "C" {

[[gnu::visibility("default")]] void GOMP_parallel(void (*fn)(void*), void* data, unsigned /*num_threads*/,
                                                  unsigned /*flags*/) {
  ++t_inline_regions;
  const SerialSections outer = std::exchange(t_sections, SerialSections{});
  fn(data);
  t_sections = outer;
}

[[gnu::visibility("default")]] void GOMP_parallel_sections(void (*fn)(void*), void* data, unsigned /*num_threads*/,
                                                           unsigned count, unsigned /*flags*/) {
  ++t_inline_regions;
  const SerialSections outer = std::exchange(t_sections, SerialSections{true, 1, count});
  fn(data);
  t_sections = outer;
}

[[gnu::visibility("default")]] unsigned GOMP_sections_next() {
  if (t_sections.active) return t_sections.next <= t_sections.count ? t_sections.next++ : 0;
  static const auto real = libgomp_entry<unsigned (*)()>("GOMP_sections_next");
  return real ? real() : 0;
}

[[gnu::visibility("default")]] void GOMP_sections_end_nowait() {
  if (t_sections.active) return;
  static const auto real = libgomp_entry<void (*)()>("GOMP_sections_end_nowait");
  if (real) real();
}

// The engine keeps the image of every text line it reads as a PNG in memory, written at
// zlib's default level and decoded again at once: a twentieth of a page's reading went to
// compressing images that live for one line. Written uncompressed they decode to the same
// pixels. Leptonica is the engine's own dependency; only the engine writes images in
// this process.
[[gnu::visibility("default")]] l_ok pixWriteMem(l_uint8** data, size_t* size, PIX* pix, l_int32 format) {
  using Write = l_ok (*)(l_uint8**, size_t*, PIX*, l_int32);
  using SetLevel = l_ok (*)(PIX*, l_int32);
  static const auto write = leptonica_entry<Write>("pixWriteMem");
  static const auto set_level = leptonica_entry<SetLevel>("pixSetZlibCompression");
  if (!write) return 1;
  if (format == IFF_PNG && set_level && pix && set_level(pix, 0) == 0) ++t_plain_images;
  return write(data, size, pix, format);
}

}  // extern "C"

namespace tw::ocr {

uint64_t inline_openmp_regions() { return t_inline_regions; }
uint64_t uncompressed_line_images() { return t_plain_images; }

namespace {

constexpr const char* kLibrary = "libtesseract.so.5";

// The C interface's entry points; the declarations come from Tesseract's header, the
// addresses from the library opened at run time.
struct Functions {
  decltype(&TessBaseAPICreate) create;
  decltype(&TessBaseAPIDelete) destroy;
  decltype(&TessBaseAPIInit5) init;
  decltype(&TessBaseAPISetPageSegMode) set_page_seg_mode;
  decltype(&TessBaseAPISetImage) set_image;
  decltype(&TessBaseAPISetSourceResolution) set_source_resolution;
  decltype(&TessBaseAPIRecognize) recognize;
  decltype(&TessBaseAPIGetIterator) get_iterator;
  decltype(&TessBaseAPIClear) clear;
  decltype(&TessResultIteratorDelete) iterator_delete;
  decltype(&TessResultIteratorGetPageIteratorConst) page_iterator;
  decltype(&TessResultIteratorNext) next;
  decltype(&TessResultIteratorGetUTF8Text) utf8_text;
  decltype(&TessPageIteratorIsAtBeginningOf) at_beginning_of;
  decltype(&TessPageIteratorBoundingBox) bounding_box;
  decltype(&TessDeleteText) delete_text;
};

std::mutex g_load_mutex;
const Functions* g_functions = nullptr;  // set once under g_load_mutex, never freed

template <typename F>
bool bind(void* lib, const char* name, F& slot, std::string& missing) {
  slot = reinterpret_cast<F>(dlsym(lib, name));
  if (!slot) missing = name;
  return slot != nullptr;
}

std::expected<const Functions*, std::string> functions() {
  std::lock_guard lock(g_load_mutex);
  if (g_functions) return g_functions;
  // An OpenMP loaded earlier by something else keeps the limit it read then.
  if (void* omp = dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(omp);
    log::write_stderr("[ocr] OpenMP was loaded before the OCR engine; its thread limit stays as it was");
  }
  ::setenv("OMP_THREAD_LIMIT", "1", 1);
  void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    return std::unexpected(std::string(kLibrary) + ": " + (why ? why : "not found"));
  }
  auto f = std::make_unique<Functions>();
  std::string missing;
  bool ok = bind(lib, "TessBaseAPICreate", f->create, missing) && bind(lib, "TessBaseAPIDelete", f->destroy, missing) &&
            bind(lib, "TessBaseAPIInit5", f->init, missing) &&
            bind(lib, "TessBaseAPISetPageSegMode", f->set_page_seg_mode, missing) &&
            bind(lib, "TessBaseAPISetImage", f->set_image, missing) &&
            bind(lib, "TessBaseAPISetSourceResolution", f->set_source_resolution, missing) &&
            bind(lib, "TessBaseAPIRecognize", f->recognize, missing) &&
            bind(lib, "TessBaseAPIGetIterator", f->get_iterator, missing) &&
            bind(lib, "TessBaseAPIClear", f->clear, missing) &&
            bind(lib, "TessResultIteratorDelete", f->iterator_delete, missing) &&
            bind(lib, "TessResultIteratorGetPageIteratorConst", f->page_iterator, missing) &&
            bind(lib, "TessResultIteratorNext", f->next, missing) &&
            bind(lib, "TessResultIteratorGetUTF8Text", f->utf8_text, missing) &&
            bind(lib, "TessPageIteratorIsAtBeginningOf", f->at_beginning_of, missing) &&
            bind(lib, "TessPageIteratorBoundingBox", f->bounding_box, missing) &&
            bind(lib, "TessDeleteText", f->delete_text, missing);
  if (!ok) {
    dlclose(lib);
    return std::unexpected(std::string(kLibrary) + ": " + missing + " missing");
  }
  // The library stays loaded for the life of the process, like the instances built on it.
  g_functions = f.release();
  return g_functions;
}

}  // namespace

TesseractInstance::~TesseractInstance() {
  if (handle_ && g_functions) g_functions->destroy(static_cast<TessBaseAPI*>(handle_));
}

std::expected<std::unique_ptr<TesseractInstance>, std::string> TesseractInstance::start(std::string_view model_bytes,
                                                                                        const char* language) {
  auto f = functions();
  if (!f) return std::unexpected(f.error());
  TessBaseAPI* api = (*f)->create();
  if (!api) return std::unexpected("no engine instance");
  std::unique_ptr<TesseractInstance> instance(new TesseractInstance(api));
  // Tesseract's own messages would land on standard error with every page.
  char name[] = "debug_file";
  char value[] = "/dev/null";
  char* names[] = {name};
  char* values[] = {value};
  int rc = (*f)->init(api, model_bytes.data(), static_cast<int>(model_bytes.size()), language, tesseract::OEM_LSTM_ONLY,
                      nullptr, 0, names, values, 1, 0);
  if (rc != 0) return std::unexpected("the model did not load (Tesseract " + std::to_string(rc) + ")");
  (*f)->set_page_seg_mode(api, tesseract::PSM_AUTO);
  return instance;
}

std::expected<std::vector<TextLine>, std::string> TesseractInstance::read_lines(const uint8_t* samples, uint32_t width,
                                                                                uint32_t height, uint32_t channels,
                                                                                int dpi) {
  const Functions& f = *g_functions;  // loaded when this instance started
  auto* api = static_cast<TessBaseAPI*>(handle_);
  f.set_image(api, samples, static_cast<int>(width), static_cast<int>(height), static_cast<int>(channels),
              static_cast<int>(width * channels));
  f.set_source_resolution(api, dpi);
  if (f.recognize(api, nullptr) != 0) {
    f.clear(api);
    return std::unexpected("the image could not be read");
  }
  std::vector<TextLine> lines;
  TessResultIterator* it = f.get_iterator(api);
  if (it) {
    const TessPageIterator* page = f.page_iterator(it);
    // The recogniser places each character by the step of the line at which it was
    // emitted, which often ends a word's last character short of its ink; the word's own
    // box comes from the ink. The word's first and last characters are stretched to it so
    // that a word's box covers every glyph it read.
    int word_l = 0, word_t = 0, word_r = 0, word_b = 0;
    bool word_box = false;
    size_t word_first = 0;
    auto close_word = [&] {
      if (!word_box || lines.empty() || !lines.back() || lines.back()->size() <= word_first) return;
      auto& chars = *lines.back();
      LineChar& first = chars[word_first];
      first.left = std::min(first.left, word_l);
      LineChar& last = chars.back();
      last.right = std::max(last.right, word_r);
      for (size_t i = word_first; i < chars.size(); ++i) {
        chars[i].top = std::min(chars[i].top, word_t);
        chars[i].bottom = std::max(chars[i].bottom, word_b);
      }
    };
    {
      do {
        // A line starts only where a word starts; asking for the line walks the whole line
        // in the engine, so it is asked once per word instead of once per character.
        const bool new_word = lines.empty() || f.at_beginning_of(page, tesseract::RIL_WORD);
        const bool new_line = lines.empty() || (new_word && f.at_beginning_of(page, tesseract::RIL_TEXTLINE));
        if (new_word) close_word();
        if (new_line) {
          lines.emplace_back(std::vector<LineChar>{});
        } else if (new_word) {
          lines.back()->push_back(LineChar{U' ', 0, 0, 0, 0});
        }
        if (new_word) {
          word_box = f.bounding_box(page, tesseract::RIL_WORD, &word_l, &word_t, &word_r, &word_b) != 0;
          word_first = lines.back()->size();
        }
        char* utf8 = f.utf8_text(it, tesseract::RIL_SYMBOL);
        int l = 0, t = 0, r = 0, b = 0;
        if (utf8 && f.bounding_box(page, tesseract::RIL_SYMBOL, &l, &t, &r, &b)) {
          std::string_view s(utf8);
          size_t i = 0;
          while (i < s.size()) lines.back()->push_back(LineChar{text::next_code_point(s, i), l, t, r, b});
        }
        if (utf8) f.delete_text(utf8);
      } while (f.next(it, tesseract::RIL_SYMBOL));
      close_word();
    }
    f.iterator_delete(it);
  }
  f.clear(api);
  return lines;
}

}  // namespace tw::ocr
