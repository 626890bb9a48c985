// The error value of every operation of the PDF engine binding. Engine failures keep
// the engine's own error class and message; everything else is a fixed variant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tw::pdf {

// Engine error classes, numbered as the user-visible texts expect them (the numbering of
// current MuPDF releases; the linked 1.21 engine numbers its classes differently and is
// translated by the binding).
enum EngineErrorCode : int32_t {
  kErrorGeneric = 1,
  kErrorSystem = 2,
  kErrorLibrary = 3,
  kErrorArgument = 4,
  kErrorLimit = 5,
  kErrorUnsupported = 6,
  kErrorFormat = 7,
  kErrorSyntax = 8,
  kErrorTryLater = 9,
  kErrorAbort = 10,
  kErrorRepaired = 11,
};

struct MuPdfError {
  int32_t code = kErrorGeneric;
  std::string message;

  // MuPdfError { code: 7, message: "…" }
  std::string debug() const;
};

class BindingError {
 public:
  enum class Kind {
    Io,
    InvalidLanguage,
    InvalidPdfDocument,
    MuPdf,
    Nul,
    IntConversion,
    InvalidUtf8,
    UnexpectedNullPtr,
    UnknownEnumVariant,
    InvalidDestination,
    InvalidArgument,
    NotYetImplemented,
    NonInvertibleMatrix,
  };

  // An I/O failure; `inner` is set when it wraps an engine failure, whose display text
  // then becomes the I/O error's text.
  static BindingError io(std::string display);
  static BindingError io(MuPdfError inner);
  static BindingError mupdf(MuPdfError err);
  static BindingError mupdf(int32_t code, std::string message);
  static BindingError nul(size_t position, std::string bytes);
  static BindingError invalid_language(std::string text);
  static BindingError invalid_destination(std::string text);
  static BindingError invalid_argument(std::string text);
  static BindingError not_yet_implemented(std::string text);
  // One of the variants without payload.
  static BindingError plain(Kind kind);

  Kind kind() const { return kind_; }
  // The engine error of MuPdf, or the wrapped engine error of Io.
  const std::optional<MuPdfError>& engine_error() const { return engine_; }
  // The text payload (InvalidArgument, InvalidLanguage, …) or the Io display text.
  const std::string& text() const { return text_; }
  size_t nul_position() const { return nul_position_; }

  // The display text the user and the open-error classifier see.
  std::string display() const;
  // Variant name with its payload in parentheses.
  std::string debug() const;

 private:
  Kind kind_ = Kind::UnexpectedNullPtr;
  std::string text_;
  std::optional<MuPdfError> engine_;
  size_t nul_position_ = 0;
};

template <class T>
using Result = std::expected<T, BindingError>;
using Status = std::expected<void, BindingError>;

inline std::unexpected<BindingError> fail(BindingError e) { return std::unexpected<BindingError>(std::move(e)); }
inline std::unexpected<BindingError> invalid_argument(std::string text) {
  return fail(BindingError::invalid_argument(std::move(text)));
}

// Text handed to the engine must not contain NUL: answers the text unchanged or `Nul`
// with the position of the first NUL byte.
Result<std::string> to_c_string(std::string_view text);

// Engine bytes decoded as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tw::pdf
