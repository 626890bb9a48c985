/*
 * Turns a command name and its JSON arguments into one handler run and one reply. A Call indexes
 * its top-level argument values when it is built and keeps any parse error for later. The registry
 * starts with a placeholder for each table name, and the families then overwrite their rows.
 * Dispatching looks the name up, picks the thread and runs the handler through run_arm, which
 * turns stored argument errors and thrown exceptions into error replies. The registry has to
 * outlive its queued tasks, since they hold a pointer into it.
 */
#include "commands/dispatcher.hpp"

#include <malloc.h>

#include <cstdlib>
#include <exception>

#include "base/log.hpp"
#include "commands/families.hpp"

namespace tw {

Call::Call(AppContext& ctx, std::string name, std::string args_json)
    : ctx_(&ctx), name_(std::move(name)), args_json_(std::move(args_json)) {
  if (args_json_.empty()) args_json_ = "{}";
  try {
    json::Reader r(args_json_, json::Mode::Text);
    if (r.peek() != json::Kind::Object) {
      // The value is still read to its end, so malformed text is reported as an error here too,
      // while a well-formed array or number just leaves the index empty. Required arguments then
      // fail as missing and optional ones come out absent.
      r.skip_value();
      r.finish();
      return;  // not an object: every lookup misses
    }
    r.begin_object("a map");
    std::string key;
    while (r.next_key(key)) {
      r.peek();
      size_t start = r.offset();
      r.skip_value();
      size_t end = r.offset();
      // Keeps the first repeated key: {"a":1,"b":2,"a":3} sets it to "a". Both spans stay in the
      // index, but run_arm refuses the call before a handler could look either up.
      for (const auto& [k, span] : index_) {
        if (k == key && !duplicate_key_) duplicate_key_ = key;
      }
      // Offsets are stored instead of string views because a Call is moved into the pool task, and
      // moving a short string can relocate its characters. For {"id":"x"} the span is offset 6,
      // length 3: the raw value with its quotes.
      index_.emplace_back(key, std::make_pair(start, end - start));
    }
    r.finish();
  } catch (const json::DecodeError& e) {
    args_error_ = e.what();
    // Spans collected before the error are dropped, so a half-read object offers no arguments.
    index_.clear();
  }
}

std::optional<std::string_view> Call::find(std::string_view key) const {
  for (const auto& [k, span] : index_) {
    if (k == key) return std::string_view(args_json_).substr(span.first, span.second);
  }
  return std::nullopt;
}

// Throws instead of returning an error, so handlers can use the reference directly; run_arm
// answers the throw as a plain string.
SharedDb& Call::db() const {
  if (!ctx_->db)
    throw ArgumentError{format(
        "state not managed for field `db` on command `{}`. You must call `.manage()` before using this command",
        name_)};
  return *ctx_->db;
}

std::string serialize_command_error(const CommandError& e) {
  json::Writer w;
  w.begin_object().key("code").string(e.wire_code()).key("message").string(e.message()).end_object();
  return w.take();
}

namespace {

CommandReply not_available(Call& call) {
  return reply_error(CommandError::not_available(
      format("Die Funktion „{}“ ist in dieser Version noch nicht verfügbar.", call.name())));
}

// Parse errors are tested before duplicates, as a text that broke off may have recorded a repeated
// key as well. ArgumentError does not derive from std::exception and therefore needs its own
// catch; its text goes out as it is, whereas other exceptions are logged and answered as a coded
// error.
CommandReply run_arm(const Handler& handler, Call& call) {
  if (call.args_error())
    return reply_plain_error(format("invalid args for command `{}`: {}", call.name(), *call.args_error()));
  if (call.duplicate_key())
    return reply_plain_error(format("invalid args `{}` for command `{}`: duplicate field `{}`", *call.duplicate_key(),
                                    call.name(), *call.duplicate_key()));
  try {
    return handler(call);
  } catch (const ArgumentError& e) {
    return reply_plain_error(e.text);
  } catch (const std::exception& e) {
    log::error("[dispatch] {} ended abnormally: {}", call.name(), e.what());
    return reply_error(CommandError::msg(format("{} join: {}", call.name(), e.what())));
  }
}

}  // namespace

CommandRegistry::CommandRegistry() {
  // The thread stays empty at first, so check_complete can tell a row that nobody assigned from
  // one that is merely unbuilt.
  for (std::string_view name : command_table()) handlers_.emplace(std::string(name), Entry{std::nullopt, not_available});
  for (const auto& spec : unbuilt_command_threads()) {
    if (auto it = handlers_.find(spec.name); it != handlers_.end()) it->second.runs_on = spec.runs_on;
  }
}

void CommandRegistry::set(std::string_view name, RunsOn runs_on, Handler handler) {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    log::error("[dispatch] command {} is not in the command table", name);
    std::abort();
  }
  it->second = Entry{runs_on, std::move(handler)};
}

void CommandRegistry::check_complete() const {
  for (const auto& [name, entry] : handlers_) {
    if (!entry.runs_on) {
      log::error("[dispatch] command {} has no thread: register it or list it among the unbuilt ones", name);
      std::abort();
    }
  }
}

const Handler* CommandRegistry::find(std::string_view name) const {
  // Both bounds are inclusive: "detect" with 6 characters just passes. A table name outside 6 to
  // 31 could be registered but would be reported as not found, so a new name must fit or the
  // bounds must move.
  if (name.size() < 6 || name.size() > 31) return nullptr;
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second.handler;
}

std::optional<RunsOn> CommandRegistry::runs_on(std::string_view name) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return std::nullopt;
  return it->second.runs_on;
}

const CommandRegistry& default_registry() {
  // Built once on first use; C++ makes other threads wait for that initialisation. A row without a
  // thread therefore aborts the process at the first call.
  static const CommandRegistry registry = [] {
    CommandRegistry r;
    register_all_command_families(r);
    r.check_complete();
    return r;
  }();
  return registry;
}

std::string command_not_found_text(std::string_view name) { return format("command {} not found", name); }

bool dispatch_command(AppContext& ctx, const CommandRegistry& registry, Call call, Resolver resolve) {
  const Handler* handler = registry.find(call.name());
  if (!handler) return false;
  // For a window command the resolver has already run when this returns true.
  if (registry.runs_on(call.name()) == RunsOn::Window) {
    resolve(run_arm(*handler, call));
    return true;
  }
  // The handler is captured as a pointer into the registry's map, whose nodes do not move. The
  // lambda is mutable because run_arm takes the Call by non-const reference.
  ctx.pool().submit([handler, call = std::move(call), resolve = std::move(resolve)]() mutable {
    resolve(run_arm(*handler, call));
    // Each pool thread allocates from an arena of its own, and an arena keeps what a task
    // freed: after a parse, a detection and a redaction on three threads the process held
    // the sum of their peaks. Handing the free pages back makes it the largest one.
    malloc_trim(0);
  });
  return true;
}

}  // namespace tw
