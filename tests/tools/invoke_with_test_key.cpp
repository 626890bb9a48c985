// The headless tool as the tests need it for signed model folders: the same entry point
// as vx-invoke, with the tests' manifest key in place of the built-in publisher key
// (a test build has none, so no signed test manifest would verify in a child process).
#include <iostream>

#include "app/invoke.hpp"
#include "support/model_store.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  tw::test::TestSigningKey key;
  return tw::run_invoke_tool(std::cin, std::cout, tw::InvokeOptions{});
}
