// The job queue in the store: how a job enters it, how the worker claims and records
// it, how the queue panel sees it, and how cancellation and reset reach its rows.
//
// Every operation runs on the connection whose lock the caller holds.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "db/connection.hpp"

namespace tw::db {

// A job request, as the front end and the hot-folder ingest give it.
struct JobInput {
  std::string id;
  std::string document_id;
  std::string source;
  std::optional<std::string> hotfolder_id;
  std::optional<std::string> modus;
};

// Queues the job. A row with this id that has finished (review, exported, done),
// failed, was interrupted or cancelled is queued again from the start with the new
// request's fields; a waiting or running one stays as it is, so a double click
// never runs a document twice at once. Another account's row is never touched.
std::expected<void, CommandError> insert_job(Connection& conn, const JobInput& job, std::string_view user_id);

// The job the worker takes, read by column name.
struct ClaimedJob {
  std::string id;
  std::string document_id;
  std::string source;
  std::optional<std::string> hotfolder_id;
  std::optional<std::string> modus;
  std::string stage;
  std::optional<std::string> output_path;
  std::optional<std::string> error;
  int64_t created_at = 0;

  // Only the exact word "auto" asks for the automatic export.
  bool automatic() const { return modus && *modus == "auto"; }
};

// This process's mark on the jobs it claims, different in every process.
const std::string& this_process_claim();

// Moves the account's oldest waiting job to "parsing", marked as this process's, in one
// immediate transaction and answers it; none when nothing waits (a failing query counts
// as nothing waiting). The write lock is taken before the read, so two connections can
// never both see the same job waiting.
std::expected<std::optional<ClaimedJob>, CommandError> claim_next_job(Connection& conn, std::string_view user_id);

// The stages a job row can carry while the worker is at it.
inline constexpr std::string_view kRunningStages[] = {"parsing", "detecting", "redacting", "saving"};

// A stage change the worker makes while it owns the job. The final and failure
// stages are written only while the row is not "cancelled": a document reset in the
// middle of a run stays reset. Answers whether the row changed.
std::expected<bool, CommandError> write_worker_stage(Connection& conn, std::string_view job_id, std::string_view stage,
                                                     const std::optional<std::string>& error,
                                                     const std::optional<std::string>& output_path);

// Whole milliseconds of the phases of one job; redact_ms only for automatic jobs.
struct JobTimings {
  int64_t parse_ms = 0;
  int64_t detect_ms = 0;
  std::optional<int64_t> redact_ms;
  int64_t total_ms = 0;
};
void record_job_timings(Connection& conn, std::string_view job_id, const JobTimings& timings);

// Puts a job that the program's own shutdown stopped back into the queue, without
// counting it as an interruption.
void requeue_stopped_job(Connection& conn, std::string_view job_id);

// The file and the case of the account's document; "Datenbankfehler: …" when the
// document is missing or not the account's.
struct JobDocument {
  std::string original_path;
  std::optional<std::string> folder_id;
  std::optional<std::string> original_hash;  // as taken in; the archive step checks it
};
std::expected<JobDocument, CommandError> job_document(Connection& conn, std::string_view user_id,
                                                      std::string_view document_id);

// Caches the parse result's JSON text and the page count of the account's document,
// and trims the cache to its newest rows, in one transaction. A document that is not
// the account's is skipped without error.
std::expected<void, CommandError> store_job_parse(Connection& conn, std::string_view user_id,
                                                  std::string_view document_id, const std::string& parse_json,
                                                  uint32_t page_count);

// One job as the queue panel shows it.
struct QueueItem {
  std::string id;
  std::string document_id;
  std::optional<std::string> document_name;
  std::string source;
  std::optional<std::string> modus;
  std::string stage;
  std::optional<std::string> error;
  std::optional<int64_t> parse_ms;
  std::optional<int64_t> detect_ms;
  std::optional<int64_t> redact_ms;
  std::optional<int64_t> total_ms;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

struct QueueStatus {
  std::vector<QueueItem> active;
  std::vector<QueueItem> queued;
  std::vector<QueueItem> recent;
};

// The account's 80 most recently changed jobs, split by stage; at most 6 finished ones.
std::expected<QueueStatus, CommandError> queue_status(Connection& conn, std::string_view user_id);
void write_queue_status(json::Writer& w, const QueueStatus& status);

// The jobs a cancellation or reset of `id` reaches: the job with this id and every job
// of the document with this id (a hot-folder job has its own id). Answers the ids of
// those that are running, whose flags the caller sets.
std::expected<std::vector<std::string>, CommandError> running_jobs_of(Connection& conn, std::string_view id);

// Marks the waiting jobs that `cancel_job` reaches as cancelled.
void cancel_waiting_jobs(Connection& conn, std::string_view id);

// Marks every job of the account's document cancelled unless it is done or cancelled
// already; another account's jobs stay as they are.
void cancel_document_jobs(Connection& conn, std::string_view user_id, std::string_view document_id);

// Text of a job given up after it was cut off twice by the end of the program.
inline constexpr const char* kTwiceInterruptedMessage =
    "Verarbeitung zweimal unterbrochen (Programm beendet oder abgestürzt) — das Dokument wird nicht erneut "
    "automatisch verarbeitet. Bitte prüfen und neu starten.";

}  // namespace tw::db
