// Legacy 8-bit text (Outlook's 8-bit string properties, RTF bodies) as UTF-8, decoded by
// the Windows code page number the file names.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::imports {

// What Outlook assumes when a message names no code page.
inline constexpr uint32_t kDefaultCodePage = 1252;

// One code page's converter, opened once for many pieces of text. A code page the
// system cannot convert is read as Windows-1252; every byte that is invalid in the code
// page becomes U+FFFD, so the rest of the text always survives.
class CodePageDecoder {
 public:
  explicit CodePageDecoder(uint32_t code_page);
  ~CodePageDecoder();
  CodePageDecoder(const CodePageDecoder&) = delete;
  CodePageDecoder& operator=(const CodePageDecoder&) = delete;

  // Appends `bytes` as UTF-8 to `out`. Each call stands alone: a multi-byte character
  // cut between two calls is replaced.
  void decode(std::string_view bytes, std::string& out);

 private:
  iconv_t cd_;
};

std::string decode_code_page(std::string_view bytes, uint32_t code_page);

}  // namespace tw::imports
