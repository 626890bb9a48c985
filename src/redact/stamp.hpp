// The provenance stamp of an output (a fresh document-information dictionary naming the
// program, the mode and the time) and the audit that nothing but it survived.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "redact/sanitize.hpp"

namespace tw {

inline constexpr const char* kStampProducer = "Tarnwerk Desktop — §203-lokale Schwärzung";
inline constexpr const char* kStampCreator = "Tarnwerk Desktop";

// "D:YYYYMMDDHHmmSSZ" for whole seconds since 1970 (UTC); negative counts as 0.
std::string pdf_date_text(int64_t unix_seconds);

// The eight keys of the stamp in their order, every value a literal string.
parse::PdfDict provenance_info(std::string_view mode, std::string_view date);

std::expected<void, CommandError> stamp_provenance(const std::filesystem::path& path, std::string_view mode);

// The first finding in an already loaded file, or nothing.
std::expected<void, CommandError> audit_pdf_file(const PdfFile& file);
std::expected<void, CommandError> audit_info_metadata(const std::filesystem::path& path);

}  // namespace tw
