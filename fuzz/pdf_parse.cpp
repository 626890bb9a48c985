// PDF bytes through the parse core (text, words, regions, barcodes; OCR absent) and the
// parse-result JSON.
#include <atomic>

#include "parse/parse_core.hpp"
#include "pdf_seeds.hpp"

std::vector<std::string> tw::fuzz::seeds() { return pdf_seeds(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const tw::OcrBackend no_ocr{[] { return false; }, nullptr, [] { return 1u; }};
  std::atomic<bool> cancel{false};
  auto parsed = tw::parse_bytes_with_config(tw::fuzz::as_text(data, size), tw::OcrConfig{}, &cancel, nullptr,
                                            std::nullopt, &no_ocr);
  if (parsed) {
    std::string json;
    tw::write_parse_result_json(*parsed, json);
  }
  return 0;
}
