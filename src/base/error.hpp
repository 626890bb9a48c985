// The one error value of every command and core: a German message for the user, a code
// where callers must tell cases apart. Its wire form belongs to the dispatcher.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace tw {

enum class ErrorCode {
  PasswordProtected,
  WrongPassword,
  CorruptPdf,
  FileNotFound,
  PermissionDenied,
  DownloadFailed,
  EmptyPdf,
  Cancelled,
  Unknown,
  Other,
};

std::string_view error_code_wire_name(ErrorCode code);

// A file-system failure as the platform reports it: its kind and its display text.
struct IoError {
  std::error_code code;
  std::string display;

  static IoError from_errno(int err);
  static IoError from_error_code(const std::error_code& ec);
  bool not_found() const;
  bool permission_denied() const;
};

class CommandError {
 public:
  enum class Variant { Msg, Coded, Io };

  static CommandError msg(std::string text);
  static CommandError coded(ErrorCode code, std::string message);
  // `Other` with a fixed code text such as "no_session".
  static CommandError other(const char* code_text, std::string message);
  static CommandError io(IoError err);
  // A command whose subsystem this build does not carry; on the wire a plain message.
  static CommandError not_available(std::string message);

  Variant variant() const { return variant_; }
  ErrorCode code() const { return code_; }
  // The wire code: "unknown" for Msg and Io.
  std::string_view wire_code() const;
  // The wire message.
  const std::string& message() const { return message_; }
  const IoError& io_error() const { return io_; }
  // Lets callers tell "not in this build" apart without matching words.
  bool is_not_available() const { return not_available_; }

  // Diagnostic rendering: Msg("…"), Coded { code: Cancelled, message: "…" }, Io(…).
  std::string debug() const;
  // "Msg", "Coded" or "Io": the short failure kind of diagnostics.
  std::string_view variant_name() const;

 private:
  Variant variant_ = Variant::Msg;
  ErrorCode code_ = ErrorCode::Unknown;
  const char* other_code_ = nullptr;
  std::string message_;
  IoError io_;
  bool not_available_ = false;
};

CommandError io_error_to_command_error(IoError err, std::string_view context);
CommandError db_error_to_command_error(std::string_view db_error_display);

// Fixed texts shared by many commands.
inline constexpr const char* kNoSessionMessage = "Keine Sitzung — bitte erneut anmelden.";
inline constexpr const char* kCancelledMessage = "Vorgang abgebrochen.";
CommandError no_session_error();
CommandError cancelled_error();

}  // namespace tw
