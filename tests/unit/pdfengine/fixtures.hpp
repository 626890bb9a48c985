// PDFs for the binding tests, made with the engine's command-line tool so that the
// binding is not its own oracle.
#pragma once

#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace tw::test {

// A one-page PDF from a content stream; `header` holds mutool's %% directives.
inline std::string make_pdf(const TempDir& dir, const std::string& name, const std::string& header,
                            const std::string& content) {
  auto src = dir / (name + ".txt");
  auto out = dir / (name + ".pdf");
  write_file(src, header + content);
  int status = 0;
  run_command("mutool create -o '" + out.string() + "' '" + src.string() + "' 2>&1", &status);
  if (status != 0) return {};
  return read_file(out);
}

inline const char* kHelloHeader = "%%MediaBox 0 0 300 200\n%%Font Helv Helvetica\n";
inline const char* kHelloContent = "BT /Helv 12 Tf 20 150 Td (Hello secret world) Tj ET\n";

inline std::string hello_pdf(const TempDir& dir) { return make_pdf(dir, "hello", kHelloHeader, kHelloContent); }

// The hello page encrypted with AES-256, user password "secret" and an owner password.
inline std::string encrypted_pdf(const TempDir& dir) {
  hello_pdf(dir);
  auto in = dir / "hello.pdf";
  auto out = dir / "enc.pdf";
  run_command("mutool clean -E aes-256 -O owner-pw -U secret '" + in.string() + "' '" + out.string() + "' 2>&1");
  return read_file(out);
}

}  // namespace tw::test
