// The start-up hook: brings the back end to its working state in a fixed order.
#pragma once

#include <expected>
#include <string>

#include "app/app_context.hpp"

namespace tw {

// Runs the back-end steps of the start-up (policies, data directory, database, account,
// background threads, local HTTP interface). The window adapter adds the tray after it.
// The error text is what "Failed to setup app: {}" shows.
std::expected<void, std::string> setup_backend(AppContext& ctx);

}  // namespace tw
