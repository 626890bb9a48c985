// The job queue: jobs per minute for 50 one-page jobs through the worker (claim,
// parse, cache, detect, suggestion rewrite, audit, stages and timings) next to bare
// parse + detect of the same files; and the latency of `queue_status` at 100, 10,000
// and 200,000 job rows of the account.
//
//   build/bench/bench_worker [--benchmark_filter=…]
//
// Jobs per minute are the "items_per_second" counters times 60.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/setup.hpp"
#include "commands/dispatcher.hpp"
#include "db/account.hpp"
#include "db/jobs.hpp"
#include "detect/boxes.hpp"
#include "detect/pipeline.hpp"
#include "parse/parse_core.hpp"
#include "tests/fixtures/parse/text_pdf.hpp"
#include "worker/job_worker.hpp"

namespace {

namespace fs = std::filesystem;
// Measures the job worker against bare parsing and detection of the same generated letters, and
// separately times one status command over growing job tables. The benchmarks that need a database
// each start a backend in a fresh temporary folder, so they share no rows. The worker run writes
// its PDFs once, queues new rows for each iteration while the clock is stopped, then calls the
// worker step until it reports no more work. The bare run keeps the PDFs in memory, so the gap
// between the two also holds file access and database work.
constexpr int kJobs = 50;

// The index becomes the house number, so the 50 letters differ in content and a stored result for
// one cannot stand in for another.
std::string letter_pdf(int i) {
  tw::fixture::PageSpec p;
  p.lines = {{72, 770, 12, "Herrn Max Muster, Musterweg " + std::to_string(i) + ", 12345 Berlin"},
             {72, 740, 12, "IBAN DE89 3704 0044 0532 0130 00, Tel. 030 1234567"},
             {72, 710, 12, "Sehr geehrter Herr Muster, anbei die Unterlagen zum Vorgang 4711/23."}};
  return tw::fixture::make_pdf({p});
}

// A started store in its own folder, removed at the end.
struct Store {
  Store() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array, not
    // a pointer to a literal.
    char tmpl[] = "/tmp/tw-worker-bench-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    ::setenv("VX_DATA_DIR", (dir / "data").c_str(), 1);
    // Comes after the environment variable is set, so that start-up already finds the temporary
    // folder named there.
    if (!tw::setup_backend(ctx)) std::abort();
    // The same "u" is the user_id in the rows inserted below; with another name the scope and
    // those rows would not match.
    tw::db::set_scope_user(ctx.scope, "u");
  }
  ~Store() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void exec(const std::string& sql) {
    // The temporary returned by lock() lives until the end of the full expression, so it is still
    // held while the statement runs. A failed statement aborts, as timings over a half-filled
    // database mean nothing.
    if (!(*ctx.db->lock())->exec(sql)) std::abort();
  }
  fs::path dir;
  tw::RecordingEventSink events;
  tw::SilentNotifier notes;
  tw::TaskPool pool{1};
  // Declared last because it is built from events and pool, which must exist before it and outlive
  // it.
  tw::AppContext ctx{events, pool};
};

