// PDF bytes to the library's first-page thumbnail.
#include "parse/thumbnail.hpp"
#include "pdf_seeds.hpp"

std::vector<std::string> tw::fuzz::seeds() { return pdf_seeds(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tw::render_thumbnail_data_url(tw::fuzz::as_text(data, size), 200, std::nullopt);
  return 0;
}
