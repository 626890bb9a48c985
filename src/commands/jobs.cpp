// Commands of the job queue: queueing a document, the queue panel's view, and stopping
// work (interactive work, one job, or everything of a document).
#include "db/jobs.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "commands/replies.hpp"
#include "db/account.hpp"
#include "db/documents.hpp"

namespace tw {

namespace json {
template <>
struct Decode<db::JobInput> {
  static void read(Reader& r, db::JobInput& v) {
    using J = db::JobInput;
    static constexpr Field<J> kFields[] = {
        field<&J::id>("id"),
        field<&J::document_id>("documentId"),
        field<&J::source>("source"),
        field<&J::hotfolder_id>("hotfolderId", Presence::Optional),
        field<&J::modus>("modus", Presence::Optional),
    };
    read_struct(r, v, "JobInput", kFields);
  }
};
}  // namespace json

namespace {

using namespace commands;

CommandReply enqueue_job(Call& call) {
  auto job = call.arg<db::JobInput>("job");
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  return reply_done(
      db::with_lock(call.db(), [&](db::Connection& conn) { return db::insert_job(conn, job, *user); }));
}

CommandReply queue_status(Call& call) {
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  auto status = db::with_lock(call.db(), [&](db::Connection& conn) { return db::queue_status(conn, *user); });
  if (!status) return reply_error(status.error());
  return reply_record(*status, db::write_queue_status);
}

CommandReply cancel_work(Call& call) {
  call.ctx().cancel.flag->store(true);
  return reply_null();
}

// Sets the flags of the running jobs `id` reaches; the registry lock and the
// connection lock are taken one after the other, never together.
void signal_running_jobs(AppContext& ctx, std::string_view id) {
  std::vector<std::string> running;
  if (auto lock = ctx.db->lock()) {
    if (auto found = db::running_jobs_of(**lock, id)) running = std::move(*found);
  }
  std::vector<std::string> wanted = running;
  if (std::find(wanted.begin(), wanted.end(), id) == wanted.end()) wanted.emplace_back(id);
  // The worker enters a job's flag just after its claim commits; a job the store
  // already shows as running may lack its flag for that moment, so it is looked up
  // a few times before the request is given up.
  for (int attempt = 0; attempt < 20 && !wanted.empty(); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<std::shared_ptr<std::atomic<bool>>> flags;
    if (auto lock = ctx.job_cancels.jobs.lock()) {
      std::erase_if(wanted, [&](const std::string& job_id) {
        auto it = (*lock)->find(job_id);
        if (it == (*lock)->end()) return false;
        flags.push_back(it->second);
        return true;
      });
    }
    for (auto& flag : flags) flag->store(true);
    std::erase_if(wanted, [&](const std::string& job_id) {
      return std::find(running.begin(), running.end(), job_id) == running.end();
    });
  }
}

CommandReply cancel_job(Call& call) {
  auto job_id = call.arg<std::string>("jobId");
  (void)call.db();
  signal_running_jobs(call.ctx(), job_id);
  if (auto lock = call.ctx().db->lock()) db::cancel_waiting_jobs(**lock, job_id);
  return reply_null();
}

CommandReply reset_document(Call& call) {
  auto doc_id = call.arg<std::string>("docId");
  (void)call.db();
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  signal_running_jobs(call.ctx(), doc_id);
  bool changed = false;
  {
    auto lock = call.ctx().db->lock();
    if (!lock) return reply_json("false");
    db::cancel_document_jobs(**lock, *user, doc_id);
    auto status = db::write_document_status(**lock, *user, doc_id, "uploaded", std::nullopt);
    changed = status && *status;
  }
  if (!changed) return reply_json("false");
  try {
    db::emit_document_changed(call.ctx().events(), doc_id);
  } catch (...) {
  }
  return reply_json("true");
}

}  // namespace

void register_jobs_commands(CommandRegistry& r) {
  r.set("enqueue_job", RunsOn::Window, enqueue_job);
  r.set("queue_status", RunsOn::Window, queue_status);
  r.set("cancel_work", RunsOn::Window, cancel_work);
  r.set("cancel_job", RunsOn::Window, cancel_job);
  r.set("reset_document", RunsOn::Window, reset_document);
}

}  // namespace tw
