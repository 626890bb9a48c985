// The pseudonymised text of one document for an outside tool: every confirmed value
// (and each confirmed alias of one) is replaced by its case label, numbered in the
// document's case so that the answer can be re-identified later. A document without a
// folder gets a case of its own first.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace tw::pseudonym {

struct KiExport {
  std::string case_id;
  std::string text;
  size_t replaced_values = 0;  // how many pairs matched
  size_t mapping_count = 0;    // rows of the case after numbering
};

// Works on connections of its own to `db_path`, which may wait behind the job worker.
// Refused without an account, for a document that is missing or cannot be read, for
// one without confirmed findings and for one without text.
std::expected<KiExport, CommandError> ki_export_text(const std::optional<std::string>& user_id,
                                                     const std::string& db_path, const std::string& document_id);

}  // namespace tw::pseudonym
