#include "app/setup.hpp"

#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "api_server/lifecycle.hpp"
#include "app/window_close.hpp"
#include "base/error.hpp"
#include "base/app_identity.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "db/account.hpp"
#include "db/data_dir.hpp"
#include "db/schema.hpp"
#include "db/settings.hpp"
#include "imports/normalize.hpp"
#include "ner/runners.hpp"
#include "ocr/cascade.hpp"
#include "platform/credential_store.hpp"
#include "platform/policies.hpp"
#include "shell/shell_files.hpp"

namespace tw {

namespace {

// Data directory, database file, connection settings, schema and migrations. Every
// failure here ends the start.
std::expected<db::Connection, std::string> open_main_database() {
  auto dir = db::data_dir();
  if (!dir) return std::unexpected(format("app_data_dir nicht auflösbar: {}", dir.error()));
  std::filesystem::path path = *dir / kDatabaseFileName;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(format("Datenverzeichnis nicht anlegbar: {}", IoError::from_error_code(ec).display));
  if (auto owned = db::own_data_dir(path.parent_path()); !owned) return std::unexpected(owned.error());
  auto conn = db::Connection::open(path.string());
  if (!conn) return std::unexpected(format("Datenbankfehler: {}", conn.error().message));
  if (auto r = conn->busy_timeout(5000); !r) return std::unexpected(format("Datenbankfehler: {}", r.error().message));
  // The cascading and nulling deletes depend on enforced foreign keys, which SQLite
  // leaves off by default.
  if (auto r = conn->exec("PRAGMA foreign_keys = ON;"); !r)
    return std::unexpected(format("Datenbankfehler: {}", r.error().message));
  if (auto r = db::apply_schema_and_migrations(*conn); !r) return std::unexpected(r.error());
  return std::move(*conn);
}

// The account remembered by the last set_current_user. An empty value, a missing row
// or a failed read all leave no account current.
void restore_current_account(AppContext& ctx, db::Connection& conn) {
  auto last = db::read_setting(conn, "last_user_id");
  if (!last || last->empty()) return;
  db::set_scope_user(ctx.scope, std::move(*last));
}

// Jobs that were parsing, detecting, redacting or saving when the program ended go
// back into the queue before the job worker first looks; the result is dropped.
void requeue_after_restart(AppContext& ctx) {
  if (!ctx.db) return;
  auto user = db::current_user_id(ctx.scope);
  if (!user) return;
  auto lock = ctx.db->lock();
  if (!lock) return;
  (void)db::requeue_interrupted_jobs(**lock, *user);
}

// A killed import leaves its temporary output in the import folder; nothing else ever
// removes it.
void sweep_import_folder() {
  auto dir = db::data_dir();
  if (!dir) return;
  if (const size_t n = imports::sweep_import_leftovers(imports::import_folder_of(*dir)); n > 0)
    log::info("[startup] {} unfertige Importdateien entfernt", n);
}

// One worker for the process, started after the interrupted jobs are queued again.
void start_job_worker(AppContext& ctx, BackgroundWork* background) {
  if (!background || background->job_worker || !ctx.db) return;
  static SilentNotifier silent;
  worker::WorkerPorts ports{*ctx.db, ctx.scope, ctx.job_cancels, ctx.events(), &ctx,
                            background->notifier ? *background->notifier : silent};
  try {
    background->job_worker = std::make_unique<worker::JobWorker>(ports);
  } catch (const std::exception& e) {
    // A thread that cannot be started leaves the queue unworked; the start goes on.
    log::warn("[startup] job worker not started: {}", e.what());
  }
}

// The ingest thread and the first watcher, beside the job worker; the tray's pause item
// holds the ingest. A failure to start leaves the folders unwatched; the start goes on.
void start_hotfolders(AppContext& ctx, BackgroundWork* background) {
  if (!background || background->hotfolders || !ctx.db) return;
  try {
    background->hotfolders = std::make_unique<hotfolder::HotfolderService>(
        hotfolder::IngestPorts{*ctx.db, ctx.scope, ctx.events(), &platform::hotfolder_paused()});
    ctx.hotfolders = background->hotfolders.get();
  } catch (const std::exception& e) {
    log::warn("[startup] hot folders not started: {}", e.what());
  }
}

// Without a session bus the credential store cannot be read at any start: the normal
// state of a server or a build machine, not news for standard error at every launch.
// That note goes to the debug log, once for the data folder; every other line of the
// key's start-up (a failed write, a degraded start) still goes to standard error.
api::LineSink startup_key_lines() {
  return [](std::string_view line) {
    static constexpr std::string_view kUnreadable = "[startup] api_server_key migration: keychain unreadable";
    if (!line.starts_with(kUnreadable)) {
      log::write_stderr(line);
      return;
    }
    auto path = debug_log_path();
    if (!path) return;
    std::ifstream in(*path, std::ios::binary);
    std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (logged.find(kUnreadable) == std::string::npos) append_debug_log(line);
  };
}

// The key moves out of the legacy settings row first; the interface starts only when
// enabled. A poisoned lock skips the step; nothing here ends the start.
void start_local_http_interface(AppContext& ctx) {
  if (!ctx.db) return;
  auto lock = ctx.db->lock();
  if (!lock) return;
  api::start_api_server_at_launch(**lock, platform::system_credential_store(), api::api_server_slot(), &ctx,
                                  startup_key_lines());
}

}  // namespace

std::expected<void, std::string> setup_backend(AppContext& ctx, BackgroundWork* background) {
  // Diagnostics: the logger is process-wide and configured from VX_LOG on first use.

  // Detection reaches the entity models through the runners registered here.
  ner::register_entity_runners();

  // Machine policies: read on first use; nothing here can fail.
  ctx.policies.manage(platform::read_group_policies);

  // Scanned pages are read by the OCR engines from here on; their models are looked up
  // at every parse, so installing them later needs no restart.
  ocr::register_ocr_backend();

  auto conn = open_main_database();
  if (!conn) return std::unexpected(conn.error());

  restore_current_account(ctx, *conn);

  if (!ctx.db) ctx.db = std::make_unique<SharedDb>(std::move(*conn));

  requeue_after_restart(ctx);
  sweep_import_folder();

  start_job_worker(ctx, background);
  start_hotfolders(ctx, background);
  start_local_http_interface(ctx);
  return {};
}

std::unique_ptr<Backend> Backend::start(EventSink& events, Options options) {
  // The engine builds and frees every page's text in thousands of small blocks; with the
  // allocator's default threshold the freed heap top went back to the system after each
  // page and was faulted in again for the next, a third of a parse's CPU time. What the
  // allocator keeps is bounded; large buffers still come from and return to the system.
  // Setting one threshold freezes the other at 128 KiB, where every page image, OCR
  // buffer and model tensor was mapped, faulted in page by page and unmapped again: it
  // goes to the allocator's largest value instead.
  static const bool allocator_tuned =
      mallopt(M_TRIM_THRESHOLD, 64 << 20) != 0 && mallopt(M_MMAP_THRESHOLD, 32 << 20) != 0;
  (void)allocator_tuned;
  auto backend = std::make_unique<Backend>(events);
  backend->ctx_.window_present = options.window_present;
  backend->notifier_ = std::move(options.notifier);
  backend->background_.notifier = backend->notifier_.get();
  if (auto r = setup_backend(backend->ctx_, options.job_worker ? &backend->background_ : nullptr); !r) {
    log::write_stderr(format("Failed to setup app: {}", r.error()));
    return nullptr;
  }
  return backend;
}

Backend::~Backend() {
  // Nothing new is taken in once the worker that would run it is gone.
  ctx_.hotfolders = nullptr;
  background_.hotfolders.reset();
  background_.job_worker.reset();
}

}  // namespace tw
