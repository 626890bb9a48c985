// Opening a PDF for a command: binding errors become the coded command errors with the
// program's German messages, the same for every caller.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "pdfengine/binding_error.hpp"
#include "pdfengine/document.hpp"

namespace tw::pdf {

inline constexpr const char* kPasswordProtectedMessage =
    "Dieses PDF ist passwortgeschützt. Bitte entferne den Schutz (z. B. »Als PDF drucken«) und versuche es erneut.";
inline constexpr const char* kWrongPasswordMessage = "Das Passwort ist falsch. Bitte erneut versuchen.";
inline constexpr const char* kCorruptPdfMessage = "Dieses PDF ist beschädigt oder kein gültiges PDF-Dokument.";
inline constexpr const char* kEmptyFileMessage = "Die Datei ist leer (0 Byte) und kein gültiges PDF-Dokument.";
inline constexpr const char* kOpenContext = "PDF öffnen";

// Password keywords are tested before corruption keywords; anything else becomes the
// free-text error "{context}: {display text}".
CommandError classify_pdf_open_error(const BindingError& error, std::string_view context);

// Opens the bytes; an unprotected document ignores a given password. Empty bytes, bytes
// the engine cannot open and a malformed page tree are "corrupt_pdf".
std::expected<PdfDocument, CommandError> open_pdf_document(std::span<const uint8_t> bytes,
                                                           std::optional<std::string_view> password);
std::expected<PdfDocument, CommandError> open_pdf_document(std::string_view bytes,
                                                           std::optional<std::string_view> password);
// The same, reading the caller's bytes in place (no copy): for callers that keep the bytes
// until the document and everything taken from it are gone.
std::expected<PdfDocument, CommandError> open_pdf_document_in_place(std::string_view bytes,
                                                                    std::optional<std::string_view> password);

}  // namespace tw::pdf
