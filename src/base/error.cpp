/*
 * Builds the error values that commands return and renders them as a wire code, a variant name and
 * a debug text. Platform failures enter as an IoError, which io_error_to_command_error turns into
 * a coded error for a missing file or a denied access and into a plain message otherwise. The
 * factories set the variant together with the fields it uses, so the renderers look at the variant
 * first and then read just those fields.
 */
#include "base/error.hpp"

#include <cstring>

#include "base/format.hpp"
#include "base/json.hpp"

namespace tw {

std::string_view error_code_wire_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::PasswordProtected: return "password_protected";
    case ErrorCode::WrongPassword: return "wrong_password";
    case ErrorCode::CorruptPdf: return "corrupt_pdf";
    case ErrorCode::FileNotFound: return "file_not_found";
    case ErrorCode::PermissionDenied: return "permission_denied";
    case ErrorCode::DownloadFailed: return "download_failed";
    case ErrorCode::EmptyPdf: return "empty_pdf";
    case ErrorCode::Cancelled: return "cancelled";
    case ErrorCode::Unknown: return "unknown";
    case ErrorCode::Other: return "other";
  }
  return "unknown";
}

namespace {
std::string_view code_variant_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::PasswordProtected: return "PasswordProtected";
    case ErrorCode::WrongPassword: return "WrongPassword";
    case ErrorCode::CorruptPdf: return "CorruptPdf";
    case ErrorCode::FileNotFound: return "FileNotFound";
    case ErrorCode::PermissionDenied: return "PermissionDenied";
    case ErrorCode::DownloadFailed: return "DownloadFailed";
    case ErrorCode::EmptyPdf: return "EmptyPdf";
    case ErrorCode::Cancelled: return "Cancelled";
    case ErrorCode::Unknown: return "Unknown";
    case ErrorCode::Other: return "Other";
  }
  return "Unknown";
}
}  // namespace

IoError IoError::from_errno(int err) {
  IoError e;
  e.code = std::error_code(err, std::generic_category());
  // errno 2 gives "No such file or directory (os error 2)"; the number identifies the failure even
  // where strerror's wording differs.
  e.display = format("{} (os error {})", std::strerror(err), err);
  return e;
}

IoError IoError::from_error_code(const std::error_code& ec) {
  // On POSIX, system_category values are errno numbers too, so both categories take the same path.
  // A value of another category would be misread as an errno, so it keeps its own message.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return from_errno(ec.value());
  IoError e;
  e.code = ec;
  e.display = ec.message();
  return e;
}

bool IoError::not_found() const { return code == std::errc::no_such_file_or_directory; }
bool IoError::permission_denied() const {
  // EACCES and EPERM both count, so either one ends up as PermissionDenied in
  // io_error_to_command_error.
  return code == std::errc::permission_denied || code == std::errc::operation_not_permitted;
}

CommandError CommandError::msg(std::string text) {
  CommandError e;
  e.variant_ = Variant::Msg;
  e.message_ = std::move(text);
  return e;
}

CommandError CommandError::not_available(std::string message) {
  // The variant stays Msg, so wire_code() gives "unknown" and the flag alone sets this error
  // apart.
  CommandError e = msg(std::move(message));
  e.not_available_ = true;
  return e;
}

CommandError CommandError::coded(ErrorCode code, std::string message) {
  CommandError e;
  e.variant_ = Variant::Coded;
  e.code_ = code;
  e.message_ = std::move(message);
  return e;
}

CommandError CommandError::other(const char* code_text, std::string message) {
  CommandError e = coded(ErrorCode::Other, std::move(message));
  // Stores the pointer, not the characters: the text must outlive the error and its copies, as a
  // string literal does.
  e.other_code_ = code_text;
  return e;
}

CommandError CommandError::io(IoError err) {
  CommandError e;
  e.variant_ = Variant::Io;
  // Copied before the move in the next statement, which may leave err.display empty.
  e.message_ = err.display;
  e.io_ = std::move(err);
  return e;
}

std::string_view CommandError::wire_code() const {
  if (variant_ != Variant::Coded) return "unknown";
  // The pointer is null when coded() was called directly with ErrorCode::Other.
  if (code_ == ErrorCode::Other) return other_code_ ? other_code_ : "unknown";
  return error_code_wire_name(code_);
}

std::string_view CommandError::variant_name() const {
  switch (variant_) {
    case Variant::Msg: return "Msg";
    case Variant::Coded: return "Coded";
    case Variant::Io: return "Io";
  }
  return "Msg";
}

std::string CommandError::debug() const {
  switch (variant_) {
    case Variant::Msg: return "Msg(" + json::quote(message_) + ")";
    case Variant::Io: return "Io(" + json::quote(io_.display) + ")";
    case Variant::Coded: {
      std::string code = std::string(code_variant_name(code_));
      // other("no_session", "x") renders as Coded { code: Other("no_session"), message: "x" }.
      if (code_ == ErrorCode::Other) code += "(" + json::quote(other_code_ ? other_code_ : "") + ")";
      return "Coded { code: " + code + ", message: " + json::quote(message_) + " }";
    }
  }
  return {};
}

// The context and the system's text are dropped in the two coded cases and survive in the
// fallback, where context "Lesen" and errno 5 give "Lesen: Input/output error (os error 5)".
CommandError io_error_to_command_error(IoError err, std::string_view context) {
  if (err.not_found())
    return CommandError::coded(ErrorCode::FileNotFound,
                               "Die Datei wurde nicht gefunden. Sie wurde möglicherweise verschoben oder gelöscht.");
  if (err.permission_denied())
    return CommandError::coded(ErrorCode::PermissionDenied,
                               "Auf diese Datei kann nicht zugegriffen werden (fehlende Berechtigung).");
  return CommandError::msg(format("{}: {}", context, err.display));
}

CommandError db_error_to_command_error(std::string_view db_error_display) {
  return CommandError::msg(format("Datenbankfehler: {}", db_error_display));
}

CommandError no_session_error() { return CommandError::other("no_session", kNoSessionMessage); }
CommandError cancelled_error() { return CommandError::coded(ErrorCode::Cancelled, kCancelledMessage); }

}  // namespace tw
