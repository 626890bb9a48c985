// The test bridge: the same front end, policy and dispatcher as the window, served over
// HTTP on 127.0.0.1 so that a real browser can drive it in end-to-end tests.
//
// Started with `tarnwerk-desktop --test-bridge`; prints one line
// "TW_TEST_BRIDGE http://127.0.0.1:<port>/?token=<token>" and serves until killed. Every
// request needs the token (query, the cookie set on the first page load, or the header
// x-tw-token), the exact Host of the bridge and, when the request carries one, the exact
// Origin. Routes: the assets; POST /ipc/<command> (JSON arguments, or raw bytes for
// byte-body commands); GET /events (server-sent events); POST /shell/<feature> (dialog
// answers come from a queue); POST /test/dialogs (append answers to that queue);
// POST /test/emit ({"event","payload"}: push an event as the back end would).
#pragma once

#include <string>
#include <vector>

namespace tw::desktop {

int run_test_bridge(const std::vector<std::string>& args);

}  // namespace tw::desktop
