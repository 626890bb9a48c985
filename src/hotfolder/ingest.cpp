/*
 * Moves files from the watched folders into the database once they have stopped changing. loop
 * repeats cycle until `stopping` is set; cycle merges the channel's arrivals into pending_, picks
 * the paths that have been quiet long enough, compares two size readings and calls take_in.
 * take_in reads and hashes the bytes, looks up the folder's settings and records the intake.
 * pending_ carries the state between cycles: a file still growing or open for writing stays there,
 * while one recorded or refused leaves it.
 */
#include "hotfolder/ingest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/file_io.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "db/account.hpp"
#include "db/documents.hpp"
#include "db/hotfolder_intake.hpp"
#include "db/sha256.hpp"
#include "hotfolder/config.hpp"
#include "imports/normalize.hpp"

namespace tw::hotfolder {

namespace fs = std::filesystem;

namespace {

// Sleeps in slices of at most 25 ms, so a stop is noticed quickly; a wait of 120 ms runs as
// roughly four full slices and a shorter rest.
void sleep_unless(const std::atomic<bool>& stopping, std::chrono::milliseconds total) {
  auto end = std::chrono::steady_clock::now() + total;
  while (!stopping.load() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(25), end - std::chrono::steady_clock::now()));
  }
}

std::optional<off_t> size_of(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_size;
}

IoError not_regular() {
  return IoError{std::make_error_code(std::errc::operation_not_permitted),
                 "keine reguläre Datei (Verknüpfung, Gerät oder FIFO) — übersprungen"};
}

IoError too_large() {
  return IoError{std::make_error_code(std::errc::file_too_large), "Datei größer als 1 GiB — übersprungen"};
}

}  // namespace

// A file held open by a writer comes back as an empty string with *busy set, the same value an
// empty file gives, so the caller must test `busy` before using the bytes.
std::expected<std::string, IoError> read_complete_file(const fs::path& path, bool* busy) {
  if (busy) *busy = false;
  // O_NOFOLLOW turns a link into ELOOP, and O_NONBLOCK lets the open of a FIFO without a writer
  // return at once instead of hanging the ingest thread; the fstat below then refuses it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0 && errno == ELOOP) return std::unexpected(not_regular());
  if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular());
  if (static_cast<uint64_t>(st.st_size) > imports::kMaxImportBytes) return std::unexpected(too_large());
  // A read lease is granted only while nobody has the file open for writing; a writer
  // that pauses between chunks keeps it open, so its half-written file waits. Where
  // leases are not available (other owner, some file systems) the quiet time and the
  // writer hints stand alone.
  bool leased = ::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0;
  if (!leased && (errno == EAGAIN || errno == EBUSY)) {
    if (busy) *busy = true;
    return std::string();
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  auto bytes = read_fd_bytes(fd.get(), imports::kMaxImportBytes, true);
  if (leased) (void)::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
  if (!bytes && bytes.error().code == std::errc::file_too_large) return std::unexpected(too_large());
  return bytes;
}

std::expected<Intake, CommandError> take_in(IngestPorts& ports, const fs::path& path) {
  auto user = db::current_user_id(ports.scope);
  if (!user) return std::unexpected(CommandError::msg("Kein Benutzer angemeldet"));

  bool busy = false;
  auto bytes = read_complete_file(path, &busy);
  if (busy) return Intake::Busy;
  if (!bytes) return std::unexpected(CommandError::msg(format("Datei lesen: {}", bytes.error().display)));

  db::HotfolderIntake in;
  in.user_id = *user;
  in.hash = db::sha256_hex(*bytes);
  bytes->clear();
  // clear() alone would keep the capacity, and from here on the hash is enough.
  bytes->shrink_to_fit();
  std::string name = path.filename().string();
  in.name = name.empty() || !text::is_valid_utf8(name) ? std::string("document.pdf") : name;
  in.original_path = text::lossy_utf8(path.string());

  // An unreadable list does not stop the intake: the file is then recorded for "review" without a
  // folder id.
  auto list = load_hotfolders(ports.db);
  in.modus = "review";
  if (list && path.has_parent_path()) {
    for (const auto& cfg : *list) {
      if (!same_folder(path.parent_path(), cfg.path)) continue;
      in.hotfolder_id = cfg.id;
      if (cfg.automatic()) in.modus = "auto";
      in.case_name = cfg.case_name;
      break;
    }
  }
  in.document_id = new_record_id();
  in.job_id = new_record_id();

  std::expected<db::IntakeOutcome, CommandError> outcome = std::unexpected(CommandError::msg(""));
  {
    auto lock = db::lock_for_background(ports.db);
    if (!lock) return std::unexpected(lock.error());
    outcome = db::record_hotfolder_intake(**lock, in);
  }
  if (!outcome) return std::unexpected(outcome.error());
  if (*outcome == db::IntakeOutcome::Duplicate) return Intake::Duplicate;
  // The intake is already recorded. An exception let out here would leave the path in pending_,
  // and the file would be read again.
  try {
    db::emit_document_changed(ports.events, in.document_id);
  } catch (...) {
  }
  return Intake::Created;
}

void Ingest::cycle(const std::atomic<bool>& stopping) {
  // While paused the channel is not drained; the arrivals wait there, and their quiet time starts
  // when they are received after the pause.
  if (ports_.paused && ports_.paused->load()) {
    sleep_unless(stopping, kPausedSleep);
    return;
  }
  const auto received = Clock::now();
  for (auto& a : channel_->drain()) {
    auto& entry = pending_[a.path];
    entry.last = received;
    if (a.hint == WriteHint::Writing) entry.writing = true;
    if (a.hint == WriteHint::Closed || a.hint == WriteHint::Seen) entry.writing = false;
  }

  const auto now = Clock::now();
  // Copies of the paths, since the loop below erases entries from pending_ while it runs.
  std::vector<fs::path> ready;
  for (const auto& [path, entry] : pending_) {
    if (!entry.writing && now - entry.last >= kQuiet) ready.push_back(path);
  }
  if (ready.empty()) {
    sleep_unless(stopping, kIdle);
    return;
  }

  // One size probe for the whole ready batch: a burst of thousands of files is judged
  // in one 120 ms wait instead of one wait per file.
  std::vector<std::optional<off_t>> first(ready.size());
  for (size_t i = 0; i < ready.size(); ++i) first[i] = size_of(ready[i]);
  sleep_unless(stopping, kSizeProbe);
  // A stop during the probe cuts the wait short, so no file is then judged by it; the paths stay
  // in pending_.
  for (size_t i = 0; i < ready.size() && !stopping.load(); ++i) {
    const auto& path = ready[i];
    auto second = size_of(path);
    if (!first[i] || !second) {
      pending_.erase(path);
      continue;
    }
    if (*first[i] != *second) {
      pending_[path].last = Clock::now();
      continue;
    }
    auto result = take_in(ports_, path);
    if (result && *result == Intake::Busy) {
      pending_[path].last = Clock::now();
      continue;
    }
    // Created, Duplicate and failure all end here; a failed file is tried again only after a new
    // arrival for its path.
    pending_.erase(path);
    if (!result) log::warn("[hotfolder] nicht übernommen: {}: {}", path.string(), result.error().message());
  }
  sleep_unless(stopping, kIdle);
}

void Ingest::loop(const std::atomic<bool>& stopping) {
  while (!stopping.load()) {
    try {
      cycle(stopping);
    } catch (...) {
      // A failure of one cycle (memory) must not end the ingest; the paths wait.
      sleep_unless(stopping, kIdle);
    }
  }
}

}  // namespace tw::hotfolder
