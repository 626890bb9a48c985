// Images (PNG, TIFF; the type by content) through the whole import: size checks, the
// engine's decoders, the page layout and the written PDF.
#include "imports/normalize.hpp"
#include "support.hpp"

std::vector<std::string> tw::fuzz::seeds() {
  return {make_png(16, 8), make_png(1, 1), make_tiff(8, 4), make_tiff(3, 3)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto dir = tw::fuzz::scratch_dir();
  const bool tiff = size >= 2 && (data[0] == 'I' || data[0] == 'M');
  const auto in = dir / (tiff ? "in.tif" : "in.png");
  tw::fuzz::write_bytes(in, tw::fuzz::as_text(data, size));
  const auto out_dir = dir / "imports";
  std::filesystem::create_directories(out_dir);
  (void)tw::imports::normalize_import(in, out_dir);
  std::error_code ec;
  std::filesystem::remove_all(out_dir, ec);
  std::filesystem::remove(in, ec);
  return 0;
}
