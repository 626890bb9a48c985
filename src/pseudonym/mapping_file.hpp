// The sealed mapping file beside an automatic anonymised export: the token table as
// tab-separated text, encrypted with XChaCha20-Poly1305 under a per-user key held in the
// credential store, the document id as associated data.
//
// File layout: 24-byte nonce, ciphertext, 16-byte tag; no header.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/credential_store.hpp"
#include "pseudonym/tokens.hpp"

namespace tw::pseudonym {

inline constexpr const char* kMappingKeyService = "tarnwerk";
inline constexpr const char* kMappingKeyAccount = "vx-mapping-key";

// "Token\tTyp\tOriginal\n" and one line per entry, values as they stand.
std::string mapping_table_tsv(const std::vector<AnonymizeMappingEntry>& entries);

// Nonce, ciphertext and tag. The key is made on first use; a stored key that cannot be
// used, or a new key that cannot be stored, is an error: either way the file could
// never be opened again.
std::expected<std::string, CommandError> encrypt_mapping(std::string_view plain, std::string_view document_id,
                                                         platform::CredentialStore& store);

// The output path without its extension, followed by "_mapping.enc".
std::string mapping_file_path(const std::string& output_pdf_path);

// The whole step after an automatic export; answers the audit outcome: "none", "ok",
// "encrypt_failed" or "write_failed".
std::string write_mapping_file(const std::vector<AnonymizeMappingEntry>& entries, bool anonymise,
                               const std::string& output_pdf_path, std::string_view document_id,
                               platform::CredentialStore& store);

}  // namespace tw::pseudonym
