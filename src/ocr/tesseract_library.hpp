// Tesseract, loaded at run time.
//
// Tesseract parallelises its recogniser with OpenMP, and OpenMP reads its thread limit
// once, when its library is loaded. The OCR workers already read pages in parallel, so
// the limit must be one thread per reading, set before OpenMP loads; linking Tesseract
// into the program would load OpenMP at start-up, before anything can set it. The
// library is therefore opened on first use, after OMP_THREAD_LIMIT=1 is in place.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/text_quality.hpp"

namespace tw::ocr {

// How many OpenMP regions of the engine this thread has run itself instead of through
// libgomp's one-thread teams (see the source); none after a reading means libgomp's own
// entry points were bound and every region pays for a team again.
uint64_t inline_openmp_regions();
// How many line images the engine has stored uncompressed on this thread (see the source).
uint64_t uncompressed_line_images();

// One Tesseract engine instance; not thread-safe, used by one thread only.
class TesseractInstance {
 public:
  ~TesseractInstance();
  TesseractInstance(const TesseractInstance&) = delete;
  TesseractInstance& operator=(const TesseractInstance&) = delete;

  // An engine started from a model file's bytes (LSTM recogniser, automatic page
  // segmentation), or the reason it did not start.
  static std::expected<std::unique_ptr<TesseractInstance>, std::string> start(std::string_view model_bytes,
                                                                              const char* language);

  // The text lines of an 8-bit image (1 or 3 channels, rows without padding) with every
  // character's box; word gaps are space characters.
  std::expected<std::vector<TextLine>, std::string> read_lines(const uint8_t* samples, uint32_t width, uint32_t height,
                                                               uint32_t channels, int dpi);

 private:
  explicit TesseractInstance(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace tw::ocr
