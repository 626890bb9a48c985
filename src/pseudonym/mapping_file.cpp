/*
 * Seals the token table of an export and writes it beside the PDF. write_mapping_file drives the
 * steps: entries become tab-separated text, encrypt_mapping seals it under the key that
 * mapping_key fetches or makes, and the result goes to the path derived from the PDF. Failures do
 * not travel upwards as errors; they end as an outcome word.
 */
#include "pseudonym/mapping_file.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <filesystem>

#include "base/format.hpp"
#include "base/log.hpp"

namespace tw::pseudonym {

namespace {

constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;

std::string to_base64(const unsigned char* data, size_t n) {
  // The length macro counts the terminating NUL, which sodium_bin2base64 also writes: 32 key bytes
  // need 45 characters here, of which 44 remain after the resize.
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t n = 0;
  const char* end = nullptr;
  // Decoded data is shorter than its base64 text, so a buffer of the text's size is enough.
  // Because an end pointer is passed, sodium does not itself reject trailing characters; the
  // comparison with the end of the text does.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &n,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(n);
  return out;
}

std::expected<std::string, CommandError> mapping_key(platform::CredentialStore& store) {
  auto stored = store.read(kMappingKeyService, kMappingKeyAccount);
  // A failed read must not be taken for a missing key. Going on would make a new key and write it
  // over one that may still exist.
  if (!stored) {
    if (stored.error().stage == platform::CredentialError::Stage::Init)
      return std::unexpected(CommandError::msg(format("Keychain-Zugriff: {}", stored.error().text)));
    return std::unexpected(CommandError::msg(format("Keychain-Lesezugriff verweigert: {}", stored.error().text)));
  }
  if (*stored) {
    auto key = from_base64(**stored);
    // Replacing it would make every earlier mapping file unreadable; the entry stays.
    if (!key || key->size() != kKeyBytes)
      return std::unexpected(CommandError::msg(
          "Keychain: gespeicherter Zuordnungsschlüssel ist unbrauchbar — Eintrag bleibt unverändert"));
    return *key;
  }
  std::string key(kKeyBytes, '\0');
  randombytes_buf(key.data(), key.size());
  auto b64 = to_base64(reinterpret_cast<const unsigned char*>(key.data()), key.size());
  // The key is handed out only after it has been stored, so no file is sealed under a key that
  // exists nowhere else.
  if (auto w = store.write(kMappingKeyService, kMappingKeyAccount, b64); !w)
    return std::unexpected(CommandError::msg(format("Keychain-Schreibzugriff: {}", w.error().text)));
  return key;
}

}  // namespace

std::string mapping_table_tsv(const std::vector<AnonymizeMappingEntry>& entries) {
  std::string out = "Token\tTyp\tOriginal\n";
  for (const auto& e : entries) out += format("{}\t{}\t{}\n", e.token, e.sensitivity_type, e.original);
  return out;
}

std::expected<std::string, CommandError> encrypt_mapping(std::string_view plain, std::string_view document_id,
                                                         platform::CredentialStore& store) {
  // sodium must be initialised before the random bytes for the key and nonce are drawn. It returns
  // 1 when that was done before, so only negative values are failures.
  if (sodium_init() < 0) return std::unexpected(CommandError::msg("Verschlüsselung: sodium_init failed"));
  if (plain.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX)
    return std::unexpected(CommandError::msg("Verschlüsselung: message too long"));
  auto key = mapping_key(store);
  if (!key) return std::unexpected(key.error());
  // One buffer holds the whole layout: 100 bytes of plain text give 24 + 100 + 16 = 140 bytes.
  std::string out(kNonceBytes + plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  // A nonce must not repeat under the same key. At 24 bytes, random ones practically never do, so
  // no counter has to be stored.
  randombytes_buf(nonce, kNonceBytes);
  unsigned long long written = 0;
  // The document id is authenticated but not stored in the output, so opening the file needs the
  // same id again; with another id, decryption fails.
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      nonce + kNonceBytes, &written, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      reinterpret_cast<const unsigned char*>(document_id.data()), document_id.size(), nullptr, nonce,
      reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  out.resize(kNonceBytes + written);
  return out;
}

std::string mapping_file_path(const std::string& output_pdf_path) {
  std::filesystem::path p(output_pdf_path);
  // Removes only the last extension: "out/a.b.pdf" becomes "out/a.b_mapping.enc".
  p.replace_extension();
  return p.string() + "_mapping.enc";
}

std::string write_mapping_file(const std::vector<AnonymizeMappingEntry>& entries, bool anonymise,
                               const std::string& output_pdf_path, std::string_view document_id,
                               platform::CredentialStore& store) {
  if (!anonymise || entries.empty()) return "none";
  auto sealed = encrypt_mapping(mapping_table_tsv(entries), document_id, store);
  if (!sealed) {
    log::warn("[mapping] not sealed: {}", sealed.error().message());
    return "encrypt_failed";
  }
  auto path = mapping_file_path(output_pdf_path);
  // An existing file is overwritten, but a symbolic link at this path makes the open fail. Mode
  // 0600 limits a newly created file to its owner; a file that already exists keeps its mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "write_failed";
  size_t done = 0;
  bool ok = true;
  while (done < sealed->size()) {
    // write may take only part of the data, so the loop goes on from the bytes already written; an
    // interrupted call is simply repeated.
    auto n = ::write(fd, sealed->data() + done, sealed->size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Some write errors show up only at close, so its result counts towards the outcome.
  if (::close(fd) != 0) ok = false;
  return ok ? "ok" : "write_failed";
}

}  // namespace tw::pseudonym
