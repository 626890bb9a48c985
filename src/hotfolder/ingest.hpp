// The hot-folder ingest: the thread "vx-hotfolder" that turns PDF files arriving in the
// watched folders into library documents with a queued job, each content once per
// account. A file is taken in only when it is complete: quiet for 700 ms, its size
// unchanged across 120 ms, no writer known to hold it open, and (where the file system
// grants leases) nobody holding it open for writing at the moment it is read.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/events.hpp"
#include "base/managed_state.hpp"
#include "db/shared.hpp"
#include "hotfolder/channel.hpp"

namespace tw::hotfolder {

struct IngestPorts {
  SharedDb& db;
  UserScope& scope;
  EventSink& events;                          // "document-changed"
  const std::atomic<bool>* paused = nullptr;  // the tray's pause item
};

enum class Intake { Created, Duplicate, Busy };

// Takes one file in (the file is read here, as it is now). Busy: a writer still holds
// it open; the caller lets it wait again. Errors: "Datei lesen: …", "Kein Benutzer
// angemeldet", "Datenbank gesperrt: …", "Datenbankfehler: …", the case message.
std::expected<Intake, CommandError> take_in(IngestPorts& ports, const std::filesystem::path& path);

// The files the ingest reads: a regular file only, opened without following a link and
// without blocking (a FIFO never hangs), at most the import cap in size. Holds a read
// lease while `read` runs when the file system grants one; `busy` is set instead of
// reading when someone holds the file open for writing.
std::expected<std::string, IoError> read_complete_file(const std::filesystem::path& path, bool* busy);

class Ingest {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kQuiet = std::chrono::milliseconds(700);
  static constexpr auto kSizeProbe = std::chrono::milliseconds(120);
  static constexpr auto kIdle = std::chrono::milliseconds(150);
  static constexpr auto kPausedSleep = std::chrono::milliseconds(500);

  Ingest(IngestPorts ports, std::shared_ptr<IngestChannel> channel) : ports_(ports), channel_(std::move(channel)) {}

  // One cycle of the loop, sleeps included; `stopping` cuts the sleeps short.
  void cycle(const std::atomic<bool>& stopping);
  // Runs cycles until `stopping` is set.
  void loop(const std::atomic<bool>& stopping);

  size_t pending() const { return pending_.size(); }

 private:
  struct Pending {
    Clock::time_point last;
    bool writing = false;
  };
  IngestPorts ports_;
  std::shared_ptr<IngestChannel> channel_;
  std::map<std::filesystem::path, Pending> pending_;  // compared component by component
};

}  // namespace tw::hotfolder
