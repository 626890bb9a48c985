// The running local HTTP interface: the process-wide slot that records it, its start and
// stop, and its request loop on the thread "tarnwerk-api".
//
// The HTTP/1.1 server is libmicrohttpd driven from the loop thread itself (external
// polling over epoll): every connection's reading and writing is event-driven, so an
// idle or trickling client holds a connection slot but never the loop, while the
// detection and redaction work runs on the loop thread, one request at a time. The
// loop polls its stop flag at least every 250 ms.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.hpp"

namespace tw {
class ProgressSink;
}

namespace tw::api {

// Shared by the slot and the loop thread: the stop flag (only ever false → true) and
// whether the loop still runs. Both atomic; no lock guards them.
struct LoopState {
  std::atomic<bool> stop{false};
  std::atomic<bool> alive{true};
  uint16_t port = 0;     // the bound port (set before the loop starts, then fixed)
  pthread_t thread{};    // the loop thread (set before the state is published)
};

// The interface of this process, or none; its lock is held for a whole start.
using ApiServerSlot = Guarded<std::shared_ptr<LoopState>>;
ApiServerSlot& api_server_slot();

inline constexpr const char* kApiKeyRequiredMessage = "API key is required (fail-closed: an open API could leak PII)";

// Replaces a running interface: the old one is told to stop before the new address is
// bound. `progress` receives the redaction route's progress (may be null) and must
// outlive the loop. Errors: the key message above, "lock: …", "bind: …", "spawn: …".
std::expected<void, std::string> start_api_server(ApiServerSlot& slot, uint16_t port, std::string key,
                                                  ProgressSink* progress);

// Takes the running interface out of the slot and tells it to stop; its port is free
// once the loop has seen the flag.
void stop_api_server(ApiServerSlot& slot);

// Whether an interface is recorded and its loop still runs (a loop that ended after a
// server fault or was killed reads as not running).
bool api_server_running(ApiServerSlot& slot);

// The recorded interface's state (port, thread), for diagnostics and the tests.
std::shared_ptr<LoopState> api_server_state(ApiServerSlot& slot);

}  // namespace tw::api
