// Commands of the update family: check_for_updates and download_and_install_update, with
// the audit entries written for the current account and the "update-progress" events.
#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "db/account.hpp"
#include "db/audit.hpp"
#include "db/data_dir.hpp"
#include "db/steps.hpp"
#include "update/updater.hpp"

namespace tw {

namespace {

// Audit and event failures never change a command's answer.
class CommandUpdateReporter : public update::UpdateReporter {
 public:
  explicit CommandUpdateReporter(Call& call) : call_(call) {}

  // The row goes in through a connection lock of its own, so each event is stored on its own while
  // the update goes on.
  void audit(std::string_view action, const nlohmann::json& detail) override {
    // The scope's lock is released before the connection's is taken.
    auto user = db::current_user_id(call_.ctx().scope);
    // No account means no owner for the row and no database means no place for it; the event is
    // then dropped and the update carries on.
    if (!user || !call_.ctx().db) return;
    auto text = detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    (void)db::with_lock(call_.db(), [&](db::Connection& conn) {
      // With no document id the event joins the account's own chain, "user:<id>".
      return db::append_audit_event(conn, *user, std::nullopt, action, text);
    });
  }

  void progress(const nlohmann::json& payload) override {
    // An exception from serialising or emitting ends here instead of unwinding through the updater
    // that called this hook.
    try {
      call_.ctx().emit("update-progress", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (...) {
    }
  }

 private:
  // Held by reference, so the reporter must not outlive the call; both commands keep it on their
  // stack.
  Call& call_;
};

// Built afresh for each command. A data folder that cannot be resolved is passed on as an empty
// path, not reported as an error here.
update::UpdaterConfig config() {
  auto dir = db::data_dir();
  return update::shipped_updater_config(dir ? *dir : std::filesystem::path());
}

CommandReply check_for_updates(Call& call) {
  CommandUpdateReporter reporter(call);
  auto result = update::check_for_updates(config(), reporter);
  if (!result) return reply_error(CommandError::msg(result.error()));
  // ordered_json keeps the keys in the order written here, where plain json would sort them. On
  // output, invalid UTF-8 in the notes is replaced instead of throwing.
  nlohmann::ordered_json j = {{"available", result->available},
                              {"version", result->version},
                              {"currentVersion", result->current_version},
                              {"notes", result->notes}};
  return reply_json(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

CommandReply download_and_install_update(Call& call) {
  CommandUpdateReporter reporter(call);
  auto result = update::download_and_install_update(config(), reporter);
  if (!result) return reply_error(CommandError::msg(result.error()));
  return reply_null();
}

}  // namespace

void register_update_commands(CommandRegistry& r) {
  r.set("check_for_updates", RunsOn::Task, check_for_updates);
  r.set("download_and_install_update", RunsOn::Task, download_and_install_update);
}

}  // namespace tw
