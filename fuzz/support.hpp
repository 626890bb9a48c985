// What every fuzz target shares: the libFuzzer entry it defines, the seeds it starts
// from, and small builders for seed files (zip containers, PDFs, images).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace tw::fuzz {

// Defined by each target: the inputs a run starts from.
std::vector<std::string> seeds();

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process's own (mkdtemp, mode 0700), removed when the process ends.
const std::filesystem::path& scratch_dir();
void write_bytes(const std::filesystem::path& p, std::string_view bytes);

// A zip container with these entries, deflated.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries);
// A classic PDF (cross-reference table with exact offsets) of one page per content
// stream, with Helvetica as /F1.
std::string make_pdf(const std::vector<std::string>& page_contents, double width = 595, double height = 842);
// One-page letters whose /Annots, /Contents or /Resources, or whose page tree's /Kids,
// is of the wrong kind (a dictionary, a number, a missing object, an array that belongs
// to the page tree).
std::vector<std::string> wrong_kind_entry_pdfs();
// A grey PNG of w × h pixels, and a baseline uncompressed grey TIFF.
std::string make_png(uint32_t w, uint32_t h);
std::string make_tiff(uint32_t w, uint32_t h);

}  // namespace tw::fuzz

#ifdef TW_LIBFUZZER
#include <cstdlib>
#include <fstream>
// libFuzzer wants its seeds as files: TW_FUZZ_WRITE_SEEDS=DIR writes them and ends.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("TW_FUZZ_WRITE_SEEDS")) {
    std::filesystem::create_directories(dir);
    int i = 0;
    for (const auto& s : tw::fuzz::seeds()) {
      std::ofstream f(std::filesystem::path(dir) / ("seed-" + std::to_string(i++)), std::ios::binary);
      f.write(s.data(), static_cast<std::streamsize>(s.size()));
    }
    std::exit(0);
  }
  return 0;
}
#endif
