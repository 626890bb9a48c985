/*
 * Builds error values through factories that fill only the fields their kind uses, and renders
 * them as a user text (display) or a structured one (debug). One string, text_, serves several
 * kinds: it is a message, the Io display text or the raw bytes of a Nul error, so it must be read
 * together with kind_. The two functions at the end handle text crossing the engine boundary:
 * to_c_string refuses an embedded NUL as an error value, while utf8_lossy cannot fail and repairs
 * what it reads.
 */
#include "pdfengine/binding_error.hpp"

#include <cstdio>

namespace tw::pdf {
namespace {

// Escapes only the characters listed, so other control characters and non-ASCII bytes pass through
// unchanged. For example, a"b becomes "a\"b" with its outer quotes.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string_view kind_name(BindingError::Kind k) {
  using K = BindingError::Kind;
  switch (k) {
    case K::Io: return "Io";
    case K::InvalidLanguage: return "InvalidLanguage";
    case K::InvalidPdfDocument: return "InvalidPdfDocument";
    case K::MuPdf: return "MuPdf";
    case K::Nul: return "Nul";
    case K::IntConversion: return "IntConversion";
    case K::InvalidUtf8: return "InvalidUtf8";
    case K::UnexpectedNullPtr: return "UnexpectedNullPtr";
    case K::UnknownEnumVariant: return "UnknownEnumVariant";
    case K::InvalidDestination: return "InvalidDestination";
    case K::InvalidArgument: return "InvalidArgument";
    case K::NotYetImplemented: return "NotYetImplemented";
    case K::NonInvertibleMatrix: return "NonInvertibleMatrix";
  }
  // Reached only by a value outside the enumeration; without a default label, compilers can warn
  // when a new kind has no name here.
  return "Unknown";
}

std::string mupdf_display(const MuPdfError& e) {
  return "MuPDF error, code: " + std::to_string(e.code) + ", message: " + e.message;
}

}  // namespace

std::string MuPdfError::debug() const {
  return "MuPdfError { code: " + std::to_string(code) + ", message: " + debug_quote(message) + " }";
}

BindingError BindingError::io(std::string display) {
  BindingError e;
  e.kind_ = Kind::Io;
  e.text_ = std::move(display);
  return e;
}

BindingError BindingError::io(MuPdfError inner) {
  BindingError e;
  e.kind_ = Kind::Io;
  // The text must be built before the next line moves inner away, as its message is unspecified
  // afterwards.
  e.text_ = mupdf_display(inner);
  e.engine_ = std::move(inner);
  return e;
}

BindingError BindingError::mupdf(MuPdfError err) {
  BindingError e;
  e.kind_ = Kind::MuPdf;
  e.engine_ = std::move(err);
  return e;
}

BindingError BindingError::mupdf(int32_t code, std::string message) { return mupdf(MuPdfError{code, std::move(message)}); }

BindingError BindingError::nul(size_t position, std::string bytes) {
  BindingError e;
  e.kind_ = Kind::Nul;
  e.nul_position_ = position;
  // The complete rejected input is kept, including what follows the NUL, because debug() lists
  // every byte.
  e.text_ = std::move(bytes);
  return e;
}

BindingError BindingError::invalid_language(std::string text) {
  BindingError e = plain(Kind::InvalidLanguage);
  e.text_ = std::move(text);
  return e;
}
BindingError BindingError::invalid_destination(std::string text) {
  BindingError e = plain(Kind::InvalidDestination);
  e.text_ = std::move(text);
  return e;
}
BindingError BindingError::invalid_argument(std::string text) {
  BindingError e = plain(Kind::InvalidArgument);
  e.text_ = std::move(text);
  return e;
}
BindingError BindingError::not_yet_implemented(std::string text) {
  BindingError e = plain(Kind::NotYetImplemented);
  e.text_ = std::move(text);
  return e;
}

// Leaves text_ empty and engine_ unset. Kind::MuPdf must therefore be made with mupdf(), since
// display() and debug() dereference engine_ for it without a check.
BindingError BindingError::plain(Kind kind) {
  BindingError e;
  e.kind_ = kind;
  return e;
}

