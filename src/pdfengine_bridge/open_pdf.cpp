/*
 * Turns raw bytes into an opened PDF document or a command error. The public overloads differ only
 * in byte type and in whether the input is read in place; they share one sequence of checks: empty
 * input, opening, password, page tree. The first failing step ends the run, and an engine error is
 * translated by looking for keywords in its text.
 */
#include "pdfengine_bridge/open_pdf.hpp"

#include <array>

#include "base/text.hpp"

namespace tw::pdf {

CommandError classify_pdf_open_error(const BindingError& error, std::string_view context) {
  const std::string display = error.display();
  // The search is case-sensitive, so the text is lowered and the keywords below must stay lower
  // case.
  const std::string lower = tw::text::to_lower(display);
  const auto contains_any = [&](auto const& words) {
    for (std::string_view w : words) {
      if (lower.find(w) != std::string::npos) return true;
    }
    return false;
  };
  static constexpr std::array<std::string_view, 4> kPassword = {"password", "encrypt", "authenticate", "crypt"};
  static constexpr std::array<std::string_view, 9> kCorrupt = {
      "invalid pdf", "corrupt", "no objects found", "version marker", "startxref", "trailer", "repair", "malformed",
      "xref"};
  // A text such as "cannot decrypt trailer" matches both lists, through "crypt" and "trailer", and
  // ends here as password-protected.
  if (contains_any(kPassword)) return CommandError::coded(ErrorCode::PasswordProtected, kPasswordProtectedMessage);
  if (contains_any(kCorrupt)) return CommandError::coded(ErrorCode::CorruptPdf, kCorruptPdfMessage);
  std::string text(context);
  text += ": ";
  text += display;
  return CommandError::msg(std::move(text));
}

namespace {

// Bytes the engine cannot open as a PDF at all (an empty file, a cut-off download, a file
// of another kind) are a broken PDF to the user, whatever words the engine chose; only
// running out of memory or being stopped is no statement about the file.
CommandError unopenable(const BindingError& error) {
  CommandError classified = classify_pdf_open_error(error, kOpenContext);
  // A password or corruption match already carries its code; only the free-text fallback is looked
  // at again.
  if (classified.variant() != CommandError::Variant::Msg) return classified;
  if (const auto& engine = error.engine_error();
      engine && (engine->code == kErrorSystem || engine->code == kErrorAbort || engine->code == kErrorTryLater))
    return classified;
  return CommandError::coded(ErrorCode::CorruptPdf, kCorruptPdfMessage);
}

std::expected<PdfDocument, CommandError> open_checked(std::span<const uint8_t> bytes,
                                                      std::optional<std::string_view> password, bool in_place) {
  if (bytes.empty()) return std::unexpected(CommandError::coded(ErrorCode::CorruptPdf, kEmptyFileMessage));
  auto doc = in_place ? pdf_document_over_bytes(bytes) : pdf_document_from_bytes(bytes);
  if (!doc) return std::unexpected(unopenable(doc.error()));
  auto needs = needs_password(*doc);
  // Does not go through unopenable(): the engine has already opened the file, so an unrecognised
  // failure stays a free-text error instead of counting as corrupt.
  if (!needs) return std::unexpected(classify_pdf_open_error(needs.error(), kOpenContext));
  if (*needs) {
    if (!password)
      return std::unexpected(CommandError::coded(ErrorCode::PasswordProtected, kPasswordProtectedMessage));
    // An empty string still counts as a given password and is tried; only an absent one ends
    // above.
    auto ok = authenticate_password(*doc, *password);
    if (!ok) return std::unexpected(classify_pdf_open_error(ok.error(), kOpenContext));
    // Here the check ran and refused the password, whereas the line above handles a check that
    // failed to run.
    if (!*ok) return std::unexpected(CommandError::coded(ErrorCode::WrongPassword, kWrongPasswordMessage));
  }
  // Comes after the password step, so a protected document is unlocked before its page tree is
  // checked.
  if (auto tree = check_page_tree(*doc); !tree) return std::unexpected(unopenable(tree.error()));
  return std::move(*doc);
}

std::span<const uint8_t> byte_span(std::string_view bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace

std::expected<PdfDocument, CommandError> open_pdf_document(std::span<const uint8_t> bytes,
                                                           std::optional<std::string_view> password) {
  return open_checked(bytes, password, false);
}

std::expected<PdfDocument, CommandError> open_pdf_document(std::string_view bytes,
                                                           std::optional<std::string_view> password) {
  return open_checked(byte_span(bytes), password, false);
}

std::expected<PdfDocument, CommandError> open_pdf_document_in_place(std::string_view bytes,
                                                                    std::optional<std::string_view> password) {
  return open_checked(byte_span(bytes), password, true);
}

}  // namespace tw::pdf
