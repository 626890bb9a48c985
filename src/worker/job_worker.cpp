/*
 * Runs queued jobs one after another on a background thread. The loop calls run_next_job, which
 * claims a job, lets process_job parse, detect and perhaps export it, and then writes the final
 * stage, the document's status and the timings. Parsing and detection run between the locked
 * database sections, not inside them. Each job has a cancel flag shared with the registry, and the
 * destructor sets it to end a running job early. The final stage write answers whether it took
 * effect, and the document's status and the archiving of the source depend on that answer.
 */
#include "worker/job_worker.hpp"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <optional>
#include <vector>

#include "base/file_io.hpp"
#include "base/format.hpp"
#include "db/account.hpp"
#include "db/audit.hpp"
#include "db/detect_options.hpp"
#include "db/documents.hpp"
#include "db/jobs.hpp"
#include "db/ocr_settings.hpp"
#include "db/suggestions.hpp"
#include "detect/boxes.hpp"
#include "detect/pipeline.hpp"
#include "parse/parse_core.hpp"
#include "worker/auto_export.hpp"
#include "worker/file_moves.hpp"
#include "worker/locked.hpp"
#include "worker/review_gate.hpp"

namespace tw::worker {

namespace {

using Clock = std::chrono::steady_clock;

int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// `written` becomes true when the store accepted the stage; a database error and a refused write
// both give false. Without it the result is dropped and the job goes on.
void set_stage(WorkerPorts& ports, const std::string& job_id, std::string_view stage,
               const std::optional<std::string>& error = std::nullopt,
               const std::optional<std::string>& output = std::nullopt, bool* written = nullptr) {
  auto r = locked(ports, [&](db::Connection& conn) { return db::write_worker_stage(conn, job_id, stage, error, output); });
  if (written) *written = r && *r;
}

void set_document_status(WorkerPorts& ports, const std::string& user, const std::string& document,
                         std::string_view status, const std::optional<std::string>& error = std::nullopt) {
  auto changed = locked(ports, [&](db::Connection& conn) {
    return db::write_document_status(conn, user, document, status, error);
  });
  // The event goes out after the lock is released, and a throwing listener does not turn a stored
  // status into a failed job.
  if (changed && *changed) {
    try {
      db::emit_document_changed(ports.events, document);
    } catch (...) {
    }
  }
}

void audit(WorkerPorts& ports, const std::string& user, const std::string& document, std::string_view action,
           const std::string& detail) {
  (void)locked(ports, [&](db::Connection& conn) -> std::expected<int64_t, CommandError> {
    return db::append_audit_event(conn, user, document, action, detail);
  });
}

// The flag is shared, so it stays valid for the running job even after release_flag has erased the
// registry's entry.
void register_flag(WorkerPorts& ports, const std::string& job_id, std::shared_ptr<std::atomic<bool>> flag) {
  auto lock = ports.cancels.jobs.lock();
  if (!lock) return;
  (**lock)[job_id] = std::move(flag);
}

void release_flag(WorkerPorts& ports, const std::string& job_id) {
  auto lock = ports.cancels.jobs.lock();
  if (!lock) return;
  (*lock)->erase(job_id);
}

struct JobEnd {
  std::string stage;  // "review" or "exported"
  std::optional<std::string> output_path;
  db::JobTimings timings;
};

std::vector<db::SuggestionPersist> stored_rows(const std::vector<detect::Suggestion>& detected,
                                               const std::vector<detect::Suggestion>& regions) {
  std::vector<db::SuggestionPersist> rows;
  rows.reserve(detected.size() + regions.size());
  // Both lists end up in one set of rows: 3 findings and 2 regions give 5, findings first.
  for (const auto* list : {&detected, &regions}) {
    for (const auto& s : *list) {
      db::SuggestionPersist& p = rows.emplace_back();
      p.id = s.id;
      p.page = s.page_number;
      p.sensitivity_type = s.sensitivity_type;
      p.detected_text = s.detected_text;
      p.status = s.status;
      p.confidence = s.confidence;
      p.bbox_x = s.bbox_x;
      p.bbox_y = s.bbox_y;
      p.bbox_w = s.bbox_width;
      p.bbox_h = s.bbox_height;
      p.source = s.source;
    }
  }
  return rows;
}

// The steps of one job up to its final stage; an error is the job's failure.
std::expected<JobEnd, CommandError> process_job(WorkerPorts& ports, const db::ClaimedJob& job, const std::string& user,
                                                const std::shared_ptr<std::atomic<bool>>& cancel) {
  struct Lookups {
    db::JobDocument doc;
    detect::DetectOptions options;
  };
  // The document and the options of its folder are read under one lock, so they belong together.
  auto found = locked(ports, [&](db::Connection& conn) -> std::expected<Lookups, CommandError> {
    auto doc = db::job_document(conn, user, job.document_id);
    if (!doc) return std::unexpected(doc.error());
    auto options = db::detect_options_from_settings(conn, user, doc->folder_id);
    return Lookups{std::move(*doc), std::move(options)};
  });
  if (!found) return std::unexpected(found.error());
  OcrConfig ocr = load_ocr_settings(&ports.db);

  detect::DetectOptions options = std::move(found->options);
  bool user_patterns = false;
  if (job.automatic()) {
    // An export nobody looks at runs the strictest model routing.
    options.ner_variant = "secure";
    options.regex_only = false;
    // Noted here because the gate is not given the options, only this flag.
    user_patterns = !options.custom_patterns.empty();
  }

  const auto started = Clock::now();
  // The stage and the document's status change under one lock: a reset that comes right
  // after the claim either finds both written or neither, and keeps its document as it
  // left it.
  auto started_parsing = locked(ports, [&](db::Connection& conn) -> std::expected<bool, CommandError> {
    auto owned = db::write_worker_stage(conn, job.id, "parsing", std::nullopt, std::nullopt);
    // If the stage write is refused or fails, the document keeps its status.
    if (!owned || !*owned) return owned;
    return db::write_document_status(conn, user, job.document_id, "processing", std::nullopt);
  });
  if (started_parsing && *started_parsing) {
    try {
      db::emit_document_changed(ports.events, job.document_id);
    } catch (...) {
    }
  }
  emit_work_progress(ports.progress, "parse", std::nullopt, std::nullopt, "Wird verarbeitet …");

  const auto parse_start = Clock::now();
  // These bytes are kept until the export, which thus works on what was parsed even if the file
  // changes meanwhile.
  auto bytes = read_document_bytes(found->doc.original_path);
  if (!bytes) return std::unexpected(CommandError::msg(format("Datei lesen: {}", bytes.error().display)));
  auto parsed = parse_bytes_with_config(*bytes, ocr, cancel.get(), ports.progress, std::nullopt);
  if (!parsed) return std::unexpected(parsed.error());
  JobEnd end;
  end.timings.parse_ms = ms_since(parse_start);

  // The JSON text is made before the lock: long documents give long texts.
  std::string parse_json = parse_result_json(*parsed);
  if (auto cached = locked(ports, [&](db::Connection& conn) {
        return db::store_job_parse(conn, user, job.document_id, parse_json, parsed->page_count);
      });
      !cached)
    return std::unexpected(cached.error());
  // Assigning an empty string gives the long text's memory back before detection starts; clear()
  // would usually keep it.
  parse_json = std::string();
  // Regions stay apart from the text findings: they are stored together, but the gate gets only
  // their number.
  auto regions = detect::region_suggestions(parsed->pages);

  set_stage(ports, job.id, "detecting");
  emit_work_progress(ports.progress, "detect", std::nullopt, std::nullopt, "Personenbezogene Daten werden erkannt …");
  const auto detect_start = Clock::now();
  auto detected = detect::detect_document(*parsed, options, cancel.get(), ports.progress, ports.runners);
  if (!detected) return std::unexpected(detected.error());
  end.timings.detect_ms = ms_since(detect_start);

  auto rows = stored_rows(detected->suggestions, regions);
  if (auto rewritten = locked(ports, [&](db::Connection& conn) {
        return db::replace_suggestions(conn, job.document_id, rows, db::StoredDecision::Keep);
      });
      !rewritten)
    return std::unexpected(rewritten.error());

  {
    json::Writer w;  // keys in ascending byte order
    w.begin_object()
        .key("nerEngine")
        .string(detected->ner_engine_used)
        .key("source")
        .string(job.source)
        .key("total")
        .u64(detected->stats.total)
        .end_object();
    audit(ports, user, job.document_id, "detect", w.take());
  }

  // Review is the default. The stage becomes exported only for an automatic job that the gate lets
  // through and whose export answers a path; an export without a path thus ends in review, not as
  // a failed job.
  end.stage = "review";
  if (job.automatic()) {
    const auto gate_start = Clock::now();
    auto reason = review_reason(
        GateInput{*detected, *parsed, regions.size(), user_patterns});
    if (reason) {
      json::Writer w;
      w.begin_object().key("reason").string(*reason).end_object();
      audit(ports, user, job.document_id, "auto_review", w.take());
    } else {
      auto output = run_auto_export(ports, ExportJob{job, user, found->doc.original_path, *bytes, *detected, cancel});
      if (output) {
        end.stage = "exported";
        end.output_path = std::move(output);
      }
    }
    // Set for each automatic job that gets here, so it covers the gate alone when the job stops
    // for review.
    end.timings.redact_ms = ms_since(gate_start);
  }
  end.timings.total_ms = ms_since(started);
  return end;
}

bool is_cancelled(const CommandError& e) {
  return e.variant() == CommandError::Variant::Coded && e.code() == ErrorCode::Cancelled;
}

}  // namespace

bool run_next_job(WorkerPorts& ports, const std::atomic<bool>* stopping) {
  auto user = db::current_user_id(ports.scope);
  if (!user) return false;
  auto claimed = locked(ports, [&](db::Connection& conn) { return db::claim_next_job(conn, *user); });
  // A database error counts as nothing to claim; the loop pauses and asks again.
  if (!claimed || !*claimed) return false;
  const db::ClaimedJob job = std::move(**claimed);

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  register_flag(ports, job.id, cancel);
  // Order matters: the destructor sets stopping_ and then walks the registry, while this code
  // registers the flag and then reads stopping_. Whichever side comes first, one of the two sets
  // the flag.
  if (stopping && stopping->load()) cancel->store(true);

  std::expected<JobEnd, CommandError> outcome = std::unexpected(CommandError::msg(kPanicMessage));
  // An exception leaving the thread would end the whole program, so it becomes the job's failure.
  try {
    outcome = process_job(ports, job, *user, cancel);
  } catch (...) {
    outcome = std::unexpected(CommandError::msg(kPanicMessage));
  }

  if (outcome) {
    bool written = false;
    set_stage(ports, job.id, outcome->stage, std::nullopt, outcome->output_path, &written);
    // A job reset while it ran stays reset, and so does its document.
    if (written) set_document_status(ports, *user, job.document_id, outcome->stage);
    (void)locked(ports, [&](db::Connection& conn) -> std::expected<void, CommandError> {
      db::record_job_timings(conn, job.id, outcome->timings);
      return {};
    });
    // The source is moved only once the final stage is stored, so a job that was reset while it
    // ran still finds its file in place.
    if (written) (void)archive_hotfolder_source(ports, job, *user);
    emit_work_progress(ports.progress, "done", std::nullopt, std::nullopt, "Fertig");
    release_flag(ports, job.id);
    return true;
  }

  release_flag(ports, job.id);
  // Both conditions are needed: a cancel while the program keeps running is handled as a failure
  // below, and so is a real error that happens while the program stops.
  if (stopping && stopping->load() && is_cancelled(outcome.error())) {
    // The program is ending; the job runs again at the next start, uncounted.
    (void)locked(ports, [&](db::Connection& conn) -> std::expected<void, CommandError> {
      db::requeue_stopped_job(conn, job.id);
      return {};
    });
    return true;
  }
  const std::string text = outcome.error().message();
  bool written = false;
  set_stage(ports, job.id, "failed", text, std::nullopt, &written);
  // A job reset by the user is no failure to report.
  if (written) {
    set_document_status(ports, *user, job.document_id, "failed", text);
    ports.notifier.notify(kFailureTitle, text);
  }
  return true;
}

JobWorker::JobWorker(WorkerPorts ports) : ports_(ports) {
  // Unredacted copies of an export cut off by a crash or a kill go before any new work.
  sweep_stale_staging();
  // Started in the body, when the members that the thread uses are initialised.
  thread_ = std::thread([this] { loop(); });
  // The name shows in the system's thread lists and in crash reports.
  (void)::pthread_setname_np(thread_.native_handle(), kThreadName);
}

JobWorker::~JobWorker() {
  {
    // Changed under the mutex so that a waiter cannot test its condition, miss the change and then
    // sleep through the notification.
    std::lock_guard lock(mutex_);
    stopping_.store(true);
  }
  wake_.notify_all();
  // Only the worker registers flags, one job at a time: stopping it is setting them.
  if (auto lock = ports_.cancels.jobs.lock()) {
    for (auto& [id, flag] : **lock) flag->store(true);
  }
  // The thread uses ports_, mutex_ and wake_, so it must have ended before they are destroyed.
  if (thread_.joinable()) thread_.join();
}

void JobWorker::wait_until_idle() {
  std::unique_lock lock(mutex_);
  // Clearing idle_ discards the result of an earlier look and also ends the loop's pause, so that
  // the queue is looked at again without waiting out the 500 ms.
  idle_ = false;
  wake_.notify_all();
  wake_.wait(lock, [&] { return idle_ || stopping_.load(); });
}

void JobWorker::loop() {
  while (!stopping_.load()) {
    // The mutex is not held while a job runs, so the destructor can get in to stop it.
    bool ran = run_next_job(ports_, &stopping_);
    if (ran) continue;
    std::unique_lock lock(mutex_);
    idle_ = true;
    wake_.notify_all();
    // Queueing a job does not signal wake_, so the time limit is what makes the loop notice new
    // work.
    wake_.wait_for(lock, std::chrono::milliseconds(500), [&] { return stopping_.load() || !idle_; });
  }
}

}  // namespace tw::worker
