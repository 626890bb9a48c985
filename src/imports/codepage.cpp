#include "imports/codepage.hpp"

#include <cerrno>

#include "base/format.hpp"
#include "base/text.hpp"

namespace tw::imports {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// glibc's converter name for a Windows code page number; the numbers below 20000 that
// Windows uses are glibc's "CP<n>" tables.
std::string converter_name(uint32_t code_page) {
  switch (code_page) {
    case 65001:
      return "UTF-8";
    case 20127:
      return "ASCII";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 28603:
      return "ISO-8859-13";
    case 28605:
      return "ISO-8859-15";
    case 50220:
    case 50221:
    case 50222:
      return "ISO-2022-JP";
    case 51932:
      return "EUC-JP";
    case 51949:
      return "EUC-KR";
    case 54936:
      return "GB18030";
    case 10000:
      return "MACINTOSH";
    default:
      break;
  }
  if (code_page >= 28591 && code_page <= 28599) return format("ISO-8859-{}", code_page - 28590);
  // UTF-16 (1200, 1201) is no 8-bit code page; a message that claims it for 8-bit text
  // is read as the default.
  if (code_page > 0 && code_page < 20000 && code_page != 1200 && code_page != 1201) return format("CP{}", code_page);
  return {};
}

}  // namespace

CodePageDecoder::CodePageDecoder(uint32_t code_page) : cd_(kNoConverter) {
  const std::string name = converter_name(code_page);
  if (!name.empty()) cd_ = ::iconv_open("UTF-8", name.c_str());
  if (cd_ == kNoConverter) cd_ = ::iconv_open("UTF-8", "CP1252");
}

CodePageDecoder::~CodePageDecoder() {
  if (cd_ != kNoConverter) ::iconv_close(cd_);
}

void CodePageDecoder::decode(std::string_view bytes, std::string& out) {
  if (cd_ == kNoConverter) {
    out += text::lossy_utf8(bytes);
    return;
  }
  ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  // The last pass, without input, ends a stateful code page's shift state (ISO-2022-JP).
  bool flushing = false;
  for (;;) {
    char* o = buffer;
    size_t o_left = sizeof buffer;
    const size_t r = flushing ? ::iconv(cd_, nullptr, nullptr, &o, &o_left) : ::iconv(cd_, &in, &in_left, &o, &o_left);
    const int err = errno;
    out.append(buffer, sizeof buffer - o_left);
    if (r != static_cast<size_t>(-1)) {
      if (flushing) return;
      flushing = true;
    } else if (err == E2BIG) {
      continue;
    } else if (flushing || in_left == 0) {
      return;
    } else {
      // An invalid or cut-off sequence: one replacement for its first byte, then go on.
      out.append(kReplacement);
      ++in;
      --in_left;
      ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
  }
}

std::string decode_code_page(std::string_view bytes, uint32_t code_page) {
  CodePageDecoder decoder(code_page);
  std::string out;
  decoder.decode(bytes, out);
  return out;
}

}  // namespace tw::imports
