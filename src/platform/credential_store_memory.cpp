/*
 * Keeps secrets in a map keyed by the pair of service and account; each call holds the mutex
 * throughout and returns a set failure before it touches the map.
 */
#include "platform/credential_store.hpp"

namespace tw::platform {

std::expected<std::optional<std::string>, CredentialError> InMemoryCredentialStore::read(std::string_view service,
                                                                                         std::string_view account) {
  std::lock_guard lock(mutex_);
  if (fail_) return std::unexpected(*fail_);
  auto it = entries_.find({std::string(service), std::string(account)});
  // A missing entry is a success with an empty optional, distinct from a stored empty secret.
  if (it == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

std::expected<void, CredentialError> InMemoryCredentialStore::write(std::string_view service, std::string_view account,
                                                                    std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (fail_) return std::unexpected(*fail_);
  // Tested after fail_, so an error set through fail() wins when both are on.
  if (fail_writes_) return std::unexpected(CredentialError{CredentialError::Stage::Access, "write refused"});
  // Creates the entry or overwrites the secret already stored under the same pair.
  entries_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

std::expected<void, CredentialError> InMemoryCredentialStore::remove(std::string_view service,
                                                                     std::string_view account) {
  std::lock_guard lock(mutex_);
  if (fail_) return std::unexpected(*fail_);
  entries_.erase({std::string(service), std::string(account)});
  return {};
}

}  // namespace tw::platform