void BM_WorkerJobs(benchmark::State& state) {
  Store store;
  for (int i = 0; i < kJobs; ++i) {
    auto path = store.dir / ("d" + std::to_string(i) + ".pdf");
    // The stream is a temporary, closed at the end of this statement, so each file is complete
    // before a job opens it.
    std::ofstream(path, std::ios::binary) << letter_pdf(i);
  }
  tw::worker::WorkerPorts ports{*store.ctx.db, store.ctx.scope, store.ctx.job_cancels, store.events, nullptr,
                                store.notes};
  for (auto _ : state) {
    state.PauseTiming();
    // Clears the previous pass, because the inserts below use the ids d0 to d49 again.
    store.exec("DELETE FROM documents");
    std::string rows;
    for (int i = 0; i < kJobs; ++i) {
      std::string id = "d" + std::to_string(i);
      // Document and job share an id, which also names the PDF: d7 points to d7.pdf. The loop
      // index as the job's created_at gives the queue distinct ages to order by.
      store.exec("INSERT INTO documents (id, original_path, name, created_at, updated_at, user_id) VALUES ('" + id +
                 "', '" + (store.dir / (id + ".pdf")).string() + "', '" + id + "', 1, 1, 'u');"
                 "INSERT INTO jobs (id, document_id, source, stage, user_id, created_at, updated_at) VALUES ('" +
                 id + "', '" + id + "', 'manual', 'queued', 'u', " + std::to_string(i) + ", 1)");
    }
    state.ResumeTiming();
    int ran = 0;
    while (tw::worker::run_next_job(ports)) ++ran;
    // The count guards the rate: a queue that stops early would otherwise look fast.
    if (ran != kJobs) state.SkipWithError("not every job ran");
  }
  // 50 jobs in 2 seconds come out as 25 items per second, or 1500 jobs per minute.
  state.SetItemsProcessed(state.iterations() * kJobs);
}
// Wall time, because work on other threads or waiting for the disk would not show in this thread's
// CPU time.
BENCHMARK(BM_WorkerJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareParseDetect(benchmark::State& state) {
  std::vector<std::string> files;
  // Built before the loop, so generating the PDFs is not part of the measured time.
  for (int i = 0; i < kJobs; ++i) files.push_back(letter_pdf(i));
  for (auto _ : state) {
    for (const auto& bytes : files) {
      auto parsed = tw::parse_bytes_with_config(bytes, tw::OcrConfig{}, nullptr, nullptr, std::nullopt);
      if (!parsed) state.SkipWithError("parse failed");
      auto regions = tw::detect::region_suggestions(parsed->pages);
      auto found = tw::detect::detect_document(*parsed, std::nullopt);
      // Keeps the compiler from dropping work whose result nobody reads.
      benchmark::DoNotOptimize(found);
      benchmark::DoNotOptimize(regions);
    }
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_BareParseDetect)->Unit(benchmark::kMillisecond)->UseRealTime();

// queue_status as the panel calls it, on an account with `range(0)` job rows (a tenth
// of them belong to a second account).
void BM_QueueStatus(benchmark::State& state) {
  Store store;
  const int64_t rows = state.range(0);
  store.exec("INSERT INTO documents (id, original_path, name, created_at, updated_at, user_id) VALUES "
             "('d', '/d.pdf', 'd', 1, 1, 'u')");
  store.exec("BEGIN");
  // Numbers rows from 0 to rows - 1. Multiples of 50 are also multiples of 10, so the queued rows
  // all belong to 'v': with 100 rows, jobs 0 and 50 are queued, 'v' owns 10 rows and 'u' owns 90,
  // all in review.
  store.exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(rows) +
      ") INSERT INTO jobs (id, document_id, source, stage, user_id, created_at, updated_at) SELECT 'j' || i, 'd', "
      "'manual', CASE WHEN i % 50 = 0 THEN 'queued' ELSE 'review' END, CASE WHEN i % 10 = 0 THEN 'v' ELSE 'u' END, "
      "i, i FROM n");
  store.exec("COMMIT");
  // Gives the query planner statistics that match the table just filled.
  store.exec("ANALYZE");
  tw::CommandRegistry const& registry = tw::default_registry();
  for (auto _ : state) {
    std::string answer;
    // The callback writes into a local of this iteration, and the length check right after expects
    // the reply to have arrived by the time dispatch returns.
    tw::dispatch_command(store.ctx, registry, tw::Call(store.ctx, "queue_status", "{}"),
                         [&](tw::CommandReply r) { answer = reply_text(std::move(r)); });
    // Also catches a callback that was never called, since answer then stays empty.
    if (answer.size() < 20) state.SkipWithError("no answer");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_QueueStatus)->Arg(100)->Arg(10'000)->Arg(200'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
