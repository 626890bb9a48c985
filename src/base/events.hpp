// The port through which the back end pushes events to the front end.
//
// The window, the test bridge and the headless tool each provide one; the cores only
// see this interface, so the same code serves the job worker and the HTTP interface.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is one JSON value in compact form.
  virtual void emit(std::string_view name, std::string payload_json) = 0;
};

// Keeps every event; for tests and for callers without a front end.
class RecordingEventSink : public EventSink {
 public:
  void emit(std::string_view name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), std::move(payload_json));
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;  // guarded by mutex_
};

}  // namespace tw
