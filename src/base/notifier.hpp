// The port through which background work tells the user something outside the window:
// a desktop notification with a title and a body.
//
// The window's adapter shows it on the desktop where a session bus exists, the
// headless tool prints it as an event line, tests record it. A notification is a
// courtesy: it must never fail the work that sends it.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/events.hpp"
#include "base/json.hpp"

namespace tw {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Must not throw; failures are swallowed.
  virtual void notify(std::string_view title, std::string_view body) noexcept = 0;
};

// Shows nothing; for front doors that have no place for notifications.
class SilentNotifier final : public Notifier {
 public:
  void notify(std::string_view, std::string_view) noexcept override {}
};

// The event "notification" with {"title","body"}, for the headless tool.
class EventNotifier final : public Notifier {
 public:
  explicit EventNotifier(EventSink& events) : events_(events) {}
  void notify(std::string_view title, std::string_view body) noexcept override {
    try {
      json::Writer w;
      w.begin_object().key("title").string(title).key("body").string(body).end_object();
      events_.emit("notification", w.take());
    } catch (...) {
    }
  }

 private:
  EventSink& events_;
};

// Keeps every notification; for tests.
class RecordingNotifier final : public Notifier {
 public:
  void notify(std::string_view title, std::string_view body) noexcept override {
    try {
      std::lock_guard lock(mutex_);
      shown_.emplace_back(std::string(title), std::string(body));
    } catch (...) {
    }
  }
  std::vector<std::pair<std::string, std::string>> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> shown_;  // guarded by mutex_
};

}  // namespace tw
