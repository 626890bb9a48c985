// The command surface: the fixed table of command names, argument decoding by key,
// window-thread and task execution, and the reply forms.
//
// A command answers one JSON value or one error. The error is the serialised
// `CommandError` ({"code","message"}) or, for argument and state errors and the few
// commands that say so, a plain JSON string.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/app_context.hpp"
#include "base/error.hpp"
#include "base/decode.hpp"
#include "base/json.hpp"

namespace tw {

// The wire form {"code","message"} of a command error.
std::string serialize_command_error(const CommandError& e);

enum class RunsOn { Window, Task };

struct CommandSpec {
  std::string_view name;
  RunsOn runs_on;
};

// The names of the 89 commands of the front end, sorted.
const std::vector<std::string_view>& command_table();

// The thread of each table name that no family registers in this build.
const std::vector<CommandSpec>& unbuilt_command_threads();

// An error reply, already in its JSON form (an object or a plain string).
struct ErrorReply {
  std::string json;
};

// Where a streamed reply's text goes, one piece after the other.
using ReplyPieces = std::function<void(std::string_view)>;

// A success value: JSON text, or a writer that produces the text in pieces. A reply of
// a hundred megabytes (a long document's parse result) then reaches an adapter that can
// send it on as it is written, without ever being held whole; an adapter that needs one
// string gathers the pieces.
class ReplyValue {
 public:
  using Writer = std::function<void(const ReplyPieces&)>;

  ReplyValue(std::string json_text) : text_(std::move(json_text)) {}
  static ReplyValue streamed(Writer write) {
    ReplyValue v{std::string()};
    v.writer_ = std::move(write);
    return v;
  }

  bool is_streamed() const { return static_cast<bool>(writer_); }
  // The whole text (a streamed value's pieces joined).
  std::string text() && {
    if (!writer_) return std::move(text_);
    std::string all;
    std::exchange(writer_, nullptr)([&all](std::string_view piece) { all.append(piece); });
    return all;
  }
  // Hands the text to `pieces` as it is produced (a plain value in one piece).
  void write(const ReplyPieces& pieces) && {
    if (writer_)
      std::exchange(writer_, nullptr)(pieces);
    else
      pieces(text_);
  }

 private:
  std::string text_;
  Writer writer_;
};

using CommandReply = std::expected<ReplyValue, ErrorReply>;

inline CommandReply reply_json(std::string json_text) { return ReplyValue(std::move(json_text)); }
inline CommandReply reply_streamed(ReplyValue::Writer write) { return ReplyValue::streamed(std::move(write)); }
inline CommandReply reply_value(const json::Value& v) { return ReplyValue(json::dump(v)); }
inline CommandReply reply_null() { return ReplyValue(std::string("null")); }
inline CommandReply reply_error(const CommandError& e) {
  return std::unexpected(ErrorReply{serialize_command_error(e)});
}
inline CommandReply reply_plain_error(std::string_view text) { return std::unexpected(ErrorReply{json::quote(text)}); }
// The JSON text of a reply, whether value or error.
inline std::string reply_text(CommandReply reply) {
  return reply ? std::move(*reply).text() : std::move(reply.error().json);
}

// Thrown by argument and state lookups; the dispatcher answers it as a plain string.
struct ArgumentError {
  std::string text;
};

class Call {
 public:
  Call(AppContext& ctx, std::string name, std::string args_json);

  AppContext& ctx() { return *ctx_; }
  const std::string& name() const { return name_; }
  const std::string& args_json() const { return args_json_; }

  // The raw body and headers of a byte-body call (save_binary_file).
  std::optional<std::string> raw_body;
  std::map<std::string, std::string> headers;

  // Decodes argument `key` as T. A missing key is absent for std::optional<T> and an
  // error otherwise; every failure reads "invalid args `key` for command `name`: …".
  template <class T>
  std::expected<T, std::string> try_arg(std::string_view key) const {
    auto span = find(key);
    if (!span) {
      if constexpr (is_optional<T>::value) {
        return T{};
      } else {
        return std::unexpected(format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                                      name_, name_, key));
      }
    }
    auto v = json::decode_value<T>(*span);
    if (!v) return std::unexpected(format("invalid args `{}` for command `{}`: {}", key, name_, v.error()));
    return std::move(*v);
  }

  // As try_arg, but a failure is thrown as ArgumentError for the dispatcher to answer.
  template <class T>
  T arg(std::string_view key) const {
    auto v = try_arg<T>(key);
    if (!v) throw ArgumentError{std::move(v.error())};
    return std::move(*v);
  }

  // The raw JSON text of argument `key`, if present.
  std::optional<std::string_view> find(std::string_view key) const;

  // The shared database connection; missing before start-up completed.
  SharedDb& db() const;

  // A key given twice at the top level of the arguments, if any.
  const std::optional<std::string>& duplicate_key() const { return duplicate_key_; }
  const std::optional<std::string>& args_error() const { return args_error_; }

 private:
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};

  AppContext* ctx_;
  std::string name_;
  std::string args_json_;
  std::vector<std::pair<std::string, std::pair<size_t, size_t>>> index_;
  std::optional<std::string> duplicate_key_;
  std::optional<std::string> args_error_;
};

using Handler = std::function<CommandReply(Call&)>;

// Name → thread and handler. Every name of the table starts with the "not available
// yet" handler (on its thread from `unbuilt_command_threads`); each command family
// replaces its own rows, declaring the thread beside the handler.
class CommandRegistry {
 public:
  CommandRegistry();
  // Replaces thread and handler of a table name; aborts on a name that is not in the table.
  void set(std::string_view name, RunsOn runs_on, Handler handler);
  const Handler* find(std::string_view name) const;
  // None for a name outside the table or one that has no thread yet.
  std::optional<RunsOn> runs_on(std::string_view name) const;
  // Aborts when a table name was left without a thread.
  void check_complete() const;

 private:
  struct Entry {
    std::optional<RunsOn> runs_on;
    Handler handler;
  };
  std::map<std::string, Entry, std::less<>> handlers_;
};

// The registry with every command family registered.
const CommandRegistry& default_registry();

using Resolver = std::function<void(CommandReply)>;

// Recognises `name` and runs its arm: window commands inside the call, task commands on
// the context's pool (the resolver is called later). Answers false for names outside
// the table; the caller then answers its own not-found error.
bool dispatch_command(AppContext& ctx, const CommandRegistry& registry, Call call, Resolver resolve);

// The shell's own answer to a name it does not know.
std::string command_not_found_text(std::string_view name);

}  // namespace tw
