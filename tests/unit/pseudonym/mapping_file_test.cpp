// The sealed mapping file: its plain table, its layout, the key's life in the store,
// and opening it again with libsodium as an outside reader would.
#include "pseudonym/mapping_file.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "support/test_support.hpp"

namespace tw::test {
namespace {

using platform::CredentialError;
using platform::InMemoryCredentialStore;
using pseudonym::kMappingKeyAccount;
using pseudonym::kMappingKeyService;

// Fetches the key as the store keeps it, as Base64 text, and decodes it with libsodium rather than
// with the program's own code. The length check matters because the buffer is 32 bytes whatever
// the decoder wrote.
std::string key_of(InMemoryCredentialStore& store) {
  auto b64 = store.read(kMappingKeyService, kMappingKeyAccount);
  EXPECT_TRUE(b64 && *b64);
  std::string key(32, '\0');
  size_t n = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), (*b64)->data(), (*b64)->size(),
                              nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(n, 32u);
  return key;
}

// Opens a sealed file from its layout alone: 24 bytes of nonce, then the ciphertext with its
// 16-byte tag at the end. A wrong key, other associated data or a changed byte makes the tag check
// fail and gives nullopt.
std::optional<std::string> open_file(const std::string& file, const std::string& key, const std::string& ad) {
  // 24 bytes of nonce and 16 of tag make 40. Anything shorter cannot be a sealed file, and the
  // subtraction below would wrap around.
  if (file.size() < 40) return std::nullopt;
  std::string plain(file.size() - 40, '\0');
  unsigned long long n = 0;
  auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &n, nullptr,
                                                 bytes + 24, file.size() - 24,
                                                 reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), bytes,
                                                 reinterpret_cast<const unsigned char*>(key.data())) != 0)
    return std::nullopt;
  plain.resize(n);
  return plain;
}

const std::vector<pseudonym::AnonymizeMappingEntry> kEntries = {{"[NAME_1]", "name", "Max Müller"},
                                                                {"[TELEFON_1]", "phone", "+49 30 1234"}};

TEST(MappingFile, TableSealAndOpenWithTheDocumentIdOnly) {
  auto plain = pseudonym::mapping_table_tsv(kEntries);
  EXPECT_EQ(plain, "Token\tTyp\tOriginal\n[NAME_1]\tname\tMax Müller\n[TELEFON_1]\tphone\t+49 30 1234\n");
  InMemoryCredentialStore store;
  auto a = pseudonym::encrypt_mapping(plain, "doc-1", store);
  ASSERT_TRUE(a) << a.error().message();
  // The cipher adds no padding, so the file is longer than the table by just the nonce and the
  // tag.
  EXPECT_EQ(a->size(), plain.size() + 40);
  // 32 key bytes fill eleven groups of three, the last one padded, and each group becomes four
  // Base64 characters: 44.
  EXPECT_EQ((*store.read(kMappingKeyService, kMappingKeyAccount))->size(), 44u);
  auto key = key_of(store);
  EXPECT_EQ(open_file(*a, key, "doc-1"), plain);
  // The document id is bound in as associated data, so a file moved to another document does not
  // open even with the right key.
  EXPECT_EQ(open_file(*a, key, "doc-2"), std::nullopt);

  auto b = pseudonym::encrypt_mapping(plain, "doc-1", store);
  ASSERT_TRUE(b);
  EXPECT_EQ(key_of(store), key);  // the key is reused, the nonce is not
  EXPECT_NE(a->substr(0, 24), b->substr(0, 24));
  EXPECT_EQ(open_file(*b, key, "doc-1"), plain);
}

TEST(MappingFile, KeyStoreFailuresAreReportedAndAStoredKeyIsNeverReplaced) {
  InMemoryCredentialStore store;
  // The two stages give different messages: Init means that the store could not be reached, Access
  // that it refused the read.
  store.fail(CredentialError{CredentialError::Stage::Init, "no bus"});
  EXPECT_EQ(pseudonym::encrypt_mapping("x", "d", store).error().message(), "Keychain-Zugriff: no bus");
  store.fail(CredentialError{CredentialError::Stage::Access, "locked"});
  EXPECT_EQ(pseudonym::encrypt_mapping("x", "d", store).error().message(), "Keychain-Lesezugriff verweigert: locked");
  store.fail(std::nullopt);

  for (std::string bad : {"AAAAAAAAAAAAAAAAAAAAAA==" /* 16 bytes */, "kein base64!"}) {
    ASSERT_TRUE(store.write(kMappingKeyService, kMappingKeyAccount, bad));
    EXPECT_FALSE(pseudonym::encrypt_mapping("x", "d", store)) << bad;
    // The unusable entry must still be there. Overwriting it would destroy whatever the user could
    // still recover and make earlier files unreadable.
    EXPECT_EQ(**store.read(kMappingKeyService, kMappingKeyAccount), bad);
  }
  // Clears the bad entry, so that the next call finds no key and has to create and store one.
  ASSERT_TRUE(store.remove(kMappingKeyService, kMappingKeyAccount));

  // A new key that cannot be kept would seal a file nobody can open.
  TempDir dir;
  store.fail_writes(true);
  // The upper-case extension is deliberate: ".PDF" must be cut off like ".pdf" before
  // "_mapping.enc" is added.
  auto out = (dir / "akte_redigiert.PDF").string();
  EXPECT_EQ(pseudonym::write_mapping_file(kEntries, true, out, "d", store), "encrypt_failed");
  EXPECT_FALSE(std::filesystem::exists(dir / "akte_redigiert_mapping.enc"));
  store.fail_writes(false);
  // "none" covers both a caller that wants no file and an empty mapping; neither is a failure.
  EXPECT_EQ(pseudonym::write_mapping_file(kEntries, false, out, "d", store), "none");
  EXPECT_EQ(pseudonym::write_mapping_file({}, true, out, "d", store), "none");
  EXPECT_EQ(pseudonym::write_mapping_file(kEntries, true, out, "d", store), "ok");
  auto file = read_file(dir / "akte_redigiert_mapping.enc");
  EXPECT_EQ(open_file(file, key_of(store), "d"), pseudonym::mapping_table_tsv(kEntries));
  // The key is in place by now, so sealing works and the missing directory is what fails. That
  // keeps "write_failed" apart from "encrypt_failed".
  EXPECT_EQ(pseudonym::write_mapping_file(kEntries, true, (dir / "nope" / "x.pdf").string(), "d", store),
            "write_failed");
}

}  // namespace
}  // namespace tw::test
