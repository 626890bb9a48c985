// The operating system's credential store: text secrets under a service and an
// account name. On Linux the Secret Service (libsecret); tests use the in-memory fake.
//
// There is deliberately no file fallback: when no store is reachable every call fails
// and the caller reports it.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tw::platform {

struct CredentialError {
  // Init: the store cannot be reached or the entry cannot be opened.
  // Access: the store answered, but refused or failed the operation.
  enum class Stage { Init, Access };
  Stage stage = Stage::Access;
  std::string text;  // the store's own error text
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret, or none when no entry exists.
  virtual std::expected<std::optional<std::string>, CredentialError> read(std::string_view service,
                                                                          std::string_view account) = 0;
  virtual std::expected<void, CredentialError> write(std::string_view service, std::string_view account,
                                                     std::string_view secret) = 0;
  // Succeeds also when no entry exists.
  virtual std::expected<void, CredentialError> remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service of the session bus. Thread-safe; every call is one round trip.
CredentialStore& system_credential_store();

// A process-local store for unit tests. `fail` makes every call fail at that stage.
class InMemoryCredentialStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, CredentialError> read(std::string_view service,
                                                                  std::string_view account) override;
  std::expected<void, CredentialError> write(std::string_view service, std::string_view account,
                                             std::string_view secret) override;
  std::expected<void, CredentialError> remove(std::string_view service, std::string_view account) override;

  void fail(std::optional<CredentialError> error) {
    std::lock_guard lock(mutex_);
    fail_ = std::move(error);
  }
  // Only writes fail (a store that reads but refuses to keep anything new).
  void fail_writes(bool on) {
    std::lock_guard lock(mutex_);
    fail_writes_ = on;
  }

 private:
  std::mutex mutex_;  // guards every member below
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::optional<CredentialError> fail_;
  bool fail_writes_ = false;
};

}  // namespace tw::platform
