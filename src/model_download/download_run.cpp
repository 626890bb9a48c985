/*
 * Carries a model download from the signed manifest to the installed files. The files are handled
 * one after another: each is found intact, completed from its partial file or streamed, and a
 * download that passes its check is only staged. When no file has failed, the staged files are
 * swapped into place and the manifest pair is stored, and a failure in either step undoes the
 * swaps made so far. An atomic flag admits one run at a time in the process, and progress goes out
 * through a callback whose exceptions are swallowed.
 */
#include "model_download/download_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/file_io.hpp"
#include "base/format.hpp"
#include "db/account.hpp"
#include "db/audit.hpp"
#include "model_download/fetch.hpp"
#include "model_download/install.hpp"
#include "models/generation.hpp"
#include "models/paths.hpp"
#include "platform/environment.hpp"

namespace tw::models {

namespace fs = std::filesystem;

namespace {

constexpr long kPieceBytes = 262'144;

// One run at a time: two runs would write the same partial and model files.
std::atomic<bool> g_run_active{false};

// Claims the run flag for the life of the object. The exchange returns the previous value, so of
// two threads racing here just one sees false and holds the slot; the other leaves the flag alone
// when it is destroyed.
class RunSlot {
 public:
  RunSlot() : held_(!g_run_active.exchange(true)) {}
  ~RunSlot() {
    if (held_) g_run_active.store(false);
  }
  // A copy of a holding slot would clear the flag at its own destruction, while the run still goes
  // on.
  RunSlot(const RunSlot&) = delete;
  RunSlot& operator=(const RunSlot&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// Compares b with the room left above a, so the test itself cannot overflow: for an a of the
// maximum minus 5, a b of 4 gives the exact sum and a b of 6 gives the maximum.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

// With the replace handler, invalid UTF-8 in a string becomes the replacement character; the
// default strict handler would throw.
std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CommandError io_error(int err, const std::string& context) {
  return io_error_to_command_error(IoError::from_errno(err), context);
}

// A verified download waiting beside its destination for the run's installation.
struct Staged {
  fs::path partial;
  fs::path destination;
  std::string relative;
  // Set once the swap has succeeded, so that an undo touches just the files this run has replaced.
  bool swapped = false;
};

// `line` holds the report text or the fault. `staged` is set just for a download that still has to
// be installed, so an intact installed file has a line without a staged entry.
struct FileOutcome {
  std::expected<std::string, CommandError> line;
  std::optional<Staged> staged;
};

// The state of one run: the manifest, the server root, the client options and the counters behind
// the progress messages. It keeps references to the manifest and the callback, so both must
// outlive it. Nothing here locks; files go through process one at a time.
class Run {
 public:
  Run(const FetchedManifest& fetched, std::string root, const DownloadProgressFn& progress)
      : fetched_(fetched), root_(std::move(root)), progress_(progress), client_(download_client()) {
    client_.buffer_size = kPieceBytes;
  }

  // An empty callback is allowed, and an exception from a callback ends here: emit is also called
  // from inside the HTTP sink, where a display fault must not decide whether a file arrives.
  void emit(std::string_view phase, std::optional<std::string> file, uint64_t completed) const {
    if (!progress_) return;
    try {
      progress_(ModelDownloadProgress{std::string(phase), std::move(file), completed, total_files_, downloaded_,
                                      total_bytes_});
    } catch (...) {
    }
  }

  void set_totals(uint64_t files, uint64_t bytes) {
    total_files_ = files;
    total_bytes_ = bytes;
  }

  // After the path checks, takes the cheapest way that fits: refuse a file without a signed hash,
  // keep an intact installed file, verify a complete partial file, or fetch. An expected size of
  // 0, which also stands for a size the manifest lacks, switches off both shortcuts and the length
  // test, so such a file goes to fetch_file with whatever its partial file holds.
  FileOutcome process(const std::string& rel) {
    const ModelManifest& m = fetched_.manifest;
    const std::string url = format("{}/{}/{}", root_, m.manifest_version, rel);
    auto dir = models_dir();
    if (!dir) return fail(CommandError::msg("Models-Verzeichnis nicht verfügbar (APPDATA?)"));
    // Must come before the join with the models folder: an absolute right-hand side would replace
    // the folder altogether, and ".." parts would climb out of it.
    if (!is_model_relative_path(rel)) return fail(CommandError::msg(format("ungültiger Modellpfad: {}", rel)));
    const fs::path dest = *dir / rel;
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) {
      return fail(io_error_to_command_error(IoError::from_error_code(ec),
                                            format("Ordner anlegen ({})", dest.parent_path().string())));
    }
    const fs::path part = partial_file_path(dest);
    std::optional<std::string> expected_sha;
    if (auto it = m.sha256_by_path.find(rel); it != m.sha256_by_path.end()) expected_sha = it->second;
    uint64_t expected_size = 0;
    if (auto it = m.size_by_path.find(rel); it != m.size_by_path.end()) expected_size = it->second;

    // A file the signed manifest does not list is never requested.
    if (!expected_sha) {
      // Called for its error text. check_partial_file must refuse when the expected hash is
      // absent, since error() is read without a test; the empty digest and the zero sizes carry no
      // meaning.
      auto refused = check_partial_file("", 0, std::nullopt, 0, part, rel);
      return fail(refused.error());
    }

    // Installed and intact: no request.
    if (expected_size != 0) {
      struct stat st{};
      // The size costs one stat call and the hash reads the whole file, so the hash runs just when
      // the sizes agree. A file with the wrong size or hash falls through to the download.
      if (::stat(dest.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == expected_size) {
        UniqueFd fd(::open(dest.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) return fail(io_error(errno, format("Datei öffnen {}", rel)));
        Sha256 sha;
        if (auto n = sha256_of_reader(fd.get(), sha); !n)
          return fail(io_error_to_command_error(n.error(), format("Datei hashen {}", rel)));
        if (sha.hex_digest() == *expected_sha) return {format("{}: bereits aktuell (SHA ok)", rel), std::nullopt};
      }
    }

    // Stays 0 without a partial file, and fetch_file then sends no Range header. With a signed
    // size of 1000, a partial file of 1200 bytes is deleted and fetched anew, one of 1000 is just
    // hashed, and one of 400 is resumed at byte 400.
    uint64_t have = 0;
    if (struct stat st{}; ::stat(part.c_str(), &st) == 0) have = static_cast<uint64_t>(st.st_size);
    // Longer than the file can be: whatever it holds is wrong; start again from 0
    // rather than asking for a range the server cannot serve.
    if (expected_size != 0 && have > expected_size) {
      std::error_code ignored;
      fs::remove(part, ignored);
      have = 0;
    }

    // A complete partial file (a verified download of an earlier run that was not
    // installed, or an interrupted one that got all its bytes): no request.
    if (expected_size != 0 && have == expected_size) {
      UniqueFd fd(::open(part.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.get() < 0) return fail(io_error(errno, format("part-Datei öffnen {}", rel)));
      Sha256 sha;
      auto n = sha256_of_reader(fd.get(), sha);
      if (!n) return fail(io_error_to_command_error(n.error(), format("part-Datei hashen {}", rel)));
      // The right length proves nothing about the content, so this file passes the same check as a
      // fresh download.
      return stage(sha.hex_digest(), *n, expected_sha, expected_size, part, dest, rel);
    }
    return fetch_file(url, rel, part, dest, have, expected_sha, expected_size);
  }

 private:
  static FileOutcome fail(CommandError e) { return {std::unexpected(std::move(e)), std::nullopt}; }

  // The one way to a staged result, for a partial file found complete as well as for one just
  // streamed. The report line is built before the installation, so the worker must hold it back
  // when the run fails.
  static FileOutcome stage(const std::string& digest, uint64_t size, const std::optional<std::string>& expected_sha,
                           uint64_t expected_size, const fs::path& part, const fs::path& dest, const std::string& rel) {
    if (auto ok = check_partial_file(digest, size, expected_sha, expected_size, part, rel); !ok) return fail(ok.error());
    return {installed_line(rel, size, digest), Staged{part, dest, rel}};
  }

  // Streams the file into its partial file, resuming from `have` bytes; a request cut
  // by the time-out while bytes were still arriving is resumed at once.
  FileOutcome fetch_file(const std::string& url, const std::string& rel, const fs::path& part, const fs::path& dest,
                         uint64_t have, const std::optional<std::string>& expected_sha, uint64_t expected_size) {
    // Once hashed_existing is set, `sha` and `written` describe the same bytes, the partial file
    // from its start. They live outside the loop so that a resumed request carries on from them
    // without reading the file again.
    Sha256 sha;
    uint64_t written = have;
    bool hashed_existing = false;  // `sha` already covers the partial file's bytes
    std::optional<UniqueFd> out;
    std::optional<CommandError> failure;
    bool oversized = false;
    for (;;) {
      const uint64_t from = written;
      // A fresh copy for each request, so the Range header of one does not pile up on the next.
      net::HttpOptions o = client_;
      // Offsets count from 0, so with 400 bytes present the range "400-" asks for the 401st byte
      // and all that follow.
      if (from > 0) o.headers.push_back(format("Range: bytes={}-", from));
      bool opened = false;
      // Prepares the partial file for the answer before any byte is written. A 206 to a ranged
      // request continues the file. Any other status that gets here is taken as a body from byte
      // 0, also when a range was asked for, so the file and the hash start afresh.
      auto open_for = [&](long status) -> bool {
        opened = true;
        if (from > 0 && status == 206) {
          // The hash must cover the whole file, so bytes left by an earlier run are read back
          // before new ones are added; otherwise the digest would describe just the tail.
          if (!hashed_existing) {
            UniqueFd in(::open(part.c_str(), O_RDONLY | O_CLOEXEC));
            if (in.get() < 0) {
              failure = io_error(errno, format("part-Datei öffnen {}", rel));
              return false;
            }
            Sha256 fresh;
            auto n = sha256_of_reader(in.get(), fresh);
            if (!n) {
              failure = io_error_to_command_error(n.error(), format("part-Datei hashen {}", rel));
              return false;
            }
            sha = std::move(fresh);
            // The count of bytes hashed replaces the size from stat, so that size and digest speak
            // of the same data.
            written = *n;
            hashed_existing = true;
          }
          if (!out) {
            // No O_CREAT: a partial file that has vanished is an error, not a new file that holds
            // just the tail.
            out.emplace(::open(part.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
            if (out->get() < 0) {
              failure = io_error(errno, format("part-Datei fortsetzen {}", rel));
              return false;
            }
          }
          return true;
        }
        out.reset();
        // O_TRUNC drops an earlier beginning, which would otherwise stand under a body that starts
        // at byte 0.
        out.emplace(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (out->get() < 0) {
          failure = io_error(errno, format("Zwischendatei anlegen {}", rel));
          return false;
        }
        sha = Sha256();
        written = 0;
        // An empty file counts as hashed, so a resume after a time-out goes on with this hash
        // state.
        hashed_existing = true;
        return true;
      };
      o.on_start = open_for;
      o.sink = [&](std::string_view piece) -> bool {
        // Measured before the piece is written: with 900 of 1000 bytes present, a piece of 200 is
        // refused as 1100 and does not reach the file. An expected size of 0 turns this limit off.
        if (expected_size != 0 && saturating_add(written, piece.size()) > expected_size) {
          // Larger than the signed size: stop reading at once, whatever the server
          // would still send.
          oversized = true;
          failure = CommandError::msg(format("Größenprüfung fehlgeschlagen für {}: {} statt {} Bytes.", rel,
                                             saturating_add(written, piece.size()), expected_size));
          return false;
        }
        // The hash and the counters move on after the write, so they do not take in a piece whose
        // write failed.
        if (!write_all(out->get(), piece)) {
          failure = io_error(errno, format("speichern {}", rel));
          return false;
        }
        sha.update(piece);
        downloaded_ = saturating_add(downloaded_, piece.size());
        written += piece.size();
        emit("downloading", rel, index_);
        return true;
      };
      auto r = net::http_get(url, o);
      // A fault noted by a callback goes before the client's own error, because it names the real
      // cause of the stop.
      if (failure) {
        // An answer beyond the signed size is not the signed file, so its bytes are not kept for a
        // resume. After other callback faults the partial file stays.
        if (oversized) {
          out.reset();
          std::error_code ignored;
          fs::remove(part, ignored);
        }
        return fail(*failure);
      }
      if (r.error) {
        const auto kind = r.error->kind;
        if (kind == net::HttpFailure::Status) {
          if (r.status >= 400) return fail(model_server_status_error(r.status));
          return fail(model_server_unreachable());
        }
        if (r.status == 0) return fail(model_server_unreachable());
        // Another request needs at least one received byte from this one, so a silent server ends
        // the loop while a slow one gets as many requests as it takes. For 1000 bytes at 300 per
        // time-out, the requests start at 0, 300, 600 and 900.
        if (kind == net::HttpFailure::Timeout && r.received > 0 && out) {
          // Slow but alive: keep what arrived and ask for the rest.
          if (::fsync(out->get()) != 0) return fail(io_error(errno, format("synchronisieren {}", rel)));
          continue;
        }
        return fail(CommandError::msg(format("download {}: {}", url, r.error->text)));
      }
      // An answer without a body never reached the sink.
      if (!opened && !open_for(r.status)) return fail(*failure);
      // A close can still report a write fault, so it must succeed as well as the fsync before the
      // file may be staged.
      if (::fsync(out->get()) != 0 || !out->close()) return fail(io_error(errno, format("synchronisieren {}", rel)));
      return stage(sha.hex_digest(), written, expected_sha, expected_size, part, dest, rel);
    }
  }

 public:
  // The position of the current file, set by the worker before process runs; the sink reports it
  // as the number of completed files.
  uint64_t index_ = 0;

 private:
  const FetchedManifest& fetched_;
  std::string root_;
  const DownloadProgressFn& progress_;
  net::HttpOptions client_;
  uint64_t total_files_ = 0;
  uint64_t total_bytes_ = 0;
  // Bytes received in this run, across files. Installed files and the resumed part of a file are
  // not counted, so it can end below total_bytes_; a file started again from byte 0 counts twice,
  // so it can also end above.
  uint64_t downloaded_ = 0;
};

// Creates the models folder (only the user may enter it) so that the manifest pair can
// be stored even on a machine that never had one.
void ensure_models_dir(const fs::path& dir) {
  // Failures stay silent here; the later steps that write into the folder report their own.
  std::error_code ec;
  if (dir.empty() || fs::exists(dir, ec)) return;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  // The last level is made by mkdir so that it has mode 0700 from the start. EEXIST means that
  // somebody else created it in between.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// Io errors keep their text in another place than the rest; the report and the audit entry both
// read it through here.
std::string display_text(const CommandError& e) {
  return e.variant() == CommandError::Variant::Io ? e.io_error().display : e.message();
}

// Installs every staged file (the previous copies kept as rollback files), then the
// manifest pair; any failure puts everything back as it was and keeps the verified
// downloads as partial files.
std::expected<void, CommandError> install_run(std::vector<Staged>& staged, const FetchedManifest& fetched) {
  // Goes backwards through the swaps and clears each mark, so a second call would find nothing to
  // undo.
  auto undo = [&] {
    for (auto it = staged.rbegin(); it != staged.rend(); ++it) {
      if (it->swapped) undo_swap(it->partial, it->destination);
      it->swapped = false;
    }
  };
  for (auto& s : staged) {
    auto ok = swap_in_partial_file(s.partial, s.destination, s.relative, true);
    if (!ok) {
      undo();
      return std::unexpected(CommandError::msg(format("{}: {}", s.relative, display_text(ok.error()))));
    }
    s.swapped = true;
  }
  // Also reached when nothing was staged: a run that finds its files intact still stores the
  // manifest it checked them against.
  auto dir = models_dir();
  if (dir) {
    ensure_models_dir(*dir);
    if (auto stored = store_manifest_pair(*dir, fetched); !stored) {
      undo();
      return std::unexpected(io_error_to_command_error(stored.error(), "Manifest speichern"));
    }
  }
  // The rollback copies are the way back, so they go only after the manifest pair is stored. One
  // that cannot be removed does not fail the run, whose files are in place by then.
  for (auto& s : staged) {
    std::error_code ignored;
    fs::remove(rollback_file_path(s.destination), ignored);
  }
  return {};
}

}  // namespace

std::string model_download_progress_json(const ModelDownloadProgress& p) {
  nlohmann::ordered_json j;
  j["phase"] = p.phase;
  // The key stays present as null when no file is current, as in the "preparing" and "complete"
  // phases.
  j["currentFile"] = p.current_file ? nlohmann::ordered_json(*p.current_file) : nlohmann::ordered_json(nullptr);
  j["completedFiles"] = p.completed_files;
  j["totalFiles"] = p.total_files;
  j["downloadedBytes"] = p.downloaded_bytes;
  j["totalBytes"] = p.total_bytes;
  return dump(j);
}

// Takes no run slot, so a plan can be made while a download is going on.
std::expected<std::string, CommandError> model_download_plan(bool blocked_by_policy) {
  if (blocked_by_policy) return std::unexpected(model_download_blocked());
  auto fetched = fetch_signed_manifest(plan_client(), model_server_base());
  if (!fetched) return std::unexpected(fetched.error());
  return model_download_plan_json(fetched->manifest);
}

// A failed file does not stop the loop, so one run gathers the faults of the whole list and leaves
// its verified partial files for the next try.
std::expected<std::string, CommandError> download_models_worker(const std::vector<ModelGroup>& groups,
                                                                bool blocked_by_policy,
                                                                const DownloadProgressFn& progress) {
  if (blocked_by_policy) return std::unexpected(model_download_blocked());
  // Held until the function returns, so each return path below frees the slot.
  RunSlot slot;
  if (!slot.held()) {
    return std::unexpected(CommandError::msg(
        "Es läuft bereits ein Modell-Download. Bitte warten, bis er abgeschlossen ist, und dann erneut versuchen."));
  }
  // File addresses are built as root, version and path joined by slashes, so a slash at the end of
  // the root would be doubled.
  const std::string root = normalize_models_base(model_server_base());
  auto fetched = fetch_signed_manifest(download_client(), root);
  if (!fetched) return std::unexpected(fetched.error());
  if (auto dir = models_dir()) ensure_models_dir(*dir);

  const auto files = required_model_files(groups);
  // Takes in files that turn out to be intact, so it can exceed what is transferred.
  uint64_t total_bytes = 0;
  for (const auto& f : files) {
    auto it = fetched->manifest.size_by_path.find(f);
    if (it != fetched->manifest.size_by_path.end()) total_bytes = saturating_add(total_bytes, it->second);
  }
  Run run(*fetched, root, progress);
  run.set_totals(files.size(), total_bytes);
  run.emit("preparing", std::nullopt, 0);

  // Intact installed files and verified downloads are kept apart: only the first are
  // loaded when the run fails, because a failed run installs none of its downloads.
  struct Success {
    std::string line;
    bool pending_install = false;
  };
  std::vector<Success> successes;
  std::vector<std::string> failures;
  std::vector<Staged> staged;
  for (uint64_t i = 0; i < files.size(); ++i) {
    const std::string& rel = files[i];
    run.index_ = i;
    run.emit("downloading", rel, i);
    auto outcome = run.process(rel);
    if (outcome.line) {
      successes.push_back({std::move(*outcome.line), outcome.staged.has_value()});
      if (outcome.staged) staged.push_back(std::move(*outcome.staged));
    } else {
      failures.push_back(format("{}: {}", rel, display_text(outcome.line.error())));
    }
    // Sent after a failed file too: the count means dealt with, not succeeded.
    run.emit("verifying", rel, i + 1);
  }

  // A failed installation joins the same list, which then keeps the pending lines out of the
  // loaded ones.
  if (failures.empty()) {
    if (auto installed = install_run(staged, *fetched); !installed) failures.push_back(display_text(installed.error()));
  }
  std::vector<std::string> loaded;
  // With two intact files, three staged ones and one failure, two lines count as loaded; without
  // the failure, five.
  for (auto& s : successes) {
    if (failures.empty() || !s.pending_install) loaded.push_back(std::move(s.line));
  }
  // One intact file is enough to get here, even when the run failed or installed nothing new.
  if (!loaded.empty()) {
    forget_cached_manifest();
    raise_model_generation();
  }
  const std::string version_line = format("Manifest-Version: {}", fetched->manifest.manifest_version);
  if (!failures.empty()) {
    std::string report = format("Integritätsprüfungen fehlgeschlagen:\n{}\n\nErfolgreich geladen:\n{}\n\n{}",
                                join_lines(failures), join_lines(loaded), version_line);
    // A run for the default groups (the first-run set-up) reports its failures as its
    // answer; a run for chosen groups fails with them.
    if (groups.empty()) return report;
    return std::unexpected(CommandError::msg(std::move(report)));
  }
  run.emit("complete", std::nullopt, files.size());
  return format("{}\n\n{}", join_lines(loaded), version_line);
}

// Without an account, a connection or the lock nothing is written, and the result of the append is
// dropped: the download has already ended, and its outcome does not depend on the entry.
void record_model_download_audit(UserScope& scope, db::SharedConnection* db,
                                 const std::expected<std::string, CommandError>& result) {
  auto user = db::current_user_id(scope);
  if (!user || !db) return;
  nlohmann::json detail;  // keys come out in alphabetical order
  detail["endpoint"] = platform::unicode_env("VX_MODELS_BASE").value_or(std::string(kBuiltInModelsBase));
  // A run for the default groups returns its failures as its answer, so it takes this branch and
  // the failures stand in the summary.
  if (result) {
    detail["ok"] = true;
    detail["summary"] = *result;
  } else {
    detail["error"] = display_text(result.error());
    detail["ok"] = false;
  }
  const std::string text = detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto lock = db::lock_for_command(*db);
  if (!lock) return;
  (void)db::append_audit_event(**lock, *user, std::nullopt, "model_download", text);
}

}  // namespace tw::models
