// The model manifest's JSON and the check of its signature (both come from a download).
#include "models/manifest.hpp"
#include "support.hpp"

std::vector<std::string> tw::fuzz::seeds() {
  return {R"({"schema":"tarnwerk-models/1","manifest_version":"2026-12-01","files":[)"
          R"({"path":"ocr/line.traineddata","sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","size":0},)"
          R"({"path":"secure/gliner2/model.onnx","sha256":"00","size":18446744073709551615}]})",
          R"({"schema":"","manifest_version":"","files":[]})"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = tw::fuzz::as_text(data, size);
  (void)tw::models::parse_model_manifest(bytes);
  // The signature file beside it: the tail after the last line break stands for it.
  auto cut = bytes.rfind('\n');
  if (cut != std::string_view::npos) (void)tw::models::manifest_signature_valid(bytes.substr(0, cut), bytes.substr(cut + 1));
  return 0;
}
