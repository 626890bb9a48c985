// The Secret Service through libsecret's synchronous password calls. Each entry is an
// item with the attributes "service" and "account" under this program's own schema.
#include <libsecret/secret.h>

#include <memory>

#include "platform/credential_store.hpp"

namespace tw::platform {
namespace {

// Static, so the pointer stays valid for every call. The entry with a null name ends the attribute
// list. Lookups match on the schema name and both attributes, so renaming any of them would leave
// stored entries unfound.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "de.tarnwerk.studio.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &kSchema;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Accepts null, because a call can fail without having set an error.
std::string text_of(const GError* e) { return e && e->message ? e->message : "unknown error"; }

// Connecting first separates "no store reachable" from a failed operation.
std::expected<void, CredentialError> connect() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  // Owns the error from here on, so each return path frees it; a null pointer is left alone.
  ErrorPtr err(raw);
  if (!service) return std::unexpected(CredentialError{CredentialError::Stage::Init, text_of(err.get())});
  // Only the reference is given back: the password calls below take no service object and use the
  // default one themselves.
  g_object_unref(service);
  return {};
}

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, CredentialError> read(std::string_view service,
                                                                  std::string_view account) override {
    if (auto c = connect(); !c) return std::unexpected(c.error());
    // The library takes C strings, and a string_view need not end in a null byte.
    std::string s(service), a(account);
    GError* raw = nullptr;
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(), nullptr);
    ErrorPtr err(raw);
    // The lookup returns null both for a failure and for a missing entry, so the error has to be
    // tested before the secret.
    if (err) return std::unexpected(CredentialError{CredentialError::Stage::Access, text_of(err.get())});
    if (!secret) return std::optional<std::string>{};
    std::string out(secret);
    // The library allocated this buffer and its own function must release it, after the copy above
    // is made.
    secret_password_free(secret);
    return std::optional<std::string>{std::move(out)};
  }

  std::expected<void, CredentialError> write(std::string_view service, std::string_view account,
                                             std::string_view secret) override {
    if (auto c = connect(); !c) return std::unexpected(c.error());
    std::string s(service), a(account), v(secret);
    // The label is only what a keyring program displays, "app/key" for service "app" and account
    // "key"; entries are found by their attributes.
    std::string label = s + "/" + a;
    GError* raw = nullptr;
    // An item with the same attributes is updated, so writing twice leaves one entry. The trailing
    // null ends the attribute list.
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), nullptr,
                                             &raw, "service", s.c_str(), "account", a.c_str(), nullptr);
    ErrorPtr err(raw);
    if (!ok) return std::unexpected(CredentialError{CredentialError::Stage::Access, text_of(err.get())});
    return {};
  }

  std::expected<void, CredentialError> remove(std::string_view service, std::string_view account) override {
    if (auto c = connect(); !c) return std::unexpected(c.error());
    std::string s(service), a(account);
    GError* raw = nullptr;
    (void)secret_password_clear_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(), nullptr);
    ErrorPtr err(raw);
    // The call's return value is also false when nothing matched, so only a set error counts as
    // failure.
    if (err) return std::unexpected(CredentialError{CredentialError::Stage::Access, text_of(err.get())});
    return {};
  }
};

}  // namespace

// Built on the first call, which the language makes thread-safe; the object has no fields for
// callers to share.
CredentialStore& system_credential_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace tw::platform
