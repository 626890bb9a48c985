// PDF bytes through the whole redaction: boxes on the first two pages, save, sanitise,
// verify and the residual re-scan. The same process redacts many files in a row, as the
// window does, and every file twice, so a state one file (or one failed redaction of it)
// leaves behind shows in the next.
#include "pdf_seeds.hpp"
#include "redact/redact_pdf.hpp"

std::vector<std::string> tw::fuzz::seeds() { return pdf_seeds(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = tw::fuzz::scratch_dir() / "in.pdf";
  const auto out = tw::fuzz::scratch_dir() / "out.pdf";
  tw::fuzz::write_bytes(in, tw::fuzz::as_text(data, size));
  std::vector<tw::RedactPage> pages;
  for (uint32_t p = 1; p <= 2; ++p) {
    tw::Rect box;
    box.x = 70;
    box.y = 70;
    box.width = 120;
    box.height = 14;
    box.sensitivity_type = "name";
    box.detected_text = "Ayse Oezdemir";
    pages.push_back({p, {box}});
  }
  for (int round = 0; round < 2; ++round) {
    (void)tw::redact_pdf(tw::RedactRequest(in.string(), out.string(), pages, {}, false));
    std::error_code ec;
    std::filesystem::remove(out, ec);
  }
  return 0;
}