std::string BindingError::display() const {
  switch (kind_) {
    case Kind::Io: return text_;
    case Kind::InvalidLanguage: return "invalid language " + text_;
    case Kind::InvalidPdfDocument: return "invalid pdf document";
    case Kind::MuPdf: return mupdf_display(*engine_);
    case Kind::Nul: return "nul byte found in provided data at position: " + std::to_string(nul_position_);
    case Kind::IntConversion: return "out of range integral type conversion attempted";
    case Kind::InvalidUtf8: return "string contained invalid utf-8";
    case Kind::UnexpectedNullPtr: return "An FFI function call returned a null ptr when we expected a non-null ptr";
    case Kind::UnknownEnumVariant: return "unknown enum variant provided";
    case Kind::InvalidDestination: return "invalid PDF destination: " + text_;
    case Kind::InvalidArgument: return "invalid argument: " + text_;
    case Kind::NotYetImplemented: return "not yet implemented: " + text_;
    case Kind::NonInvertibleMatrix: return "matrix is not invertible";
  }
  return {};
}

std::string BindingError::debug() const {
  std::string name(kind_name(kind_));
  switch (kind_) {
    case Kind::Io:
      // A wrapped engine error is shown in its structured form, with code and message apart; text_
      // is quoted only when nothing was wrapped.
      return name + "(" + (engine_ ? engine_->debug() : debug_quote(text_)) + ")";
    case Kind::MuPdf: return name + "(" + engine_->debug() + ")";
    case Kind::Nul: {
      std::string bytes = "[";
      for (size_t i = 0; i < text_.size(); ++i) {
        if (i) bytes += ", ";
        // The cast keeps bytes above 0x7F positive where char is signed: 0xC3 prints as 195, not
        // -61. The input a, NUL, b gives Nul(NulError(1, [97, 0, 98])).
        bytes += std::to_string(static_cast<unsigned char>(text_[i]));
      }
      bytes += "]";
      return name + "(NulError(" + std::to_string(nul_position_) + ", " + bytes + "))";
    }
    case Kind::InvalidLanguage:
    case Kind::InvalidDestination:
    case Kind::InvalidArgument:
    case Kind::NotYetImplemented: return name + "(" + debug_quote(text_) + ")";
    default: return name;
  }
}

Result<std::string> to_c_string(std::string_view text) {
  // The view carries its length, so the search sees past a NUL that would end a C string; for a,
  // b, NUL, c the position is 2.
  if (size_t pos = text.find('\0'); pos != std::string_view::npos) {
    return fail(BindingError::nul(pos, std::string(text)));
  }
  return std::string(text);
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = byte(i);
    // len stays 0 for bytes that cannot start a sequence: stray continuation bytes, 0xC0 and 0xC1
    // (overlong forms only) and 0xF5 upwards.
    size_t len = 0;
    // Bounds for the second byte only; some lead bytes narrow them below.
    uint32_t lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // A smaller second byte would be an overlong form of a code point below U+0800.
      if (c == 0xE0) lo = 0xA0;
      // A larger second byte would encode a surrogate, U+D800 to U+DFFF.
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      // Again rules out overlong forms, here of code points below U+10000.
      if (c == 0xF0) lo = 0x90;
      // Keeps the result at or below U+10FFFF.
      if (c == 0xF4) hi = 0x8F;
    }
    // A maximal valid prefix is replaced by one U+FFFD, as the usual lossy decoders do.
    size_t k = 1;
    if (len) {
      // k counts the bytes accepted so far, the lead included, and stops at the first bad byte or
      // at the end of the input.
      while (k < len && i + k < s.size()) {
        unsigned char b = byte(i + k);
        uint32_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) break;
        ++k;
      }
    }
    if (len && k == len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // k is at least 1, so the loop always advances, and the byte that broke the sequence is read
      // again as a new start. E2 82 41 stops with k = 2 and gives one U+FFFD, then "A"; ED A0 80
      // stops at once and gives three.
      i += k;
    }
  }
  return out;
}

}  // namespace tw::pdf
