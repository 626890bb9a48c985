/*
 * Keeps the job queue as rows whose stage column drives the work: a job enters as 'queued', a
 * claim moves it to 'parsing', later stage writes carry it on, and cancelling or requeueing
 * changes the same column. The stage guards sit in the WHERE clauses, so a row in the wrong stage
 * is left untouched rather than raising an error. Parse results are stored from here as well, and
 * the latest jobs are read back, sorted into three lists and written as JSON.
 */
#include "db/jobs.hpp"

#include <unistd.h>

#include <random>

#include "base/clock.hpp"
#include "db/parse_cache.hpp"
#include "db/row_reader.hpp"
#include "db/shared.hpp"
#include "db/steps.hpp"

namespace tw::db {

namespace {

// The SQL form of kRunningStages, brackets included, ready to follow IN. A new running stage has
// to be added here, in kRunningStages and in the list written out in insert_job; otherwise a job
// in that stage could be queued a second time.
constexpr std::string_view kRunningList = "('parsing','detecting','redacting','saving')";

}  // namespace

// The static is built once, at the first call, and C++ makes that thread-safe. From then on each
// claim of this process carries the same text.
const std::string& this_process_claim() {
  // Process id, start time and randomness: a later process that gets the same id
  // still makes a different mark.
  static const std::string mark = [] {
    std::random_device rd;
    return format("{}-{}-{}{}", static_cast<long long>(::getpid()), now_ms(), rd(), rd());
  }();
  return mark;
}

// One upsert serves new and repeated ids. On a clash the WHERE after DO UPDATE decides whether the
// old row is reset; when it says no, SQLite skips the row without an error, so success here
// doesn't prove that the job was queued. IS compares the accounts so that two NULLs match too,
// which = would not do. ?7 is bound once and fills both time stamps.
std::expected<void, CommandError> insert_job(Connection& conn, const JobInput& job, std::string_view user_id) {
  int64_t t = now_ms();
  // A re-run starts clean: new place in the queue, no old error, output or timings.
  return execute(conn,
                 "INSERT INTO jobs (id, document_id, source, hotfolder_id, modus, stage, user_id, created_at, "
                 "updated_at) VALUES (?1,?2,?3,?4,?5,'queued',?6,?7,?7) "
                 "ON CONFLICT(id) DO UPDATE SET document_id = excluded.document_id, source = excluded.source, "
                 "hotfolder_id = excluded.hotfolder_id, modus = excluded.modus, stage = 'queued', "
                 "output_path = NULL, error = NULL, claimed_by = NULL, parse_ms = NULL, detect_ms = NULL, redact_ms = NULL, "
                 "total_ms = NULL, interrupted_runs = 0, created_at = excluded.created_at, "
                 "updated_at = excluded.updated_at "
                 "WHERE jobs.user_id IS excluded.user_id AND jobs.stage NOT IN ('queued','parsing','detecting',"
                 "'redacting','saving')",
                 db_error, job.id, job.document_id, job.source, job.hotfolder_id, job.modus, user_id, t);
}

// The read and the update share one transaction, and a job is handed out only after its new stage
// is committed. The returned stage field still says 'queued', because the fields were read before
// the update.
std::expected<std::optional<ClaimedJob>, CommandError> claim_next_job(Connection& conn, std::string_view user_id) {
  auto tx = Transaction::begin(conn, Transaction::Kind::Immediate);
  if (!tx) return std::unexpected(db_error(tx.error()));
  auto st = prepare_bound(conn,
                          "SELECT id, document_id, source, hotfolder_id, modus, stage, output_path, error, created_at "
                          "FROM jobs WHERE user_id = ? AND stage = 'queued' ORDER BY created_at LIMIT 1",
                          user_id);
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  RowReader r(*st);
  ClaimedJob job;
  job.id = r.text("id");
  job.document_id = r.text("document_id");
  job.source = r.text("source");
  job.hotfolder_id = r.opt_text("hotfolder_id");
  job.modus = r.opt_text("modus");
  job.stage = r.text("stage");
  job.output_path = r.opt_text("output_path");
  job.error = r.opt_text("error");
  job.created_at = r.integer("created_at");
  // The fields above are read without single checks; RowReader is asked for its error once, before
  // the job is used. Leaving here changes nothing, so the row stays queued.
  if (r.error()) return std::nullopt;
  *st = Statement();
  // The SELECT statement was replaced by an empty one just above, so no half-read query is open
  // while the row is updated and the transaction commits.
  if (auto u = execute(conn, "UPDATE jobs SET stage = 'parsing', claimed_by = ?, updated_at = ? WHERE id = ?",
                       db_error, this_process_claim(), now_ms(), job.id);
      !u)
    return std::unexpected(u.error());
  if (auto c = tx->commit(); !c) return std::unexpected(db_error(c.error()));
  return job;
}

// COALESCE keeps the stored error and output path when the argument is empty, so a plain stage
// change can't clear them; insert_job does that on a re-run.
std::expected<bool, CommandError> write_worker_stage(Connection& conn, std::string_view job_id, std::string_view stage,
                                                     const std::optional<std::string>& error,
                                                     const std::optional<std::string>& output_path) {
  auto st = prepared(conn,
                     "UPDATE jobs SET stage = ?, error = COALESCE(?, error), output_path = COALESCE(?, output_path), "
                     "updated_at = ? WHERE id = ? AND stage <> 'cancelled'",
                     db_error, stage, error, output_path, now_ms(), job_id);
  if (!st) return std::unexpected(st.error());
  if (auto r = step_of(st->run(), db_error); !r) return std::unexpected(r.error());
  // The count belongs to the latest change on this connection, so it has to be read before another
  // statement writes. False means that the row is cancelled or no longer there.
  return conn.changes() > 0;
}

// Best effort: a failed write is dropped and the caller isn't told. The stage is neither checked
// nor changed, so a cancelled job can receive timings as well.
void record_job_timings(Connection& conn, std::string_view job_id, const JobTimings& timings) {
  (void)execute(conn,
                "UPDATE jobs SET parse_ms = ?, detect_ms = ?, redact_ms = ?, total_ms = ?, updated_at = ? WHERE id = ?",
                db_error, timings.parse_ms, timings.detect_ms, timings.redact_ms, timings.total_ms, now_ms(), job_id);
}

// created_at stays as it was, so the job returns to its old place in the order that claim_next_job
// follows, unlike a re-run through insert_job. The stage condition keeps a job that was cancelled
// or finished in the meantime from coming back.
void requeue_stopped_job(Connection& conn, std::string_view job_id) {
  (void)execute(conn,
                format("UPDATE jobs SET stage = 'queued', claimed_by = NULL, updated_at = ? WHERE id = ? AND stage IN {}", kRunningList),
                db_error, now_ms(), job_id);
}

std::expected<JobDocument, CommandError> job_document(Connection& conn, std::string_view user_id,
                                                      std::string_view document_id) {
  auto found = query_first(
      conn, "SELECT original_path, folder_id, original_hash FROM documents WHERE id = ? AND user_id = ?", db_error,
      [](Statement& st) -> DbResult<JobDocument> {
        RowReader r(st);
        JobDocument d{r.text("original_path"), r.opt_text("folder_id"), r.opt_text("original_hash")};
        if (r.error()) return std::unexpected(*r.error());
        return d;
      },
      document_id, user_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(db_error_to_command_error("Query returned no rows"));
  return std::move(**found);
}

std::expected<void, CommandError> store_job_parse(Connection& conn, std::string_view user_id,
                                                  std::string_view document_id, const std::string& parse_json,
                                                  uint32_t page_count) {
  // A query that fails here is treated like a document of another account: nothing is written and
  // the call still succeeds.
  auto owner = prepare_bound(conn, "SELECT 1 FROM documents WHERE id = ? AND user_id = ?", document_id, user_id);
  if (!owner) return {};
  auto owned = owner->step();
  if (!owned || !*owned) return {};
  *owner = Statement();
  int64_t t = now_ms();
  // The three statements stand or fall together, so the page count can't change for a parse text
  // that failed to store.
  return in_transaction(conn, Transaction::Kind::Immediate, db_error, [&]() -> Step<void> {
    if (auto r = execute(conn,
                         "INSERT INTO parse_cache (document_id, parse_json, created_at) VALUES (?,?,?) "
                         "ON CONFLICT(document_id) DO UPDATE SET parse_json = excluded.parse_json, "
                         "created_at = excluded.created_at",
                         db_error, document_id, parse_json, t);
        !r)
      return r;
    if (auto r = execute(conn, "UPDATE documents SET page_count = ?2, updated_at = ?3 WHERE id = ?1 AND user_id = ?4",
                         db_error, document_id, static_cast<int64_t>(page_count), t, user_id);
        !r)
      return r;
    // The row just written has the latest time stamp unless the clock went back, so the trim drops
    // older documents, not this one. Parsing a cached document again only renews its row, and the
    // number of rows doesn't grow.
    return execute(conn,
                   "DELETE FROM parse_cache WHERE document_id NOT IN "
                   "(SELECT document_id FROM parse_cache ORDER BY created_at DESC LIMIT ?1)",
                   db_error, static_cast<int64_t>(kParseCacheLimit));
  });
}

// The outer join keeps a job whose document row is gone; its document name is then empty.
std::expected<QueueStatus, CommandError> queue_status(Connection& conn, std::string_view user_id) {
  // Served by the index on (user_id, updated_at): the panel polls this every second or
  // so, and an account's history only grows.
  auto items = query_records(
      conn,
      "SELECT j.id, j.document_id, d.name, j.source, j.modus, j.stage, j.error, j.parse_ms, j.detect_ms, "
      "j.redact_ms, j.total_ms, j.created_at, j.updated_at FROM jobs j LEFT OUTER JOIN documents d "
      "ON d.id = j.document_id WHERE j.user_id = ?1 ORDER BY j.updated_at DESC LIMIT 80",
      db_error,
      [](Statement& st) -> DbResult<QueueItem> {
        RowReader r(st);
        QueueItem q;
        q.id = r.text("id");
        q.document_id = r.text("document_id");
        q.document_name = r.opt_text("name");
        q.source = r.text("source");
        q.modus = r.opt_text("modus");
        q.stage = r.text("stage");
        q.error = r.opt_text("error");
        q.parse_ms = r.opt_integer("parse_ms");
        q.detect_ms = r.opt_integer("detect_ms");
        q.redact_ms = r.opt_integer("redact_ms");
        q.total_ms = r.opt_integer("total_ms");
        q.created_at = r.integer("created_at");
        q.updated_at = r.integer("updated_at");
        if (r.error()) return std::unexpected(*r.error());
        return q;
      },
      user_id);
  if (!items) return std::unexpected(items.error());
  QueueStatus out;
  // Rows arrive with the latest change first and keep that order in each list. Whatever is neither
  // running nor queued goes to recent until it holds six: of nine such rows, the three that
  // changed longest ago are dropped.
  for (auto& q : *items) {
    bool running = false;
    for (auto s : kRunningStages) running = running || q.stage == s;
    if (running)
      out.active.push_back(std::move(q));
    else if (q.stage == "queued")
      out.queued.push_back(std::move(q));
    else if (out.recent.size() < 6)
      out.recent.push_back(std::move(q));
  }
  return out;
}

namespace {

void write_opt(json::Writer& w, const std::optional<std::string>& v) { w.opt_string(v); }
// An absent number is written as null rather than left out, so its key is still followed by a
// value.
void write_opt(json::Writer& w, const std::optional<int64_t>& v) {
  if (v)
    w.i64(*v);
  else
    w.null();
}

// For optional fields the key is written alone and write_opt supplies the value, so the two lines
// must stay together. An empty list still gives an empty array.
void write_queue_items(json::Writer& w, const std::vector<QueueItem>& items) {
  w.begin_array();
  for (const auto& q : items) {
    w.begin_object();
    w.key("id").string(q.id);
    w.key("documentId").string(q.document_id);
    w.key("documentName");
    write_opt(w, q.document_name);
    w.key("source").string(q.source);
    w.key("modus");
    write_opt(w, q.modus);
    w.key("stage").string(q.stage);
    w.key("error");
    write_opt(w, q.error);
    w.key("parseMs");
    write_opt(w, q.parse_ms);
    w.key("detectMs");
    write_opt(w, q.detect_ms);
    w.key("redactMs");
    write_opt(w, q.redact_ms);
    w.key("totalMs");
    write_opt(w, q.total_ms);
    w.key("createdAt").i64(q.created_at);
    w.key("updatedAt").i64(q.updated_at);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

void write_queue_status(json::Writer& w, const QueueStatus& status) {
  w.begin_object();
  w.key("active");
  write_queue_items(w, status.active);
  w.key("queued");
  write_queue_items(w, status.queued);
  w.key("recent");
  write_queue_items(w, status.recent);
  w.end_object();
}

// Only reads. It finds jobs in a running stage, while cancel_waiting_jobs deals with the queued
// ones; a claim moves a job from that set into this one.
std::expected<std::vector<std::string>, CommandError> running_jobs_of(Connection& conn, std::string_view id) {
  return query_records(
      conn, format("SELECT id FROM jobs WHERE (id = ?1 OR document_id = ?1) AND stage IN {}", kRunningList), db_error,
      [](Statement& st) -> DbResult<std::string> { return st.column_text(0); }, id);
}

// The stage is tested inside the update itself, so a job that has been claimed by then keeps its
// running stage.
void cancel_waiting_jobs(Connection& conn, std::string_view id) {
  (void)execute(conn,
                "UPDATE jobs SET stage = 'cancelled', updated_at = ?2 WHERE (id = ?1 OR document_id = ?1) AND "
                "stage = 'queued'",
                db_error, id, now_ms());
}

// Unlike cancel_waiting_jobs, this also marks running jobs. From then on write_worker_stage
// answers false for them and requeue_stopped_job passes them over, so a worker still busy can't
// undo the cancellation.
void cancel_document_jobs(Connection& conn, std::string_view user_id, std::string_view document_id) {
  (void)execute(conn,
                "UPDATE jobs SET stage = 'cancelled', updated_at = ?3 WHERE document_id = ?1 AND user_id = ?2 AND "
                "stage NOT IN ('done','cancelled')",
                db_error, document_id, user_id, now_ms());
}

}  // namespace tw::db
