// The archival PDF/A copy of a finished PDF, made by the user's Ghostscript. The copy
// keeps what the input promised: Ghostscript gets a private copy without the document
// information (its PDF/A mode would otherwise drop or replace it), the input's
// provenance is written back into the result with matching XMP metadata, the result
// must carry the PDF/A identification Ghostscript claims, may show no word the input
// does not show, and replaces the output in one rename.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "pdfa/ghostscript.hpp"

namespace tw::pdfa {

struct PdfaResult {
  std::string out_path;
  std::string profile;
  bool compliant = false;  // no validator has examined the file
  std::string validator = "ghostscript_unverified";
};

// {"outPath","profile","compliant","validator"} in this order.
std::string pdfa_result_json(const PdfaResult& r);

struct PdfaOptions {
  GhostscriptSearch search;
  // Ghostscript is ended after this long; a hostile input cannot hold the export.
  std::chrono::milliseconds time_limit{std::chrono::minutes(5)};
};

std::expected<PdfaResult, CommandError> convert_to_pdfa(const std::filesystem::path& in_path,
                                                        const std::filesystem::path& out_path,
                                                        const std::string& profile, const PdfaOptions& options = {});

// The template with the colour profile named and its placeholder title removed, or the
// message for a template without a usable "/ICCProfile (" declaration.
std::expected<std::string, CommandError> pdfa_definition(std::string_view template_text,
                                                         const std::string& icc_path);

// "inPath" and "outPath" name the same file (compared component by component).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tw::pdfa
