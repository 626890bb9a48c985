// The start-up hook: brings the back end to its working state in a fixed order.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "commands/app_context.hpp"

namespace tw {

// Runs the back-end steps of the start-up (policies, data directory, database, account,
// background threads, local HTTP interface). The window adapter adds the tray after it.
// The error text is what "Failed to setup app: {}" shows.
std::expected<void, std::string> setup_backend(AppContext& ctx);

// The back end of one front door (window, test bridge, headless tool): its task pool and
// context, brought to its working state by `setup_backend`.
class Backend {
 public:
  // Null after a failed start-up step, which is logged as "Failed to setup app: {}".
  // `window_present` tells the cores whether progress events have a reader.
  static std::unique_ptr<Backend> start(EventSink& events, bool window_present);

  AppContext& ctx() { return ctx_; }

  explicit Backend(EventSink& events) : ctx_(events, pool_) {}

 private:
  TaskPool pool_;
  AppContext ctx_;  // uses pool_, so declared after it
};

}  // namespace tw
